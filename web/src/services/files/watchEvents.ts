// What a change in a watched `Editing` folder means: a lock file of a registered document came or
// went, or the copy of a pending entry vanished. Every case is decided by testing the disk afresh;
// the kind of the event is never read.
import { getErrorMessage } from '../errors'
import * as logger from '../logger'
import { deleteFile, existsOrAbsent } from './folders'
import { hasLockFile, isOfficeType, lockFileCandidates } from './lockFiles'
import { finishCleanup, startCleanupPoll } from './pendingCleanup'
import type { CheckedOutFile } from './types'
import type { FileWorkspace } from './workspace'

/** Registers a checked-out file with its folder's watcher and takes its first lock reading. */
export async function startWatcher(workspace: FileWorkspace, entry: CheckedOutFile): Promise<void> {
  if (!entry.localPath) return
  const registered = await workspace.locks.register(entry, (folder, paths) => {
    void onWatchEvent(workspace, folder, paths)
  })
  if (!registered) return
  if (isOfficeType(entry.mimetype) && (await hasLockFile(entry.localPath))) workspace.locks.markLocked(entry.id)
}

export function stopWatcher(workspace: FileWorkspace, id: string): Promise<void> {
  return workspace.locks.unregister(id)
}

/** The first registered entry of the folder, in list order, that has `path` as a lock file. */
function lockOwner(workspace: FileWorkspace, folder: string, path: string): CheckedOutFile | undefined {
  const ids = workspace.locks.registeredIds(folder)
  return workspace.list.all.find(
    (entry) => ids.has(entry.id) && entry.localPath && lockFileCandidates(entry.localPath).includes(path),
  )
}

async function lockChanged(workspace: FileWorkspace, entry: CheckedOutFile): Promise<void> {
  if (await hasLockFile(entry.localPath)) {
    workspace.locks.markLocked(entry.id)
    return
  }
  workspace.locks.markUnlocked(entry.id)
  // The entry as it is now: its status may have changed while the lock names were tested.
  const current = workspace.list.find(entry.id)
  if (current?.status !== 'pending-cleanup' || !(await deleteFile(current.localPath))) return
  await finishCleanup(workspace, current, {
    message: `Auto-cleaned after lock release: ${current.filename}`,
    announce: true,
  })
}

async function pendingCopyVanished(workspace: FileWorkspace, path: string): Promise<void> {
  const entry = workspace.list.all.find((candidate) => candidate.status === 'pending-cleanup' && candidate.localPath === path)
  if (!entry || (await existsOrAbsent(entry.localPath))) return
  await finishCleanup(workspace, entry, { message: `Pending cleanup resolved: ${entry.filename}`, announce: false })
}

/** Handles the paths of one event of the watcher of `folder`, one after another. */
export async function onWatchEvent(workspace: FileWorkspace, folder: string, paths: readonly string[]): Promise<void> {
  try {
    for (const path of paths) {
      const owner = lockOwner(workspace, folder, path)
      if (owner) await lockChanged(workspace, owner)
      else await pendingCopyVanished(workspace, path)
    }
  } catch (error) {
    await logger.warn(`Watch event handler error: ${getErrorMessage(error)}`)
  }
}

/**
 * After a start: watchers for the checked-out files that are `ready` or `pending-cleanup`, one
 * after another in list order, then the poll when anything is pending.
 */
export async function startLockWatchers(workspace: FileWorkspace): Promise<void> {
  const watched = workspace.list.all.filter(
    (entry) => entry.isPrimary && entry.localPath && (entry.status === 'ready' || entry.status === 'pending-cleanup'),
  )
  for (const entry of watched) await startWatcher(workspace, entry)
  if (workspace.list.all.some((entry) => entry.status === 'pending-cleanup')) startCleanupPoll(workspace)
}
