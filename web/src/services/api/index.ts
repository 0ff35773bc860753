// The web-service client: store-independent functions through which the interface reaches the
// web service.
export { AppError, AppErrorCode, getErrorMessage } from '../errors'
export { ALLOWED_HOST_PATTERNS, baseUrl, isAllowedHost, isLocalHost } from './hosts'
export { checkResponse, DEFAULT_FILENAME, filenameFromDisposition, type ResponseKind } from './responses'
export {
  APP_ID,
  authHeaders,
  DEFAULT_MIMETYPE,
  downloadForEdit,
  pingServer,
  replaceAttachment,
  unlockAttachment,
  type DownloadedFile,
  type PingResult,
} from './client'
