// Filtering a record's related attachments by name and by type, and their extension labels.
import type { CheckedOutFile } from '../../services/files/types'

export type TypeFilterKey = 'image' | 'pdf' | 'document' | 'sheet'

export interface TypeFilter {
  readonly key: TypeFilterKey
  readonly text: string
  readonly icon: string
  readonly extensions: ReadonlySet<string>
}

export const TYPE_FILTERS: readonly TypeFilter[] = [
  {
    key: 'image',
    text: 'Image',
    icon: 'mdi-file-image',
    extensions: new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'svg', 'tiff', 'tif', 'heic']),
  },
  { key: 'pdf', text: 'PDF', icon: 'mdi-file-pdf-box', extensions: new Set(['pdf']) },
  { key: 'document', text: 'Document', icon: 'mdi-file-word', extensions: new Set(['doc', 'docx', 'odt', 'rtf', 'txt']) },
  { key: 'sheet', text: 'Sheet', icon: 'mdi-file-excel', extensions: new Set(['xls', 'xlsx', 'ods', 'csv', 'tsv']) },
]

export interface AttachmentFilter {
  readonly text: string
  readonly types: ReadonlySet<TypeFilterKey>
}

/** The extension shown under a name: after the last ".", unless that "." begins the name. */
export function extensionLabel(filename: string): string {
  const dot = filename.lastIndexOf('.')
  return dot > 0 ? filename.slice(dot + 1).toUpperCase() : ''
}

// A name without "." has no extension and matches no type (not even a file named "pdf").
function typeExtension(filename: string): string {
  const dot = filename.lastIndexOf('.')
  return dot < 0 ? '' : filename.slice(dot + 1).toLowerCase()
}

export function isFilterActive(filter: AttachmentFilter): boolean {
  return filter.text.trim() !== '' || filter.types.size > 0
}

export function filterAttachments(
  attachments: readonly CheckedOutFile[],
  filter: AttachmentFilter,
): CheckedOutFile[] {
  const needle = filter.text.trim().toLowerCase()
  const extensions = TYPE_FILTERS.filter((type) => filter.types.has(type.key)).flatMap((type) => [...type.extensions])
  const wanted = new Set(extensions)
  return attachments.filter((entry) => {
    const name = entry.filename
    if (needle !== '' && !name.toLowerCase().includes(needle)) return false
    return wanted.size === 0 || wanted.has(typeExtension(name))
  })
}
