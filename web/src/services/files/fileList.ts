// The ordered list of entries and files.json, where it outlives the program. Every change makes a
// new array (and a changed entry a new record), so the list of any moment can be handed to a save
// while later changes go on.
import { shallowRef, type ShallowRef } from 'vue'
import { SettingsFile } from '../settingsFile'
import type { CheckedOutFile, EntryChanges } from './types'

export const FILE_LIST_FILE = 'files.json'
export const FILE_LIST_KEY = 'checkedOutFiles'

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * The stored value as a list. Entries are taken as stored; only what cannot be an entry at all (a
 * value that is not an array, an element that is not an object) is left out.
 */
export function storedEntries(value: unknown): CheckedOutFile[] {
  if (!Array.isArray(value)) return []
  return value.filter(isRecord) as unknown as CheckedOutFile[]
}

/**
 * The entries with an id of their own each: one without an id, or with one an earlier entry has,
 * gets a new one, so that every later change reaches one entry. Answers whether any id changed.
 */
export function withOwnIds(entries: readonly CheckedOutFile[]): { entries: CheckedOutFile[]; changed: boolean } {
  const seen = new Set<string>()
  let changed = false
  const fixed = entries.map((entry) => {
    const id: unknown = entry.id
    if (typeof id === 'string' && id !== '' && !seen.has(id)) {
      seen.add(id)
      return entry
    }
    changed = true
    const fresh = crypto.randomUUID()
    seen.add(fresh)
    return { ...entry, id: fresh }
  })
  return { entries: fixed, changed }
}

function overlaid(entry: CheckedOutFile, changes: EntryChanges): CheckedOutFile {
  const next: Record<string, unknown> = { ...entry, ...changes }
  for (const [field, value] of Object.entries(changes)) {
    if (value === undefined) Reflect.deleteProperty(next, field)
  }
  return next as unknown as CheckedOutFile
}

export class FileList {
  readonly entries: ShallowRef<readonly CheckedOutFile[]> = shallowRef([])
  /** Ids appended in this run, as opposed to those loaded from files.json. */
  private readonly appendedThisRun = new Set<string>()
  /** The write under way, and the one that follows it for the saves asked for meanwhile. */
  private writing: Promise<void> | undefined
  private nextWrite: Promise<void> | undefined

  constructor(private readonly file: SettingsFile = new SettingsFile(FILE_LIST_FILE)) {}

  get all(): readonly CheckedOutFile[] {
    return this.entries.value
  }

  find(id: string): CheckedOutFile | undefined {
    return this.entries.value.find((entry) => entry.id === id)
  }

  has(id: string): boolean {
    return this.find(id) !== undefined
  }

  wasAppendedThisRun(id: string): boolean {
    return this.appendedThisRun.has(id)
  }

  /**
   * Loads the stored list; a missing or null value leaves the list empty. Entries whose ids are
   * missing or repeated get new ones, and the list is saved with them.
   */
  async load(): Promise<void> {
    const store = await this.file.store()
    const stored = await store.get<unknown>(FILE_LIST_KEY)
    if (stored === undefined || stored === null) return
    const { entries, changed } = withOwnIds(storedEntries(stored))
    this.entries.value = entries
    if (changed) await this.save()
  }

  /** Replaces the entry `id` with a copy overlaid with `changes`; memory only. */
  updateEntry(id: string, changes: EntryChanges): void {
    const index = this.entries.value.findIndex((entry) => entry.id === id)
    const entry = this.entries.value[index]
    if (!entry) return
    const next = [...this.entries.value]
    next[index] = overlaid(entry, changes)
    this.entries.value = next
  }

  append(...added: CheckedOutFile[]): void {
    for (const entry of added) this.appendedThisRun.add(entry.id)
    this.entries.value = [...this.entries.value, ...added]
  }

  /** Takes the entries with these ids out, keeping the order of the rest. */
  remove(ids: Iterable<string>): void {
    const gone = new Set(ids)
    if (gone.size === 0) return
    this.entries.value = this.entries.value.filter((entry) => !gone.has(entry.id))
  }

  /**
   * Writes the list to files.json and resolves once a write that holds the list of this moment is
   * done. A save asked for while another writes runs once that one has ended, with the list as it
   * is then; every save asked for meanwhile shares it. So a burst of changes costs two writes, not
   * one each, no change is left out, and the last state always reaches the disk.
   */
  save(): Promise<void> {
    if (!this.writing) return this.startWrite()
    this.nextWrite ??= this.writing.then(
      () => this.startNextWrite(),
      () => this.startNextWrite(),
    )
    return this.nextWrite
  }

  private startNextWrite(): Promise<void> {
    this.nextWrite = undefined
    return this.startWrite()
  }

  /** Writes the list of this moment; a failure goes to those waiting for this write. */
  private startWrite(): Promise<void> {
    const write = this.file.write(FILE_LIST_KEY, this.entries.value)
    this.writing = write
    const ended = () => {
      if (this.writing === write) this.writing = undefined
    }
    write.then(ended, ended)
    return write
  }
}
