// What the file workspace's operations share: the list, the lock watchers, the pending clean-up
// timer, the fetches of related attachments under way, and the settings they read.
import { joinPath } from '../../shell/path'
import { FileList } from './fileList'
import { categoryFolder, recordFolder } from './layout'
import { LockWatchers } from './lockWatchers'

export const CLEANUP_POLL_INTERVAL_MS = 3000

export interface WorkspaceSettings {
  /** The local folder setting as it is now. */
  localFileDir(): string
  /** Shows a transient success notification. */
  notifySuccess(text: string): void
  /** Shows a transient warning notification. */
  notifyWarning(text: string): void
}

export class FileWorkspace {
  readonly list: FileList
  readonly locks = new LockWatchers()
  /** The pending clean-up timer while it runs. */
  cleanupTimer: ReturnType<typeof setInterval> | undefined
  /** Records ("{coll}\0{ref}") whose related attachments are being fetched. */
  readonly fetchesUnderWay = new Set<string>()

  constructor(
    readonly settings: WorkspaceSettings,
    list: FileList = new FileList(),
  ) {
    this.list = list
  }

  get localFileDir(): string {
    return this.settings.localFileDir()
  }

  /** The record's folder in the current local folder. */
  recordFolderPath(collection: string, ref: string): string {
    return joinPath(this.localFileDir, categoryFolder(collection), recordFolder(collection, ref))
  }
}
