// The records of the file workspace: one entry per checked-out attachment or related attachment,
// and the record groups the pages show.

export type FileStatus =
  | 'downloading'
  | 'opening'
  | 'uploading'
  | 'discarding'
  | 'ready'
  | 'pending-cleanup'
  | 'error'

/** Statuses of an operation that is still running on the entry. */
export const BUSY_STATUSES: ReadonlySet<string> = new Set(['downloading', 'opening', 'uploading', 'discarding'])

/**
 * One entry of the list. Entries are never changed in place: a change replaces the entry with a
 * new record. A field without a value is absent, in memory and in files.json.
 */
export interface CheckedOutFile {
  /** Random version-4 UUID, the entry's local identity. */
  readonly id: string
  /** The web service's attachment id; empty for an extracted related file. */
  readonly attachmentId: string
  /** Absolute path of the local copy; empty while there is none. */
  readonly localPath: string
  /** Name in `Editing`, or the path below `Attachments` with "/" separators. */
  readonly filename: string
  readonly mimetype: string
  readonly srcCollection: string
  readonly srcRef: string
  readonly srcHost?: string
  readonly address?: string
  /** `attachment` or `report`; any other text counts as `attachment`. */
  readonly mode: string
  /** Checked out for editing (true) or related attachment of its record (false). */
  readonly isPrimary: boolean
  /** ISO-8601 in UTC with milliseconds. */
  readonly checkedOutAt: string
  readonly status: FileStatus
  readonly error?: string
  /** Size in bytes of the copy right after the download wrote it; absent in older lists. */
  readonly writtenSize?: number
  /** Modification time of the copy then, in milliseconds since the epoch; absent in older lists. */
  readonly writtenMtime?: number
}

/** Fields given to `updateEntry`; a field given as undefined is removed from the entry. */
export type EntryChanges = { -readonly [K in keyof Omit<CheckedOutFile, 'id'>]?: CheckedOutFile[K] | undefined }

/** The part of an edit request that names the record and how its files were requested. */
export interface RecordRequest {
  readonly coll: string
  readonly ref: string
  readonly mode: string
}

/** All entries of one record, by their local folders. */
export interface FileGroup {
  /** Category folder, "/", record folder. */
  readonly key: string
  /** The category folder name. */
  readonly collection: string
  /** The record folder name. */
  readonly ref: string
  /** Checked-out and related entries, in list order. */
  readonly files: readonly CheckedOutFile[]
}

/** A record with at least one checked-out file, as its card shows it. */
export interface EditingGroup {
  readonly key: string
  readonly collection: string
  readonly ref: string
  readonly address?: string
  readonly webUrl?: string
  /** The record's report; none for shared collections. */
  readonly report: CheckedOutFile | null
  readonly otherEditing: readonly CheckedOutFile[]
  readonly supplementary: readonly CheckedOutFile[]
  readonly totalEditing: number
}
