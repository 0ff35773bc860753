// The web service's calls. Callers pass the server host and the API key every time; nothing is
// kept between calls. Failures to reach the server come as the HTTP facility's text.
import { appConfig } from '../../config'
import { fetch, type ShellResponse } from '../../shell/http'
import * as logger from '../logger'
import { baseUrl } from './hosts'
import { checkResponse, filenameFromDisposition } from './responses'
import { encodeFilePart } from './multipart'

export const APP_ID = 'tolva-helper'
export const DEFAULT_MIMETYPE = 'application/octet-stream'

export interface DownloadedFile {
  readonly data: Uint8Array
  readonly filename: string
  readonly mimetype: string
}

export type PingResult = 'ok' | 'auth' | 'unreachable'

/** The headers of every call: the API key and the program's identification. */
export function authHeaders(apiKey: string): Record<string, string> {
  return {
    authorization: `Bearer ${apiKey}`,
    'x-tolva-app-id': APP_ID,
    'x-tolva-app-version': appConfig.version,
  }
}

function attachmentUrl(host: string, attachmentId: string, action: string): string {
  return `${baseUrl(host)}/api/attachment/${encodeURIComponent(attachmentId)}/${action}`
}

// Bodies nobody reads are dropped at once; failing to drop one changes no outcome.
function discardBody(response: ShellResponse): void {
  response.discard().catch(() => undefined)
}

/** The attachment's file, read whole, with its name and type from the response headers. */
export async function downloadForEdit(host: string, apiKey: string, attachmentId: string): Promise<DownloadedFile> {
  const url = attachmentUrl(host, attachmentId, 'edit')
  await logger.debug(`GET ${url}`)
  const response = await checkResponse(await fetch(url, { method: 'GET', headers: authHeaders(apiKey) }), 'download')
  const data = await response.bytes()
  return {
    data,
    filename: filenameFromDisposition(response.headers.get('content-disposition')),
    mimetype: response.headers.get('content-type') || DEFAULT_MIMETYPE,
  }
}

// The web view's own form encoder writes the multipart body; its content type names the boundary.
/** Replaces the attachment's file on the server with `bytes`. */
export async function replaceAttachment(
  host: string,
  apiKey: string,
  attachmentId: string,
  bytes: Uint8Array,
  fileName: string,
  mimeType: string,
): Promise<void> {
  const url = attachmentUrl(host, attachmentId, 'replace')
  await logger.debug(`PUT ${url}`)
  const { body, contentType } = encodeFilePart('file', bytes, fileName, mimeType || DEFAULT_MIMETYPE)
  const response = await fetch(url, {
    method: 'PUT',
    headers: { ...authHeaders(apiKey), 'content-type': contentType },
    body,
  })
  await checkResponse(response, 'upload')
  discardBody(response)
}

/** Releases the server's edit lock on the attachment. */
export async function unlockAttachment(host: string, apiKey: string, attachmentId: string): Promise<void> {
  const url = attachmentUrl(host, attachmentId, 'helperunlock')
  await logger.debug(`PUT ${url}`)
  const response = await fetch(url, { method: 'PUT', headers: authHeaders(apiKey) })
  await checkResponse(response, 'unlock')
  discardBody(response)
}

function pingResult(status: number): PingResult {
  if (status >= 200 && status <= 299) return 'ok'
  if (status === 401 || status === 403) return 'auth'
  return 'unreachable'
}

/** Whether the server answers and takes the key; never fails, and logs nothing. */
export async function pingServer(host: string, apiKey: string): Promise<PingResult> {
  let url: string
  try {
    url = `${baseUrl(host)}/api/helper/ping`
  } catch {
    return 'unreachable'
  }
  try {
    const response = await fetch(url, { method: 'GET', headers: authHeaders(apiKey) })
    discardBody(response)
    return pingResult(response.status)
  } catch {
    return 'unreachable'
  }
}
