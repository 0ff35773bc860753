// Checking out one attachment for editing: the request of an edit link becomes an entry, a copy in
// the record's `Editing` folder, the related attachments in the background, a lock watch and an
// opened document.
import { mkdir, writeFile } from '../../shell/fs'
import { joinPath } from '../../shell/path'
import { downloadForEdit } from '../api'
import type { EditRequest } from '../deepLinks'
import { getErrorMessage } from '../errors'
import * as logger from '../logger'
import { noteWrittenCopy } from './copyChanges'
import { deleteFile, existsOrAbsent, uniqueFileName } from './folders'
import { categoryFolder, checkFolderName, EDITING_FOLDER, isSharedCollection, recordFolder, serverFileName } from './layout'
import { openFile } from './opening'
import type { Notices, ServerSession } from './session'
import { downloadSupplementary } from './supplementary'
import type { CheckedOutFile } from './types'
import { startWatcher } from './watchEvents'
import type { FileWorkspace } from './workspace'

export const NO_API_KEY_TEXT = 'No API key set. Please configure your API key in Settings.'

export interface EditRoad {
  readonly workspace: FileWorkspace
  readonly session: ServerSession
  readonly notices: Notices
}

function newEntry(request: EditRequest): CheckedOutFile {
  return {
    id: crypto.randomUUID(),
    attachmentId: request.id,
    localPath: '',
    filename: '',
    mimetype: '',
    srcCollection: request.coll,
    srcRef: request.ref,
    srcHost: request.host,
    ...(request.address === undefined ? {} : { address: request.address }),
    mode: request.mode,
    isPrimary: true,
    checkedOutAt: new Date().toISOString(),
    status: 'downloading',
  }
}

function checkedOutEntry(workspace: FileWorkspace, attachmentId: string): CheckedOutFile | undefined {
  return workspace.list.all.find((entry) => entry.isPrimary && entry.attachmentId === attachmentId)
}

/**
 * Deals with the entry the list already holds for the attachment, until none is in the way, then
 * records the new one. The last look that finds none and the recording happen in one stretch with
 * no wait between, so two requests for one attachment cannot both record an entry. Answers
 * nothing when the request is done (a download runs, or the copy was re-opened).
 */
async function claimAttachment(workspace: FileWorkspace, request: EditRequest): Promise<Claim | undefined> {
  const { id } = request
  for (;;) {
    const existing = checkedOutEntry(workspace, id)
    if (!existing) {
      const folders = recordFolders(workspace, request)
      const entry = newEntry(request)
      workspace.list.append(entry)
      return { entry, folders }
    }
    if (existing.status === 'downloading') {
      await logger.debug(`Download already in progress for ${id}, ignoring duplicate request`)
      return undefined
    }
    if (existing.localPath && (await existsOrAbsent(existing.localPath))) {
      await logger.debug(`File already checked out, re-opening: ${existing.filename}`)
      await openFile(workspace, existing.id)
      return undefined
    }
    workspace.list.remove([existing.id])
    await workspace.list.save()
  }
}

/** The exclusive create found something at the path ("File exists", EEXIST). */
function isAlreadyExists(error: unknown): boolean {
  return /\(os error 17\)$/.test(getErrorMessage(error))
}

/** Takes away what a failed write left; the write's own failure is the one reported. */
async function removePartialCopy(path: string): Promise<void> {
  try {
    await deleteFile(path)
  } catch {
    // The existence test failed too; nothing more can be done about the path here.
  }
}

/**
 * Writes the bytes as a new file under the first free name. Another download into the same folder
 * may take a name between the look and the write; the write never replaces a file, and the next
 * free name is tried instead. Any other failure (a full disk, say) removes the partly written
 * file, which the exclusive create made, and is passed on.
 */
async function writeNewCopy(folder: string, name: string, data: Uint8Array): Promise<{ path: string; name: string }> {
  for (;;) {
    const chosen = await uniqueFileName(folder, name)
    const path = joinPath(folder, chosen)
    try {
      await writeFile(path, data, { createNew: true })
      return { path, name: chosen }
    } catch (error) {
      if (isAlreadyExists(error)) continue
      await removePartialCopy(path)
      throw error
    }
  }
}

async function downloadAndOpen(
  workspace: FileWorkspace,
  request: EditRequest,
  apiKey: string,
  entryId: string,
  folders: RecordFolders,
): Promise<void> {
  const { host } = request
  const download = await downloadForEdit(host, apiKey, request.id)
  const written = await writeNewCopy(folders.editing, serverFileName(download.filename), download.data)
  const note = await noteWrittenCopy(written.path)
  workspace.list.updateEntry(entryId, {
    localPath: written.path,
    filename: written.name,
    mimetype: download.mimetype,
    status: 'ready',
    ...note,
  })
  await workspace.list.save()
  await logger.info(`Downloaded: ${written.name}`)

  if (!isSharedCollection(request.coll)) {
    downloadSupplementary(workspace, host, apiKey, request, folders.record).catch((error: unknown) =>
      logger.warn(`Background supplementary download failed: ${getErrorMessage(error)}`),
    )
  }
  const current = workspace.list.find(entryId)
  if (current) await startWatcher(workspace, current)
  await openFile(workspace, entryId)
}

interface RecordFolders {
  readonly record: string
  readonly editing: string
}

/** The record's folders; refuses names that would not stay single folder names. */
function recordFolders(workspace: FileWorkspace, request: EditRequest): RecordFolders {
  checkFolderName(categoryFolder(request.coll))
  checkFolderName(recordFolder(request.coll, request.ref))
  const record = workspace.recordFolderPath(request.coll, request.ref)
  return { record, editing: joinPath(record, EDITING_FOLDER) }
}

interface Claim {
  readonly entry: CheckedOutFile
  readonly folders: RecordFolders
}

/**
 * Makes the listed entry's folder and saves the list. When either fails the entry is taken out
 * again, so it turns no later request for the attachment away.
 */
async function saveClaim(workspace: FileWorkspace, claim: Claim): Promise<void> {
  try {
    await mkdir(claim.folders.editing, { recursive: true })
    await workspace.list.save()
  } catch (error) {
    workspace.list.remove([claim.entry.id])
    throw error
  }
}

async function reportFailure(road: EditRoad, request: EditRequest, entryId: string, error: unknown): Promise<void> {
  const message = getErrorMessage(error)
  road.workspace.list.updateEntry(entryId, { status: 'error', error: message })
  await road.workspace.list.save()
  await logger.error(`Download failed for ${request.id}: ${message}`)
  await road.notices.error(message || 'Download failed')
}

/**
 * Checks out the attachment the request names. Ends once the copy is open (the lock wait included),
 * once a dialog it showed is closed, or early; the fetch of related attachments may still run.
 * Download failures are reported here; the folder creation and the recording's save go to the
 * caller.
 */
export async function handleEditRequest(road: EditRoad, request: EditRequest): Promise<void> {
  const { workspace, session } = road
  await logger.info(`Edit request received: ${request.coll}/${request.ref} (${request.id})`)
  if (session.authTokenFull === '') {
    await logger.warn('Edit request rejected: no API key configured')
    await road.notices.error(NO_API_KEY_TEXT)
    return
  }
  await session.updateHostFromDeepLink(request.host)
  const apiKey = session.authTokenFull
  const claim = await claimAttachment(workspace, request)
  if (!claim) return
  await saveClaim(workspace, claim)
  try {
    await downloadAndOpen(workspace, request, apiKey, claim.entry.id, claim.folders)
  } catch (error) {
    await reportFailure(road, request, claim.entry.id, error)
  }
}
