// What the Home page and the record detail sheet show of an entry: its state, label, icons and
// chip colour, and the actions that its state allows.
import { BUSY_STATUSES, type CheckedOutFile } from '../../services/files/types'

/** Shown in place of the name of a file whose download has not finished. */
export const DOWNLOADING_NAME = 'Downloading…'

export interface StatusLook {
  readonly label: string
  readonly icon: string
  /** A theme colour; none for a status the table does not know. */
  readonly color: string | undefined
}

const LOCKED_LOOK: StatusLook = { label: 'Editing', icon: 'mdi-pencil-outline', color: 'info' }

const STATUS_LOOKS: Readonly<Record<string, StatusLook>> = {
  ready: { label: 'Ready to edit', icon: 'mdi-check-circle', color: 'success' },
  downloading: { label: 'Downloading…', icon: 'mdi-circle-medium', color: 'info' },
  opening: { label: 'Opening…', icon: 'mdi-circle-medium', color: 'info' },
  uploading: { label: 'Sending back…', icon: 'mdi-circle-medium', color: 'warning' },
  discarding: { label: 'Discarding…', icon: 'mdi-circle-medium', color: 'on-surface-variant' },
  'pending-cleanup': { label: 'Close file to finish cleanup', icon: 'mdi-clock-alert-outline', color: 'warning' },
  error: { label: 'Error', icon: 'mdi-alert-circle', color: 'error' },
}

export function isBusy(entry: CheckedOutFile): boolean {
  return BUSY_STATUSES.has(entry.status)
}

/** A locked entry shows "Editing" only while `ready`; in any other status it shows that status. */
export function statusLook(entry: CheckedOutFile, locked: boolean): StatusLook {
  if (entry.status === 'ready' && locked) return LOCKED_LOOK
  const status: string = entry.status
  return Object.hasOwn(STATUS_LOOKS, status)
    ? (STATUS_LOOKS[status] ?? LOCKED_LOOK)
    : { label: status, icon: 'mdi-circle-medium', color: undefined }
}

export function maySendBack(entry: CheckedOutFile, locked: boolean): boolean {
  return (entry.status === 'ready' || entry.status === 'error') && !locked
}

export function mayDiscard(entry: CheckedOutFile, locked: boolean): boolean {
  return !isBusy(entry) && entry.status !== 'pending-cleanup' && !locked
}

export function displayName(entry: CheckedOutFile): string {
  return entry.filename || DOWNLOADING_NAME
}

/** An action's accessible name with the file it acts on, as "Send back Report.docx". */
export function namingFile(action: string, entry: CheckedOutFile): string {
  return entry.filename ? `${action} ${entry.filename}` : action
}

/**
 * Icon of a file by its MIME type, first match wins. The detail sheet also tells video and audio
 * apart (`media`); the record cards show those as plain files.
 */
export function fileIcon(mimetype: string, options: { media?: boolean } = {}): string {
  const type = typeof mimetype === 'string' ? mimetype : ''
  if (type.includes('word') || type.includes('opendocument.text')) return 'mdi-file-word'
  if (type.includes('excel') || type.includes('spreadsheet')) return 'mdi-file-excel'
  if (type.includes('powerpoint') || type.includes('presentation')) return 'mdi-file-powerpoint'
  if (type.includes('pdf')) return 'mdi-file-pdf-box'
  if (type.startsWith('image/')) return 'mdi-file-image'
  if (options.media && type.startsWith('video/')) return 'mdi-file-video'
  if (options.media && type.startsWith('audio/')) return 'mdi-file-music'
  if (type.startsWith('text/')) return 'mdi-file-document-outline'
  return 'mdi-file-outline'
}

const RECORD_ICONS: Readonly<Record<string, string>> = {
  Valuations: 'mdi-home-city-outline',
  Sales: 'mdi-tag-outline',
  Quotes: 'mdi-receipt-text-outline',
  Requests: 'mdi-inbox-arrow-down-outline',
  Company: 'mdi-domain',
}

/** Icon of a record by its category folder name. */
export function recordIcon(collection: string): string {
  return Object.hasOwn(RECORD_ICONS, collection) ? (RECORD_ICONS[collection] ?? '') : 'mdi-folder-outline'
}

const MINUTE_MS = 60_000

/** "just now", "5m ago", "3h ago" or "2d ago", from an ISO time to `now`. */
export function relativeTime(checkedOutAt: string, now: number): string {
  const minutes = Math.floor((now - Date.parse(checkedOutAt)) / MINUTE_MS)
  if (!(minutes >= 1)) return 'just now'
  if (minutes < 60) return `${minutes}m ago`
  const hours = Math.floor(minutes / 60)
  if (hours < 24) return `${hours}h ago`
  return `${Math.floor(hours / 24)}d ago`
}
