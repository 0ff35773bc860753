// Where a record's files live below the local folder, the record's web page, and the rules that
// keep names from outside (edit links, the server) single path segments.

/** The folder of a record's checked-out copies. */
export const EDITING_FOLDER = 'Editing'
/** The folder of a record's related attachments. */
export const ATTACHMENTS_FOLDER = 'Attachments'
/** The name of a downloaded file that came without a usable one. */
export const FALLBACK_FILE_NAME = 'download'

interface CollectionLayout {
  readonly category: string
  readonly shared: boolean
  /** The record folder; the reference itself when absent. */
  readonly recordFolder?: (ref: string) => string
  /** The web page path; the reference is appended when `withRef` is set. */
  readonly webPath?: string
  readonly withRef?: boolean
}

const TEMPLATE_FOLDERS: Readonly<Record<string, string>> = {
  job: 'Valuations',
  quote: 'Quotes',
  project: 'Projects',
}

const COLLECTIONS: Readonly<Record<string, CollectionLayout>> = {
  jobs: { category: 'Valuations', shared: false, webPath: '/valuations/', withRef: true },
  sales: { category: 'Sales', shared: false, webPath: '/sales/', withRef: true },
  quotes: { category: 'Quotes', shared: false, webPath: '/quotes/', withRef: true },
  requests: { category: 'Requests', shared: false, webPath: '/requests/', withRef: true },
  company: { category: 'Company', shared: true, recordFolder: () => 'Files', webPath: '/settings/company-files' },
  templates: {
    category: 'Templates',
    shared: true,
    recordFolder: (ref) => (Object.hasOwn(TEMPLATE_FOLDERS, ref) ? (TEMPLATE_FOLDERS[ref] ?? ref) : ref),
    webPath: '/settings/report-templates',
  },
}

// Entries come from files.json unchecked, so a text field may be missing.
function text(value: string | undefined): string {
  return typeof value === 'string' ? value : ''
}

function layoutOf(collection: string): CollectionLayout | undefined {
  return Object.hasOwn(COLLECTIONS, collection) ? COLLECTIONS[collection] : undefined
}

function capitalised(name: string): string {
  const [first = '', ...rest] = name
  return first.toUpperCase() + rest.join('')
}

export function categoryFolder(collection: string): string {
  const name = text(collection)
  return layoutOf(name)?.category ?? capitalised(name)
}

export function recordFolder(collection: string, ref: string): string {
  const folder = layoutOf(text(collection))?.recordFolder
  return folder ? folder(text(ref)) : text(ref)
}

/** Collections whose files belong to no single record: no report, no related attachments. */
export function isSharedCollection(collection: string): boolean {
  return layoutOf(text(collection))?.shared ?? false
}

/** The record's page on `host`, always over https; none for a collection without a page. */
export function recordWebUrl(host: string, collection: string, ref: string): string | undefined {
  const layout = layoutOf(text(collection))
  if (!layout?.webPath) return undefined
  return `https://${host}${layout.webPath}${layout.withRef ? text(ref) : ''}`
}

/** Whether `name` can stand as one folder name: not "." or "..", no "/" or "\". */
export function isSingleSegment(name: string): boolean {
  return name !== '.' && name !== '..' && !/[/\\]/.test(name)
}

/** Refuses a category or record folder name that would leave its place in the layout. */
export function checkFolderName(name: string): void {
  if (!isSingleSegment(name)) throw new Error(`Invalid folder name: ${name}`)
}

/** A server's file name cut to its last path segment, or "download" when nothing usable is left. */
export function serverFileName(name: string): string {
  const last = text(name).split(/[/\\]/).pop() ?? ''
  return last === '' || last === '.' || last === '..' ? FALLBACK_FILE_NAME : last
}

/** The text before the last "/" or "\"; the whole path when that is the first character or absent. */
export function parentDir(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut <= 0 ? path : path.slice(0, cut)
}

/** The group key of an entry's record: category folder, "/", record folder. */
export function recordKey(collection: string, ref: string): string {
  return `${categoryFolder(collection)}/${recordFolder(collection, ref)}`
}

/**
 * Whether `path` names a file that the program itself puts below the local folder: a checked-out
 * copy directly in a record's `Editing` folder, or a related attachment anywhere below a record's
 * `Attachments` folder. A ".." part never counts as staying inside.
 */
export function isWorkingCopyPath(path: string, localFolder: string, isPrimary: boolean): boolean {
  const root = localFolder.replace(/\/+$/, '')
  if (root === '' || !path.startsWith(`${root}/`)) return false
  const parts = path.slice(root.length + 1).split('/')
  if (parts.includes('..')) return false
  const [category, record, folder, ...below] = parts.filter((part) => part !== '' && part !== '.')
  if (!category || !record || below.length === 0) return false
  return isPrimary ? folder === EDITING_FOLDER && below.length === 1 : folder === ATTACHMENTS_FOLDER
}
