// `_missing.txt`, the archive's list of attachments the web service could not put in it: one line
// per attachment, TAB-separated path, attachment id and reason.

export const MANIFEST_NAME = '_missing.txt'

export type MissingReason = 'empty-content' | 'file-not-found'

export interface MissingAttachment {
  readonly path: string
  readonly attachmentId: string
  readonly reason: MissingReason
}

const REASON_TEXTS: Readonly<Record<MissingReason, string>> = {
  'empty-content': 'File on server is empty',
  'file-not-found': 'File unavailable on server',
}

/** Why a related attachment is missing, as its entry shows it. */
export function missingReasonText(reason: MissingReason): string {
  return REASON_TEXTS[reason]
}

function parseLine(line: string): MissingAttachment | undefined {
  const trimmed = line.trim()
  if (trimmed === '' || trimmed.startsWith('#')) return undefined
  const [path = '', attachmentId = '', reason] = trimmed.split('\t')
  if (path === '') return undefined
  return { path, attachmentId, reason: reason === 'empty-content' ? 'empty-content' : 'file-not-found' }
}

/** The manifest's lines in file order; invalid UTF-8 reads as U+FFFD and a BOM is skipped. */
export function parseManifest(bytes: Uint8Array): MissingAttachment[] {
  const text = new TextDecoder('utf-8').decode(bytes)
  return text
    .split('\n')
    .map(parseLine)
    .filter((line) => line !== undefined)
}
