// The start-up clean-up: check-outs older than the threshold are unlocked on their server and
// their copies deleted, without an upload. A copy edited since its download is kept as it is, so
// that no unsent change is lost.
import * as logger from '../logger'
import { hasUnsentChanges } from './copyChanges'
import type { EditRoad } from './editRequest'
import { removeEmptyDirs } from './folders'
import { deleteUnlessLocked, startCleanupPoll } from './pendingCleanup'
import { unlockQuietly } from './sendBack'
import type { CheckedOutFile } from './types'
import { stopWatcher } from './watchEvents'

export const DAY_MS = 86_400_000

/** Strictly older than the limit; a time that cannot be read never is. */
function isStale(entry: CheckedOutFile, limitMs: number, now: number): boolean {
  const at = Date.parse(entry.checkedOutAt)
  return !Number.isNaN(at) && now - at > limitMs
}

/** The distinct records of the entries, in first-seen order. */
function recordsOf(entries: readonly CheckedOutFile[]): CheckedOutFile[] {
  const seen = new Set<string>()
  return entries.filter((entry) => {
    const record = `${entry.srcCollection}\0${entry.srcRef}`
    if (seen.has(record)) return false
    seen.add(record)
    return true
  })
}

/** The stale entries that may go; those whose copies hold unsent changes are named and stay. */
async function withoutUnsentChanges(stale: readonly CheckedOutFile[]): Promise<CheckedOutFile[]> {
  const unchanged: CheckedOutFile[] = []
  for (const entry of stale) {
    if (await hasUnsentChanges(entry)) await logger.warn(`Kept ${entry.filename}: it has changes that were not sent back`)
    else unchanged.push(entry)
  }
  return unchanged
}

/** Unlocks and deletes every unchanged entry older than `days`; saves once at the end. */
export async function cleanupOldFiles(road: EditRoad, days: number): Promise<void> {
  const { workspace } = road
  const now = Date.now()
  const stale = await withoutUnsentChanges(workspace.list.all.filter((entry) => isStale(entry, days * DAY_MS, now)))
  if (stale.length === 0) return
  await logger.info(`Cleaning up ${stale.length} stale file(s)`)
  const removed: string[] = []
  let pending = 0
  for (const entry of stale) {
    await unlockQuietly(road, entry)
    if (await deleteUnlessLocked(entry.localPath, entry.mimetype)) {
      removed.push(entry.id)
    } else {
      workspace.list.updateEntry(entry.id, { status: 'pending-cleanup' })
      pending += 1
    }
  }
  // Deleted copies leave their folders' watchers too, as with every other way out of the list.
  await Promise.all(removed.map((id) => stopWatcher(workspace, id)))
  workspace.list.remove(removed)
  if (pending > 0) startCleanupPoll(workspace)
  for (const record of recordsOf(stale)) {
    await removeEmptyDirs(workspace.recordFolderPath(record.srcCollection, record.srcRef), workspace.localFileDir)
  }
  await workspace.list.save()
}
