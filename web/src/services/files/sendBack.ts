// Ending a check-out: Send back uploads the copy and releases the server's edit lock; Discard and
// Discard all release the lock without an upload. Copies still held open by their office
// application wait as `pending-cleanup` until the pending clean-up can delete them.
import { readFile } from '../../shell/fs'
import { replaceAttachment, unlockAttachment } from '../api'
import { getErrorMessage } from '../errors'
import * as logger from '../logger'
import type { EditRoad } from './editRequest'
import { deleteFile, removeEmptyDirs } from './folders'
import { fileGroups } from './grouping'
import { hasLockFile, isOfficeType } from './lockFiles'
import { deleteUnlessLocked, startCleanupPoll } from './pendingCleanup'
import { entryHost } from './session'
import { cleanupRecordSupplementary } from './supplementary'
import type { CheckedOutFile } from './types'
import { stopWatcher } from './watchEvents'

export const UPLOADED_TEXT = 'File uploaded and unlocked'
export const UPLOADED_STILL_OPEN_TEXT = 'Changes uploaded. Close the file to finish cleanup.'
export const CLOSE_FIRST_TEXT = 'Close the file first, then try discarding again.'
export const UNLOCKED_STILL_OPEN_TEXT = 'File unlocked. Close the file to finish cleanup.'
export const DISCARDED_TEXT = 'File discarded'
export const ALL_DISCARDED_TEXT = 'All files discarded'

/** Releases the entry's edit lock on its server; failures change nothing here. */
export async function unlockQuietly(road: EditRoad, entry: CheckedOutFile): Promise<void> {
  if (!entry.isPrimary || !entry.attachmentId) return
  try {
    await unlockAttachment(entryHost(entry, road.session), road.session.authTokenFull, entry.attachmentId)
  } catch {
    // The copy goes all the same; the client has logged an answer it did not like.
  }
}

async function isHeldOpen(entry: CheckedOutFile): Promise<boolean> {
  return Boolean(entry.localPath && entry.mimetype && isOfficeType(entry.mimetype) && (await hasLockFile(entry.localPath)))
}

function recordFolderOf(road: EditRoad, entry: CheckedOutFile): string {
  return road.workspace.recordFolderPath(entry.srcCollection, entry.srcRef)
}

/** Uploads, unlocks and deletes; the copy's removal or its pending state, not yet saved. */
async function uploadAndFinish(road: EditRoad, entry: CheckedOutFile, host: string, apiKey: string): Promise<void> {
  const { workspace, notices } = road
  const bytes = await readFile(entry.localPath)
  await replaceAttachment(host, apiKey, entry.attachmentId, bytes, entry.filename, entry.mimetype)
  await unlockAttachment(host, apiKey, entry.attachmentId)
  await logger.info(`Uploaded and unlocked: ${entry.filename}`)
  if (await deleteUnlessLocked(entry.localPath, entry.mimetype)) {
    await stopWatcher(workspace, entry.id)
    workspace.list.remove([entry.id])
    await cleanupRecordSupplementary(workspace, entry.srcCollection, entry.srcRef)
    notices.success(UPLOADED_TEXT)
  } else {
    workspace.list.updateEntry(entry.id, { status: 'pending-cleanup' })
    startCleanupPoll(workspace)
    notices.warning(UPLOADED_STILL_OPEN_TEXT)
  }
  await workspace.list.save()
}

/** Sends the edited copy back to the entry's server, releases its lock and deletes the copy. */
export async function sendBack(road: EditRoad, id: string): Promise<void> {
  const { workspace, session } = road
  const entry = workspace.list.find(id)
  if (!entry?.isPrimary || !entry.localPath) return
  const host = entryHost(entry, session)
  const apiKey = session.authTokenFull
  workspace.list.updateEntry(id, { status: 'uploading' })
  await workspace.list.save()
  await logger.info(`Uploading: ${entry.filename}`)
  try {
    await uploadAndFinish(road, entry, host, apiKey)
  } catch (error) {
    const message = getErrorMessage(error)
    workspace.list.updateEntry(id, { status: 'error', error: message })
    await workspace.list.save()
    await logger.error(`Upload failed for ${entry.filename}: ${message}`)
    await road.notices.error(message || 'Upload failed')
  }
}

/** Releases the entry's lock and deletes its copy without an upload. */
export async function discard(road: EditRoad, id: string): Promise<void> {
  const { workspace, notices } = road
  const entry = workspace.list.find(id)
  if (!entry) return
  const previous = entry.status
  workspace.list.updateEntry(id, { status: 'discarding' })
  await unlockQuietly(road, entry)
  if (await isHeldOpen(entry)) {
    workspace.list.updateEntry(id, { status: previous })
    await notices.error(CLOSE_FIRST_TEXT)
    return
  }
  if (entry.localPath && !(await deleteFile(entry.localPath))) {
    workspace.list.updateEntry(id, { status: 'pending-cleanup' })
    startCleanupPoll(workspace)
    await workspace.list.save()
    notices.warning(UNLOCKED_STILL_OPEN_TEXT)
    return
  }
  await stopWatcher(workspace, id)
  workspace.list.remove([id])
  await cleanupRecordSupplementary(workspace, entry.srcCollection, entry.srcRef)
  await workspace.list.save()
  await logger.info(`Discarded: ${entry.filename}`)
  notices.success(DISCARDED_TEXT)
  await removeEmptyDirs(recordFolderOf(road, entry), workspace.localFileDir)
}

/** Discards every file of the record `key`, checked-out and related, whatever its status. */
export async function discardGroup(road: EditRoad, key: string): Promise<void> {
  const { workspace, notices } = road
  const group = fileGroups(workspace.list.all).find((candidate) => candidate.key === key)
  const first = group?.files[0]
  if (!group || !first) return
  let stillOpen = 0
  for (const entry of group.files) {
    await unlockQuietly(road, entry)
    if ((await isHeldOpen(entry)) || !(await deleteFile(entry.localPath))) {
      workspace.list.updateEntry(entry.id, { status: 'pending-cleanup' })
      stillOpen += 1
      continue
    }
    await stopWatcher(workspace, entry.id)
    workspace.list.remove([entry.id])
  }
  if (stillOpen > 0) {
    startCleanupPoll(workspace)
    notices.warning(`${stillOpen} file(s) still open. Close them to finish cleanup.`)
  } else {
    notices.success(ALL_DISCARDED_TEXT)
  }
  await workspace.list.save()
  await removeEmptyDirs(recordFolderOf(road, first), workspace.localFileDir)
}
