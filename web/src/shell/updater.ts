// The shell's updater: asks the built-in update endpoint for a newer version, and downloads,
// verifies and installs the package it offers. The endpoint and the trusted key are fixed in the
// program; nothing here can change them.

import { Channel, invoke, Resource } from './bridge';

/** What the check answers for an offered version. */
export interface UpdateMetadata {
  /** Handle of the pending update, held by the updater until the page goes away. */
  rid: number;
  /** The running version. */
  currentVersion: string;
  /** The offered version, without any leading "v". */
  version: string;
  /** Publication time (RFC 3339), when the manifest gives one. */
  date: string | null;
  /** Release notes, when the manifest gives them. */
  body: string | null;
  /** The whole manifest as served. */
  rawJson: Record<string, unknown>;
}

/** Progress of a download: its start (with the length when known), each chunk, its end. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** An update the endpoint offers, pending in the updater. */
export class Update extends Resource {
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? null;
    this.body = metadata.body ?? null;
    this.rawJson = metadata.rawJson;
  }

  /**
   * Downloads the package, checks its signature and replaces the installed program with it.
   * Rejects with the updater's text; nothing is installed unless the signature holds.
   */
  async downloadAndInstall(onEvent: (event: DownloadEvent) => void = () => {}): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    try {
      await invoke('updater:download-and-install', { rid: this.rid, onEvent: channel });
    } finally {
      channel.close();
    }
  }
}

/** Asks the endpoint once; resolves with the offered update, or null when there is none. */
export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('updater:check', {});
  return metadata === null ? null : new Update(metadata);
}
