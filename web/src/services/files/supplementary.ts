// Related attachments: a record's other files, fetched as one archive into its `Attachments`
// folder and listed beside the checked-out copy; removed once no checked-out file of the record
// is left.
import { readFile, remove } from '../../shell/fs'
import { joinPath } from '../../shell/path'
import { baseUrl } from '../api/hosts'
import { getErrorMessage } from '../errors'
import * as logger from '../logger'
import { downloadAndExtractZip } from './archive'
import { deleteFile, removeEmptyDirs } from './folders'
import { ATTACHMENTS_FOLDER, isSharedCollection } from './layout'
import { MANIFEST_NAME, missingReasonText, parseManifest, type MissingAttachment } from './manifest'
import type { CheckedOutFile, RecordRequest } from './types'
import type { FileWorkspace } from './workspace'

function sameRecord(entry: CheckedOutFile, collection: string, ref: string): boolean {
  return entry.srcCollection === collection && entry.srcRef === ref
}

function recordId(collection: string, ref: string): string {
  return `${collection}\0${ref}`
}

/** The archive of the record's attachments on `host`. */
export function relatedArchiveUrl(host: string, collection: string, ref: string): string {
  return `${baseUrl(host)}/api/attachment/helper-zip/${encodeURIComponent(collection)}/${encodeURIComponent(ref)}`
}

/** The command's own text as it is; an error object as its name and message. */
function failureText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return `${error.name}: ${error.message}`
  return getErrorMessage(error)
}

/** Reads and deletes the manifest; its lines stay even when the deletion fails. */
async function takeManifest(destination: string): Promise<MissingAttachment[]> {
  const path = joinPath(destination, MANIFEST_NAME)
  let lines: MissingAttachment[] = []
  try {
    lines = parseManifest(await readFile(path))
    await remove(path)
  } catch (error) {
    await logger.warn(`Failed to process missing-attachments manifest: ${getErrorMessage(error)}`)
  }
  return lines
}

function extractedEntry(request: RecordRequest, destination: string, path: string, at: string): CheckedOutFile {
  return {
    id: crypto.randomUUID(),
    attachmentId: '',
    localPath: joinPath(destination, path),
    filename: path,
    mimetype: '',
    srcCollection: request.coll,
    srcRef: request.ref,
    mode: request.mode,
    isPrimary: false,
    checkedOutAt: at,
    status: 'ready',
  }
}

function unavailableEntry(request: RecordRequest, missing: MissingAttachment, at: string): CheckedOutFile {
  return {
    id: crypto.randomUUID(),
    attachmentId: missing.attachmentId,
    localPath: '',
    filename: missing.path,
    mimetype: '',
    srcCollection: request.coll,
    srcRef: request.ref,
    mode: request.mode,
    isPrimary: false,
    checkedOutAt: at,
    status: 'error',
    error: missingReasonText(missing.reason),
  }
}

async function fetchAndRecord(
  workspace: FileWorkspace,
  host: string,
  apiKey: string,
  request: RecordRequest,
  recordFolderPath: string,
): Promise<void> {
  const destination = joinPath(recordFolderPath, ATTACHMENTS_FOLDER)
  const url = relatedArchiveUrl(host, request.coll, request.ref)
  const started = performance.now()
  const paths = await downloadAndExtractZip(url, apiKey, destination)
  const elapsed = Math.round(performance.now() - started)
  await logger.debug(`Supplementary: downloaded and extracted ${paths.length} files in ${elapsed}ms`)
  if (paths.length === 0) return

  let missing: MissingAttachment[] = []
  const manifestAt = paths.indexOf(MANIFEST_NAME)
  if (manifestAt >= 0) {
    missing = await takeManifest(destination)
    paths.splice(manifestAt, 1)
  }
  const at = new Date().toISOString()
  workspace.list.append(
    ...paths.map((path) => extractedEntry(request, destination, path, at)),
    ...missing.map((line) => unavailableEntry(request, line, at)),
  )
  if (missing.length > 0) {
    await logger.warn(`Supplementary: ${missing.length} attachment(s) unavailable on server for ${request.coll}/${request.ref}`)
  }
  await workspace.list.save()
}

/** Only ordinary records have related attachments; shared collections belong to no record. */
function hasRelatedAttachments(request: RecordRequest): boolean {
  return request.coll !== '' && request.ref !== '' && !isSharedCollection(request.coll)
}

/**
 * Fetches the record's related attachments unless the list already holds some or a fetch for the
 * record is under way. Never fails: its failures are logged.
 */
export async function downloadSupplementary(
  workspace: FileWorkspace,
  host: string,
  apiKey: string,
  request: RecordRequest,
  recordFolderPath: string,
): Promise<void> {
  if (!hasRelatedAttachments(request)) return
  const record = recordId(request.coll, request.ref)
  const listed = workspace.list.all.some((entry) => !entry.isPrimary && sameRecord(entry, request.coll, request.ref))
  if (listed || workspace.fetchesUnderWay.has(record)) return
  workspace.fetchesUnderWay.add(record)
  try {
    await fetchAndRecord(workspace, host, apiKey, request, recordFolderPath)
  } catch (error) {
    await logger.warn(`Failed to download supplementary files: ${failureText(error)}`)
  } finally {
    workspace.fetchesUnderWay.delete(record)
  }
}

/**
 * Deletes the record's related files and drops their entries once no checked-out file of the
 * record is left; then removes the record's emptied folders. Does not save.
 */
export async function cleanupRecordSupplementary(
  workspace: FileWorkspace,
  collection: string,
  ref: string,
): Promise<void> {
  const { list } = workspace
  if (list.all.some((entry) => entry.isPrimary && sameRecord(entry, collection, ref))) return
  const related = list.all.filter((entry) => !entry.isPrimary && sameRecord(entry, collection, ref))
  for (const entry of related) await deleteFile(entry.localPath)
  list.remove(
    list.all.filter((entry) => !entry.isPrimary && sameRecord(entry, collection, ref)).map((entry) => entry.id),
  )
  await removeEmptyDirs(workspace.recordFolderPath(collection, ref), workspace.localFileDir)
}
