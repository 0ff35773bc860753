// The encrypted vault: one snapshot file, opened with a password, holding clients whose store
// records are byte values. Every operation names its vault by the snapshot path; every operation
// but `initialize` fails on a path that was not opened in this run.

import { invoke } from './bridge';

/** An opened vault; the native side holds it until the program ends. */
export class Vault {
  private constructor(readonly snapshotPath: string) {}

  /**
   * Opens the snapshot at `snapshotPath` (an absent file gives an empty vault) with `password`;
   * writes nothing. It replaces a vault opened earlier under the same path.
   */
  static async load(snapshotPath: string, password: string): Promise<Vault> {
    await invoke('vault:initialize', { snapshotPath, password });
    return new Vault(snapshotPath);
  }

  /** A client stored in the snapshot; fails when the snapshot holds none of that name. */
  async loadClient(client: string): Promise<VaultClient> {
    await invoke('vault:load-client', { snapshotPath: this.snapshotPath, client });
    return new VaultClient(this.snapshotPath, client);
  }

  /** A new, empty client; the next save replaces any stored client of the same name. */
  async createClient(client: string): Promise<VaultClient> {
    await invoke('vault:create-client', { snapshotPath: this.snapshotPath, client });
    return new VaultClient(this.snapshotPath, client);
  }

  /** Rewrites the snapshot file with every client's current state. */
  async save(): Promise<void> {
    await invoke('vault:save', { snapshotPath: this.snapshotPath });
  }
}

export class VaultClient {
  constructor(
    readonly snapshotPath: string,
    readonly name: string,
  ) {}

  getStore(): VaultStore {
    return new VaultStore(this.snapshotPath, this.name);
  }
}

/** The client's key-value store; changes stay in memory until the vault is saved. */
export class VaultStore {
  constructor(
    readonly snapshotPath: string,
    readonly client: string,
  ) {}

  /** The record's bytes, or null when there is no such record. */
  get(key: string): Promise<Uint8Array | null> {
    return invoke<Uint8Array | null>('vault:get-store-record', {
      snapshotPath: this.snapshotPath,
      client: this.client,
      key,
    });
  }

  /** Writes the record without expiry; the value travels as the call's raw bytes. */
  async insert(key: string, value: Uint8Array): Promise<void> {
    await invoke(
      'vault:save-store-record',
      { snapshotPath: this.snapshotPath, client: this.client, key },
      value,
    );
  }
}
