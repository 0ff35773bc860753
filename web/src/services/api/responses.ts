// Reading the web service's answers: the file name of a download, and failed responses as errors.
import type { ShellResponse } from '../../shell/http'
import { AppError, AppErrorCode } from '../errors'
import * as logger from '../logger'

export const DEFAULT_FILENAME = 'download'

/** What a request was for; it names the error code of a failure that has no code of its own. */
export type ResponseKind = 'download' | 'upload' | 'unlock'

const KIND_CODES: Readonly<Record<ResponseKind, AppErrorCode>> = {
  download: AppErrorCode.DOWNLOAD_FAILED,
  upload: AppErrorCode.UPLOAD_FAILED,
  unlock: AppErrorCode.UNLOCK_FAILED,
}

// The plain parameter only: in the extended one ("filename*=") no "=" follows the name directly.
const FILENAME_PARAMETER = /filename="?([^";\n]+)/

/** The file name a content-disposition header gives, not decoded; "download" when it gives none. */
export function filenameFromDisposition(header: string | null | undefined): string {
  if (!header) return DEFAULT_FILENAME
  const name = FILENAME_PARAMETER.exec(header)?.[1]?.trim()
  // A name of blanks only is no name.
  return name ? name : DEFAULT_FILENAME
}

async function failureText(response: ShellResponse): Promise<string> {
  const status = `${response.status} ${response.statusText}`
  try {
    const body = await response.text()
    return body === '' ? status : body
  } catch {
    return status
  }
}

function failureError(status: number, kind: ResponseKind, text: string): AppError {
  if (status === 401 || status === 403) {
    return new AppError(AppErrorCode.AUTH_MISSING, 'Authentication failed — check your API key', text)
  }
  if (status === 404) {
    return new AppError(AppErrorCode.FILE_NOT_FOUND, 'File not found on server', text)
  }
  return new AppError(KIND_CODES[kind], text, text)
}

/** Passes a response of status 200 to 299; any other is logged and raised as an `AppError`. */
export async function checkResponse(response: ShellResponse, kind: ResponseKind): Promise<ShellResponse> {
  if (response.status >= 200 && response.status <= 299) return response
  const text = await failureText(response)
  await logger.warn(`API error (${kind}): ${text}`)
  throw failureError(response.status, kind, text)
}
