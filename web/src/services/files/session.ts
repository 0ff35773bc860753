// What the edit road needs of the rest of the interface: the server setting with the API key, and
// the ways of telling the user.
import type { CheckedOutFile } from './types'

export interface ServerSession {
  /** The server setting as it is now. */
  readonly apiHost: string
  /** The API key as it is now; empty without one. */
  readonly authTokenFull: string
  updateHostFromDeepLink(host: string): Promise<void>
}

export interface Notices {
  success(text: string): void
  warning(text: string): void
  /** Completes once the user has closed the error dialog. */
  error(text: string): Promise<void>
}

/**
 * The server an entry was checked out from. An entry is locked on that server and its attachment
 * id means something only there, whatever the server setting has become since; an entry without
 * one is taken to belong to the current server.
 */
export function entryHost(entry: CheckedOutFile, session: ServerSession): string {
  return entry.srcHost ? entry.srcHost : session.apiHost
}
