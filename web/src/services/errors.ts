// The interface's own error type. Only the web-service client raises it; everything else fails with
// a plain Error or, for native failures, with the shell's error text.

export const AppErrorCode = {
  AUTH_MISSING: 'AUTH_MISSING',
  DOWNLOAD_FAILED: 'DOWNLOAD_FAILED',
  UPLOAD_FAILED: 'UPLOAD_FAILED',
  UNLOCK_FAILED: 'UNLOCK_FAILED',
  FILE_IN_USE: 'FILE_IN_USE',
  FILE_NOT_FOUND: 'FILE_NOT_FOUND',
  NETWORK_ERROR: 'NETWORK_ERROR',
  ZIP_EXTRACT_FAILED: 'ZIP_EXTRACT_FAILED',
  INVALID_DEEP_LINK: 'INVALID_DEEP_LINK',
  UNKNOWN: 'UNKNOWN',
} as const

export type AppErrorCode = (typeof AppErrorCode)[keyof typeof AppErrorCode]

export class AppError extends Error {
  override readonly name = 'AppError'
  readonly code: AppErrorCode
  /** The text meant for the user; also the error's message. */
  readonly userMessage: string

  /** `cause` is the response text or status of a failed response. */
  constructor(code: AppErrorCode, userMessage: string, cause?: string) {
    super(userMessage, cause === undefined ? undefined : { cause })
    this.code = code
    this.userMessage = userMessage
  }
}

function hasMessage(value: unknown): value is { message: string } {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as { message?: unknown }).message === 'string'
  )
}

/** The text to show for any failure: native failures arrive as plain text. */
export function getErrorMessage(error: unknown): string {
  if (error instanceof AppError) return error.userMessage
  if (error instanceof Error || hasMessage(error)) return error.message
  return String(error)
}
