// Repairs the list against the disk: entries whose copy is gone leave, busy statuses that no
// running operation explains go back to `ready`, and copies of finished check-outs are deleted,
// but only where the program itself writes copies.
import * as logger from '../logger'
import { deleteFile, existsOrAbsent } from './folders'
import type { FileList } from './fileList'
import { isWorkingCopyPath } from './layout'
import { BUSY_STATUSES, type CheckedOutFile } from './types'

/** A download of this run that has not written its copy yet; its entry must stay. */
function isRunningDownload(list: FileList, entry: CheckedOutFile): boolean {
  return entry.status === 'downloading' && list.wasAppendedThisRun(entry.id)
}

async function deletedOrStays(path: string): Promise<boolean> {
  try {
    return await deleteFile(path)
  } catch {
    // The copy could not even be looked at again: keep the entry rather than lose track of it.
    return false
  }
}

/**
 * A finished check-out's copy goes; one that names a path the program never writes to (a damaged
 * list) is left where it is, and the entry leaves all the same.
 */
async function finishedCopyGone(entry: CheckedOutFile, localFolder: string): Promise<boolean> {
  if (!isWorkingCopyPath(entry.localPath, localFolder, entry.isPrimary)) {
    await logger.warn(`Left ${entry.localPath} in place: it is not a working copy in the local folder`)
    return true
  }
  return deletedOrStays(entry.localPath)
}

/** Whether the entry leaves the list; busy entries whose copy exists are set back to `ready`. */
async function shouldDrop(list: FileList, entry: CheckedOutFile, localFolder: string): Promise<boolean> {
  if (!entry.localPath) return !isRunningDownload(list, entry)
  const present = await existsOrAbsent(entry.localPath)
  if (BUSY_STATUSES.has(entry.status)) {
    if (!present) return !isRunningDownload(list, entry)
    list.updateEntry(entry.id, { status: 'ready', error: undefined })
    return false
  }
  switch (entry.status) {
    case 'pending-cleanup':
      return !present || (await finishedCopyGone(entry, localFolder))
    case 'ready':
    case 'error':
      return !present
    default:
      return false
  }
}

/** Drops stale entries, saves when any left, and answers the ids dropped. */
export async function reconcileWithDisk(list: FileList, localFolder: string): Promise<string[]> {
  const dropped: string[] = []
  for (const entry of list.all) {
    if (await shouldDrop(list, entry, localFolder)) dropped.push(entry.id)
  }
  if (dropped.length === 0) return dropped
  list.remove(dropped)
  await list.save()
  await logger.info(`Reconciliation removed ${dropped.length} stale file(s)`)
  return dropped
}
