// The API key's place in the encrypted vault: one client of the snapshot in the application data
// folder, opened with the installation's vault password. The vault and the client are opened on
// first use and held until the program ends; what failed to open is tried again next time.
import { appDataDir, joinPath } from '../shell/path'
import { Vault, type VaultStore } from '../shell/vault'

export const VAULT_SNAPSHOT_FILE = 'vault.hold'
export const VAULT_CLIENT = 'tolva-helper'

/** The record operations of the client's store; values are texts, kept as UTF-8 bytes. */
export interface SecureStore {
  setRecord(key: string, value: string): Promise<void>
  /** The record's text, or "" when there is none. */
  getRecord(key: string): Promise<string>
  /** Writes the vault snapshot. */
  save(): Promise<void>
}

export type OpenSecureStore = () => Promise<SecureStore>

async function openVault(password: string): Promise<Vault> {
  const snapshotPath = joinPath(await appDataDir(), VAULT_SNAPSHOT_FILE)
  return Vault.load(snapshotPath, password)
}

// A client that can't be loaded (none saved yet, among other reasons) is made anew.
async function loadOrCreateClient(vault: Vault): Promise<VaultStore> {
  try {
    return (await vault.loadClient(VAULT_CLIENT)).getStore()
  } catch {
    return (await vault.createClient(VAULT_CLIENT)).getStore()
  }
}

/** `openSecureStore` for one run of the interface, with its own held vault and client. */
export function secureStoreOpener(password: string): OpenSecureStore {
  let vault: Vault | undefined
  let store: VaultStore | undefined

  return async function openSecureStore(): Promise<SecureStore> {
    vault ??= await openVault(password)
    store ??= await loadOrCreateClient(vault)
    const opened = vault
    const records = store
    return {
      setRecord: (key, value) => records.insert(key, new TextEncoder().encode(value)),
      getRecord: async (key) => {
        const bytes = await records.get(key)
        return bytes ? new TextDecoder().decode(bytes) : ''
      },
      save: () => opened.save(),
    }
  }
}
