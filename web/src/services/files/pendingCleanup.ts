// The pending clean-up: copies whose server side is finished (`pending-cleanup`) are deleted as soon
// as their document is closed, by the folder watcher or by a poll every 3000 ms.
import * as logger from '../logger'
import { deleteFile, removeEmptyDirs } from './folders'
import { hasLockFile, isOfficeType } from './lockFiles'
import { cleanupRecordSupplementary } from './supplementary'
import type { CheckedOutFile } from './types'
import { CLEANUP_POLL_INTERVAL_MS, type FileWorkspace } from './workspace'

function pendingEntries(workspace: FileWorkspace): CheckedOutFile[] {
  return workspace.list.all.filter((entry) => entry.status === 'pending-cleanup')
}

/** Deletes the copy unless an office application holds it open; true when nothing is left. */
export async function deleteUnlessLocked(path: string, mimetype: string, quiet = false): Promise<boolean> {
  if (path === '') return true
  if (mimetype && isOfficeType(mimetype) && (await hasLockFile(path))) {
    if (!quiet) await logger.debug(`Skip delete: office lock present for ${path}`)
    return false
  }
  return deleteFile(path, quiet)
}

export interface FinishedCleanup {
  /** The info line, written once the list is saved. */
  readonly message: string
  /** Whether "{filename} cleaned up" is shown. */
  readonly announce: boolean
}

/**
 * Ends a pending entry whose copy is gone: out of its watcher and the list, the record's related
 * files with it when it was the last checked-out file, saved, announced, emptied folders removed.
 * Answers false when the entry had already left (another clean-up reached it first).
 */
export async function finishCleanup(
  workspace: FileWorkspace,
  entry: CheckedOutFile,
  finished: FinishedCleanup,
): Promise<boolean> {
  const { list } = workspace
  if (!list.has(entry.id)) return false
  const unregistered = workspace.locks.unregister(entry.id)
  list.remove([entry.id])
  await cleanupRecordSupplementary(workspace, entry.srcCollection, entry.srcRef)
  await list.save()
  await logger.info(finished.message)
  if (finished.announce) workspace.settings.notifySuccess(`${entry.filename} cleaned up`)
  await unregistered
  await removeEmptyDirs(workspace.recordFolderPath(entry.srcCollection, entry.srcRef), workspace.localFileDir)
  stopCleanupPoll(workspace)
  return true
}

/** One attempt at a pending entry; true when it was cleaned up. */
export async function tryAutoClean(workspace: FileWorkspace, entry: CheckedOutFile, quiet = false): Promise<boolean> {
  if (!(await deleteUnlessLocked(entry.localPath, entry.mimetype, quiet))) return false
  return finishCleanup(workspace, entry, { message: `Auto-cleaned pending file: ${entry.filename}`, announce: true })
}

async function pollPass(workspace: FileWorkspace): Promise<void> {
  const pending = pendingEntries(workspace)
  if (pending.length === 0) {
    clearInterval(workspace.cleanupTimer)
    workspace.cleanupTimer = undefined
    return
  }
  for (const entry of pending) await tryAutoClean(workspace, entry, true)
  stopCleanupPoll(workspace)
}

/**
 * Starts the poll unless it runs. Passes do not wait for each other; a failing pass is left to the
 * interface's global error capture and the timer goes on.
 */
export function startCleanupPoll(workspace: FileWorkspace): void {
  if (workspace.cleanupTimer !== undefined) return
  workspace.cleanupTimer = setInterval(() => {
    void pollPass(workspace)
  }, CLEANUP_POLL_INTERVAL_MS)
}

/** Stops the poll once no entry is pending. */
export function stopCleanupPoll(workspace: FileWorkspace): void {
  if (workspace.cleanupTimer === undefined || pendingEntries(workspace).length > 0) return
  clearInterval(workspace.cleanupTimer)
  workspace.cleanupTimer = undefined
}
