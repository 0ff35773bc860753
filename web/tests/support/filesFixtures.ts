// Entries, copies on the fake disk and started stores for the file workspace's suites.
import { createPinia, setActivePinia } from 'pinia'
import type { CheckedOutFile } from '../../src/services/files/types'
import { useAppStore } from '../../src/stores/app'
import { useFilesStore } from '../../src/stores/files'
import { FOLDERS, type FakeShell } from './fakeShell'

/** The default local folder. */
export const LOCAL = `${FOLDERS.document}/Tolva Helper`
export const JOB_FOLDER = `${LOCAL}/Valuations/4711`
export const JOB_EDITING = `${JOB_FOLDER}/Editing`
export const DOCX = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'

let counter = 0

/** A checked-out `ready` entry of job 4711 unless the fields say otherwise. */
export function entry(fields: Partial<CheckedOutFile> = {}): CheckedOutFile {
  counter += 1
  return {
    id: `00000000-0000-4000-8000-${String(counter).padStart(12, '0')}`,
    attachmentId: `att-${counter}`,
    localPath: '',
    filename: '',
    mimetype: '',
    srcCollection: 'jobs',
    srcRef: '4711',
    srcHost: 'app.tolva.io',
    mode: 'attachment',
    isPrimary: true,
    checkedOutAt: '2025-01-31T03:05:09.123Z',
    status: 'ready',
    ...fields,
  }
}

/** A checked-out entry whose copy lies in job 4711's `Editing` folder. */
export function editing(filename: string, fields: Partial<CheckedOutFile> = {}): CheckedOutFile {
  return entry({ filename, localPath: `${JOB_EDITING}/${filename}`, ...fields })
}

/** Puts the entries' copies on the disk. */
export function placeCopies(shell: FakeShell, ...entries: CheckedOutFile[]): void {
  for (const { localPath } of entries) shell.fs.writeFile(localPath, 'copy')
}

/** files.json as an earlier run left it. */
export function seedList(shell: FakeShell, entries: unknown): void {
  shell.stores.seed('files.json', { checkedOutFiles: entries })
}

export function savedList(shell: FakeShell): unknown {
  return shell.stores.saved('files.json')?.checkedOutFiles
}

/** Fresh stores with the settings and the list loaded, as after the start's first steps. */
export async function startStores() {
  setActivePinia(createPinia())
  const app = useAppStore()
  await app.init()
  const files = useFilesStore()
  await files.init()
  return { app, files }
}

/** What the interface logged, as "LEVEL message". */
export function records(shell: FakeShell): string[] {
  return shell.log.lines.map((line) => line.replace(/^\[[^\]]*\]\[[^\]]*\]\[([A-Z]+)\]\[[^\]]*\] /, '$1 '))
}
