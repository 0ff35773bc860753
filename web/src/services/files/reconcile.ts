// Repairs the list against the disk: entries whose copy is gone leave, busy statuses that no
// running operation explains go back to `ready`, and copies of finished check-outs are deleted,
// but only where the program itself writes copies.
import * as logger from '../logger'
import { deleteFile, existsOrAbsent, existsOrAbsentEach } from './folders'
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
async function shouldDrop(list: FileList, entry: CheckedOutFile, localFolder: string, present: boolean): Promise<boolean> {
  if (!entry.localPath) return !isRunningDownload(list, entry)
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

/**
 * Whether each entry's copy exists, tested for all of them at once before the walk. The walk
 * itself deletes only copies of finished check-outs; an entry naming a path deleted earlier in it
 * is tested again, so every entry sees the disk as a walk of one test at a time would.
 */
class CopyPresence {
  private readonly deleted = new Set<string>()

  private constructor(private readonly tested: Map<string, boolean>) {}

  static async test(entries: readonly CheckedOutFile[]): Promise<CopyPresence> {
    const paths = [...new Set(entries.map((entry) => entry.localPath).filter((path) => path))]
    const answers = await existsOrAbsentEach(paths)
    return new CopyPresence(new Map(paths.map((path, index) => [path, answers[index] === true])))
  }

  async present(entry: CheckedOutFile): Promise<boolean> {
    if (!entry.localPath) return false
    if (this.deleted.has(entry.localPath)) return existsOrAbsent(entry.localPath)
    return this.tested.get(entry.localPath) === true
  }

  /** The walk may have deleted what is at the path. */
  touched(path: string): void {
    this.deleted.add(path)
  }
}

/** Drops stale entries, saves when any left, and answers the ids dropped. */
export async function reconcileWithDisk(list: FileList, localFolder: string): Promise<string[]> {
  const entries = list.all
  const presence = await CopyPresence.test(entries)
  const dropped: string[] = []
  for (const entry of entries) {
    const present = await presence.present(entry)
    if (await shouldDrop(list, entry, localFolder, present)) dropped.push(entry.id)
    if (present && entry.status === 'pending-cleanup') presence.touched(entry.localPath)
  }
  if (dropped.length === 0) return dropped
  list.remove(dropped)
  await list.save()
  await logger.info(`Reconciliation removed ${dropped.length} stale file(s)`)
  return dropped
}
