// Whether a checked-out copy holds changes that were never sent back: its size and modification
// time are noted right after the download wrote it, and compared with the copy as it is now.
import { exists, open, type FileInfo } from '../../shell/fs'
import type { CheckedOutFile } from './types'

/**
 * For entries saved before the note was kept: a copy modified this long after `checkedOutAt`
 * was changed after its download, which itself may take a while on a slow link.
 */
export const DOWNLOAD_ALLOWANCE_MS = 5 * 60_000

export type WrittenCopy = Pick<CheckedOutFile, 'writtenSize' | 'writtenMtime'>

/**
 * The copy's status, read through a handle: the status of a path is granted for the program's
 * own folders only, while opening a copy for reading is granted where copies lie.
 */
async function statusOf(path: string): Promise<FileInfo> {
  const handle = await open(path, { read: true })
  try {
    return await handle.stat()
  } finally {
    await handle.close().catch(() => undefined)
  }
}

/** The note of a copy just written; none when its status cannot be read. */
export async function noteWrittenCopy(path: string): Promise<WrittenCopy> {
  try {
    const info = await statusOf(path)
    return info.mtime === null ? {} : { writtenSize: info.size, writtenMtime: info.mtime }
  } catch {
    // Without a note the copy is judged by its modification time alone.
    return {}
  }
}

function changedSinceWritten(entry: CheckedOutFile, info: FileInfo): boolean {
  if (info.mtime === null) return true
  if (typeof entry.writtenSize === 'number' && typeof entry.writtenMtime === 'number') {
    return info.size !== entry.writtenSize || info.mtime !== entry.writtenMtime
  }
  return info.mtime > Date.parse(entry.checkedOutAt) + DOWNLOAD_ALLOWANCE_MS
}

/**
 * Whether deleting the entry's copy would lose edits: only checked-out copies whose server side
 * is still open count. A copy that is gone has nothing to lose; one that cannot be looked at
 * counts as changed.
 */
export async function hasUnsentChanges(entry: CheckedOutFile): Promise<boolean> {
  if (!entry.isPrimary || !entry.localPath || entry.status === 'pending-cleanup') return false
  let info: FileInfo
  try {
    info = await statusOf(entry.localPath)
  } catch {
    try {
      return await exists(entry.localPath)
    } catch {
      return true
    }
  }
  return changedSinceWritten(entry, info)
}
