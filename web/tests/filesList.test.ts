// The checked-out file list: files.json, the record groups, the folder helpers and the repair
// against the disk at start.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import type { CheckedOutFile } from '../src/services/files/types'
import { useAppStore } from '../src/stores/app'
import { useFilesStore } from '../src/stores/files'
import { FOLDERS, installFakeShell, type FakeShell } from './support/fakeShell'
import { installDebouncedWatch } from './support/fakeFiles'
import {
  DOCX,
  editing,
  entry,
  JOB_EDITING,
  JOB_FOLDER,
  LOCAL,
  placeCopies,
  records,
  savedList,
  seedList,
  startStores,
} from './support/filesFixtures'

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell()
})

/** The ids of a list, in order, as one text. */
const ids = (list: unknown): string => ((list ?? []) as CheckedOutFile[]).map((item) => item.id).join(',')

/** Makes the existence test fail for `path` as the facility does outside its folders. */
function refuseExistsOf(path: string): void {
  shell.handle('fs:exists', (args) => {
    if (args.path === path) throw `forbidden path: ${path}`
    return shell.fs.exists(String(args.path))
  })
}

describe('files.json', () => {
  it('starts empty without a file, and the first save creates it', async () => {
    const { files } = await startStores()
    expect([files.files, files.fileCount, files.fileGroups]).toEqual([[], 0, []])
    expect(shell.stores.saved('files.json')).toBeUndefined()

    const added = entry()
    files.appendEntries(added)
    await files.saveFileList()
    expect(shell.stores.saved('files.json')).toEqual({ checkedOutFiles: [added] })
  })

  it.each([
    ['null', null, []],
    ['an object', { id: 'x' }, []],
    ['a text', 'broken', []],
    ['an array with elements that are no entries', [null, 7, 'x', [1], { id: 'kept' }], [{ id: 'kept' }]],
  ])('takes checkedOutFiles that is %s as %j', async (_, stored, list) => {
    seedList(shell, stored)
    const { files } = await startStores()
    expect(files.files).toEqual(list)
  })

  it('keeps entries as stored and absent fields absent, and removes a field given without a value', async () => {
    const failed = entry({ status: 'error', error: 'File not found on server' })
    const stored = { ...entry(), unknownField: 'kept' }
    seedList(shell, [failed, stored])
    const { files } = await startStores()
    expect(files.files).toEqual([failed, stored])

    files.updateEntry(failed.id, { status: 'ready', error: undefined })
    files.updateEntry('no-such-id', { status: 'error' })
    await files.saveFileList()
    const saved = savedList(shell) as Record<string, unknown>[]
    expect(saved).toEqual([{ ...failed, status: 'ready', error: undefined }, stored])
    expect(Object.hasOwn(saved[0] ?? {}, 'error')).toBe(false)
    expect(Object.hasOwn(saved[0] ?? {}, 'address')).toBe(false)
    expect(Object.keys(shell.stores.saved('files.json') ?? {})).toEqual(['checkedOutFiles'])
  })

  it('gives entries without an id, or with one an earlier entry has, ids of their own, and saves them', async () => {
    const first = entry()
    const twin = { ...entry(), id: first.id }
    const noId: Record<string, unknown> = { ...entry() }
    Reflect.deleteProperty(noId, 'id')
    const stored = [first, twin, noId, { ...entry(), id: '' }, { ...entry(), id: 7 }, { ...noId }]
    seedList(shell, stored)
    const { files } = await startStores()
    const ids = files.files.map((item) => item.id)
    expect(ids[0]).toBe(first.id)
    expect(new Set(ids).size).toBe(stored.length)
    for (const id of ids.slice(1)) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    const withoutId = (item: object) => Object.fromEntries(Object.entries(item).filter(([field]) => field !== 'id'))
    expect(files.files.map(withoutId)).toEqual(stored.map(withoutId))
    expect(savedList(shell)).toEqual(files.files)

    files.updateEntry(ids[1] ?? '', { status: 'error' })
    expect(files.files.map((item) => item.status)).toEqual(['ready', 'error', 'ready', 'ready', 'ready', 'ready'])
  })

  it('saves nothing at load when every entry has an id of its own', async () => {
    seedList(shell, [entry(), entry()])
    setActivePinia(createPinia())
    await useAppStore().init()
    // The local folder that a first start writes goes out in a later turn.
    await flushPromises()
    const saves = shell.callsOf('store:save').length
    await useFilesStore().init()
    expect(shell.callsOf('store:save').length).toBe(saves)
  })

  it('replaces a changed entry by a new record in place and writes the file once per save', async () => {
    const [a, b, c] = [entry(), entry(), entry()]
    seedList(shell, [a, b, c])
    const { files } = await startStores()
    const before = files.files
    files.updateEntry(b.id, { status: 'uploading' })
    expect(before[1]?.status).toBe('ready')
    expect(files.files.map((item) => [item.id, item.status])).toEqual([
      [a.id, 'ready'],
      [b.id, 'uploading'],
      [c.id, 'ready'],
    ])
    files.removeEntries([a.id])
    const saves = shell.callsOf('store:save').length
    await files.saveFileList()
    expect(shell.callsOf('store:save').length).toBe(saves + 1)
    expect((savedList(shell) as CheckedOutFile[]).map((item) => item.id)).toEqual([b.id, c.id])
  })
})

describe('saving the list', () => {
  it('writes saves asked for during a write once after it, with the last list, and ends each with its change on disk', async () => {
    const { files } = await startStores()
    const saves = shell.callsOf('store:save').length
    const release = shell.hold('store:save')
    const [a, b, c] = [entry(), entry(), entry()]
    files.appendEntries(a)
    const ended: string[] = []
    const first = files.saveFileList().then(() => ended.push(`first: ${ids(savedList(shell))}`))
    files.appendEntries(b)
    const second = files.saveFileList().then(() => ended.push(`second: ${ids(savedList(shell))}`))
    files.updateEntry(a.id, { status: 'uploading' })
    files.appendEntries(c)
    const third = files.saveFileList().then(() => ended.push(`third: ${ids(savedList(shell))}`))
    await flushPromises()
    expect(ended).toEqual([])
    release()
    await Promise.all([first, second, third])
    const all = ids([a, b, c])
    expect(ended).toEqual([`first: ${ids([a])}`, `second: ${all}`, `third: ${all}`])
    expect(shell.callsOf('store:save').length).toBe(saves + 2)
    expect(savedList(shell)).toEqual(files.files)
    expect((savedList(shell) as CheckedOutFile[])[0]?.status).toBe('uploading')
  })

  it('passes a failed write to the saves waiting for it, and a later save writes the list of then', async () => {
    const { files } = await startStores()
    const release = shell.hold('store:save')
    shell.refuse('store:save', 'failed to save store files.json: No space left on device (os error 28)')
    const [a, b] = [entry(), entry()]
    files.appendEntries(a)
    const first = files.saveFileList()
    files.appendEntries(b)
    const second = files.saveFileList()
    release()
    await expect(first).rejects.toMatch(/os error 28/)
    await expect(second).rejects.toMatch(/os error 28/)
    shell.allow('store:save')
    await files.saveFileList()
    expect(savedList(shell)).toEqual([a, b])
  })
})

describe('record groups', () => {
  async function groupsOf(...entries: CheckedOutFile[]) {
    seedList(shell, entries)
    const { files } = await startStores()
    return files
  }

  it('puts each record in one group, in the order of first appearance', async () => {
    const list = [
      entry({ srcCollection: 'templates', srcRef: 'quote' }),
      entry({ srcCollection: 'company', srcRef: 'c1' }),
      entry({ srcCollection: 'jobs', srcRef: '4711' }),
      entry({ srcCollection: 'company', srcRef: 'c2' }),
      entry({ srcCollection: 'valuations', srcRef: '4711', isPrimary: false }),
    ]
    const files = await groupsOf(...list)
    expect(files.fileGroups.map((group) => [group.key, group.collection, group.ref, group.files.length])).toEqual([
      ['Templates/Quotes', 'Templates', 'Quotes', 1],
      ['Company/Files', 'Company', 'Files', 2],
      ['Valuations/4711', 'Valuations', '4711', 2],
    ])

    files.removeEntries([list[0]?.id ?? ''])
    files.appendEntries(entry({ srcCollection: 'templates', srcRef: 'quote' }))
    expect(files.fileGroups.map((group) => group.key)).toEqual(['Company/Files', 'Valuations/4711', 'Templates/Quotes'])
  })

  it('makes the first report of an ordinary record its report, and a shared group has none', async () => {
    const jobReport = entry({ mode: 'report', address: '1 High St' })
    const jobOther = entry({ mode: 'attachment' })
    const jobSecondReport = entry({ mode: 'report' })
    const related = entry({ isPrimary: false, srcHost: undefined })
    const shared = entry({ srcCollection: 'templates', srcRef: 'job', mode: 'report' })
    const files = await groupsOf(related, jobReport, jobOther, jobSecondReport, shared)
    expect(files.editingGroups).toEqual([
      {
        key: 'Valuations/4711',
        collection: 'Valuations',
        ref: '4711',
        address: '1 High St',
        webUrl: 'https://app.tolva.io/valuations/4711',
        report: jobReport,
        otherEditing: [jobOther, jobSecondReport],
        supplementary: [related],
        totalEditing: 3,
      },
      {
        key: 'Templates/Valuations',
        collection: 'Templates',
        ref: 'Valuations',
        webUrl: 'https://app.tolva.io/settings/report-templates',
        report: null,
        otherEditing: [shared],
        supplementary: [],
        totalEditing: 1,
      },
    ])
  })

  it('leaves out a record without checked-out files and does not count it', async () => {
    const files = await groupsOf(
      entry({ isPrimary: false }),
      entry({ srcCollection: 'sales', srcRef: 'S1', status: 'downloading' }),
      entry({ srcCollection: 'inspections', srcRef: 'I1', srcHost: undefined }),
    )
    expect(files.fileGroups).toHaveLength(3)
    expect(files.editingGroups.map((group) => [group.key, group.webUrl])).toEqual([
      ['Sales/S1', 'https://app.tolva.io/sales/S1'],
      ['Inspections/I1', undefined],
    ])
    expect(files.editingGroups[1]).not.toHaveProperty('webUrl')
    expect(files.fileCount).toBe(2)
  })
})

describe('folder helpers', () => {
  it.each([
    ['a.docx', ['a.docx', 'a (1).docx'], 'a (2).docx'],
    ['README', ['README'], 'README (1)'],
    ['report.final.docx', ['report.final.docx'], 'report.final (1).docx'],
    ['.profile', ['.profile'], '.profile (1)'],
    ['new.pdf', ['other.pdf'], 'new.pdf'],
  ])('uniqueFileName of %j beside %j is %j', async (name, present, unique) => {
    for (const file of present) shell.fs.writeFile(`${JOB_EDITING}/${file}`, 'x')
    const { files } = await startStores()
    expect(await files.uniqueFileName(JOB_EDITING, name)).toBe(unique)
  })

  it('uniqueFileName passes a failed existence check on', async () => {
    refuseExistsOf(`${JOB_EDITING}/a.docx`)
    const { files } = await startStores()
    await expect(files.uniqueFileName(JOB_EDITING, 'a.docx')).rejects.toBe(`forbidden path: ${JOB_EDITING}/a.docx`)
  })

  it('deleteFile answers whether nothing is left, and says why at warn or, quietly, at debug', async () => {
    const path = `${JOB_EDITING}/a.docx`
    shell.fs.writeFile(path, 'x')
    const { files } = await startStores()
    expect(await files.deleteFile('')).toBe(true)
    expect(await files.deleteFile(`${JOB_EDITING}/none.docx`)).toBe(true)

    shell.refuse('fs:remove', `failed to remove ${path}: Permission denied (os error 13)`)
    expect(await files.deleteFile(path)).toBe(false)
    expect(await files.deleteFile(path, true)).toBe(false)
    expect(records(shell)).toEqual([
      `WARN Could not delete ${path}: failed to remove ${path}: Permission denied (os error 13)`,
      `DEBUG Polling: file still locked ${path}`,
    ])

    shell.allow('fs:remove')
    expect(await files.deleteFile(path)).toBe(true)
    expect(shell.fs.has(path)).toBe(false)

    refuseExistsOf(path)
    await expect(files.deleteFile(path)).rejects.toBe(`forbidden path: ${path}`)
  })

  it('removeEmptyDirs removes the emptied folders of a record up to its category folder', async () => {
    shell.fs.mkdir(`${JOB_FOLDER}/Editing`, true)
    shell.fs.mkdir(`${JOB_FOLDER}/Attachments`, true)
    shell.fs.writeFile(`${LOCAL}/Sales/S1/Editing/s.pdf`, 'x')
    const { files } = await startStores()
    await files.removeEmptyDirs(files.recordFolderPath('jobs', '4711'))
    expect(shell.fs.list(LOCAL)).toEqual([`${LOCAL}/Sales`, `${LOCAL}/Sales/S1`, `${LOCAL}/Sales/S1/Editing`, `${LOCAL}/Sales/S1/Editing/s.pdf`])
  })

  it('removeEmptyDirs keeps a record folder that holds a hidden file, and its category folder', async () => {
    shell.fs.mkdir(`${JOB_FOLDER}/Editing`, true)
    shell.fs.writeFile(`${JOB_FOLDER}/.DS_Store`, 'x')
    const { files } = await startStores()
    await files.removeEmptyDirs(JOB_FOLDER)
    expect(shell.fs.list(LOCAL)).toEqual([`${LOCAL}/Valuations`, JOB_FOLDER, `${JOB_FOLDER}/.DS_Store`])
    expect(records(shell)).toEqual([])
  })

  it('removeEmptyDirs keeps Attachments while an emptied subfolder is in it, and so the record and category folders', async () => {
    const attachments = `${JOB_FOLDER}/Attachments`
    shell.fs.mkdir(`${JOB_FOLDER}/Editing`, true)
    shell.fs.mkdir(`${attachments}/photos`, true)
    const { files } = await startStores()
    await files.removeEmptyDirs(JOB_FOLDER)
    expect(shell.fs.list(LOCAL)).toEqual([`${LOCAL}/Valuations`, JOB_FOLDER, attachments, `${attachments}/photos`])
  })

  it('removeEmptyDirs leaves every folder below Attachments as it is, empty or not', async () => {
    const attachments = `${JOB_FOLDER}/Attachments`
    shell.fs.mkdir(`${attachments}/photos/2024/site`, true)
    shell.fs.mkdir(`${attachments}/empty`, true)
    shell.fs.writeFile(`${attachments}/plans/ground/a.pdf`, 'x')
    const before = shell.fs.list(JOB_FOLDER)
    const { files } = await startStores()
    await files.removeEmptyDirs(JOB_FOLDER)
    expect(shell.fs.list(JOB_FOLDER)).toEqual(before)
  })

  it('removeEmptyDirs neither follows nor removes a link inside Attachments', async () => {
    const attachments = `${JOB_FOLDER}/Attachments`
    shell.fs.mkdir(`${attachments}/linked/inner`, true)
    shell.handle('fs:read-dir', (args) =>
      shell.fs.readDir(String(args.path)).map((item) =>
        item.name === 'linked' ? { ...item, isDirectory: false, isSymlink: true } : item))
    const { files } = await startStores()
    await files.removeEmptyDirs(JOB_FOLDER)
    expect(shell.fs.list(JOB_FOLDER)).toEqual([attachments, `${attachments}/linked`, `${attachments}/linked/inner`])
  })

  it('removeEmptyDirs never removes the local folder, whatever the names make of the paths', async () => {
    shell.fs.mkdir(LOCAL, true)
    const { files } = await startStores()
    await files.removeEmptyDirs(files.recordFolderPath('', ''))
    await files.removeEmptyDirs(files.recordFolderPath('jobs', ''))
    expect(shell.fs.isDir(LOCAL)).toBe(true)
  })

  it('recordFolderPath follows the local folder setting', async () => {
    const { app, files } = await startStores()
    expect(files.recordFolderPath('templates', 'project')).toBe(`${LOCAL}/Templates/Projects`)
    app.localFileDir = '/home/tester/Documents/Elsewhere'
    expect(files.recordFolderPath('company', 'x')).toBe('/home/tester/Documents/Elsewhere/Company/Files')
  })
})

describe('reconciliation with the disk', () => {
  it('drops entries whose copy is gone, resets busy ones, saves and logs the count', async () => {
    const gone = editing('gone.docx')
    const uploading = editing('up.docx', { status: 'uploading', error: 'earlier failure' })
    const failed = entry({ status: 'error', error: 'Download failed' })
    placeCopies(shell, uploading)
    seedList(shell, [gone, uploading, failed])
    const { files } = await startStores()
    expect(await files.reconcileStoreWithDisk()).toBe(2)
    const reset = { ...uploading, status: 'ready' }
    Reflect.deleteProperty(reset, 'error')
    expect(savedList(shell)).toEqual([reset])
    expect(files.files).toEqual([reset])
    expect(files.files[0]).not.toHaveProperty('error')
    expect(records(shell)).toEqual(['INFO Reconciliation removed 2 stale file(s)'])
  })

  it('saves nothing and logs nothing when nothing is dropped, not even the resets', async () => {
    const uploading = editing('up.docx', { status: 'uploading' })
    placeCopies(shell, uploading)
    seedList(shell, [uploading])
    const { files } = await startStores()
    const saves = shell.callsOf('store:save').length
    expect(await files.reconcileStoreWithDisk()).toBe(0)
    expect(files.files[0]?.status).toBe('ready')
    expect((savedList(shell) as CheckedOutFile[])[0]?.status).toBe('uploading')
    expect(shell.callsOf('store:save').length).toBe(saves)
    expect(records(shell)).toEqual([])
  })

  it.each([
    ['downloading without a copy', true, entry({ status: 'downloading' }), false],
    ['opening with its copy', false, editing('o.docx', { status: 'opening' }), true],
    ['discarding without its copy', true, editing('d.docx', { status: 'discarding' }), false],
    ['ready with its copy', false, editing('r.docx'), true],
    ['error with its copy', false, editing('e.docx', { status: 'error', error: 'Upload failed' }), true],
    ['an unknown status without its copy', false, editing('u.docx', { status: 'archived' as CheckedOutFile['status'] }), false],
    ['a related file with its copy', false, entry({ isPrimary: false, localPath: `${JOB_FOLDER}/Attachments/a.pdf` }), true],
    ['an unavailable related attachment', true, entry({ isPrimary: false, status: 'error', error: 'File unavailable on server' }), false],
  ])('an entry %s is dropped: %s', async (_, dropped, stored, present) => {
    if (present) placeCopies(shell, stored)
    seedList(shell, [stored])
    const { files } = await startStores()
    expect(await files.reconcileStoreWithDisk()).toBe(dropped ? 1 : 0)
    expect(files.files.map((item) => item.id)).toEqual(dropped ? [] : [stored.id])
  })

  it('deletes the copy of a pending entry and drops it, and keeps it when the copy cannot go', async () => {
    const done = editing('done.docx', { status: 'pending-cleanup', mimetype: DOCX })
    const stuck = editing('stuck.docx', { status: 'pending-cleanup', mimetype: DOCX })
    placeCopies(shell, done, stuck)
    // An office lock does not hold reconciliation back.
    shell.fs.writeFile(`${JOB_EDITING}/~$ne.docx`, 'owner')
    shell.handle('fs:remove', (args) => {
      if (args.path === stuck.localPath) throw `failed to remove ${stuck.localPath}: Operation not permitted (os error 1)`
      shell.fs.remove(String(args.path), false)
      return null
    })
    seedList(shell, [done, stuck])
    const { files } = await startStores()
    expect(await files.reconcileStoreWithDisk()).toBe(1)
    expect(shell.fs.has(done.localPath)).toBe(false)
    expect(files.files).toEqual([stuck])
    expect(records(shell)).toEqual([
      `WARN Could not delete ${stuck.localPath}: failed to remove ${stuck.localPath}: Operation not permitted (os error 1)`,
      'INFO Reconciliation removed 1 stale file(s)',
    ])
  })

  it('drops one of two entries without an id whose copy is gone, and only that one', async () => {
    const gone: Record<string, unknown> = { ...editing('gone.docx') }
    const present: Record<string, unknown> = { ...editing('present.docx') }
    Reflect.deleteProperty(gone, 'id')
    Reflect.deleteProperty(present, 'id')
    placeCopies(shell, present as unknown as CheckedOutFile)
    seedList(shell, [gone, present])
    const { files } = await startStores()
    expect(await files.reconcileStoreWithDisk()).toBe(1)
    expect(files.files.map((item) => item.filename)).toEqual(['present.docx'])
    expect(savedList(shell)).toEqual(files.files)
  })

  it.each([
    ['a file of the Documents folder', `${FOLDERS.document}/thesis.docx`, true],
    ['a file of the local folder itself', `${LOCAL}/thesis.docx`, true],
    ['a file of a record folder', `${JOB_FOLDER}/thesis.docx`, true],
    ['a file below an Editing folder', `${JOB_EDITING}/drafts/thesis.docx`, true],
    ['a path that climbs out of an Editing folder', `${JOB_EDITING}/../../../../thesis.docx`, true],
    ['a checked-out file named in Attachments', `${JOB_FOLDER}/Attachments/thesis.docx`, true],
    ['a related file below Attachments', `${JOB_FOLDER}/Attachments/photos/1.jpg`, false],
  ])('leaves %s where it is when a pending entry names it, and drops the entry', async (_, path, outside) => {
    const related = path.includes('/Attachments/photos/')
    const pending = entry({ status: 'pending-cleanup', localPath: path, filename: 'thesis.docx', isPrimary: !related })
    shell.fs.writeFile(path, 'the user’s own work')
    seedList(shell, [pending])
    const { files } = await startStores()
    expect(await files.reconcileStoreWithDisk()).toBe(1)
    expect(files.files).toEqual([])
    expect(shell.fs.has(path)).toBe(outside)
    const warning = `WARN Left ${path} in place: it is not a working copy in the local folder`
    expect(records(shell)).toEqual([...(outside ? [warning] : []), 'INFO Reconciliation removed 1 stale file(s)'])
  })

  it('counts a failed existence check as a missing copy', async () => {
    const outside = editing('x.docx')
    placeCopies(shell, outside)
    refuseExistsOf(outside.localPath)
    seedList(shell, [outside])
    const { files } = await startStores()
    expect(await files.reconcileStoreWithDisk()).toBe(1)
  })

  it('counts a copy whose test fails as missing and keeps the answers of the other copies', async () => {
    const [refused, kept] = [editing('x.docx'), editing('y.docx')]
    placeCopies(shell, refused, kept)
    refuseExistsOf(refused.localPath)
    seedList(shell, [refused, kept])
    const { files } = await startStores()
    expect(await files.reconcileStoreWithDisk()).toBe(1)
    expect(files.files).toEqual([kept])
  })

  it('tests the copies of a long list in a few calls and drops exactly the entries without one', async () => {
    const statuses = ['ready', 'error', 'uploading', 'downloading', 'opening'] as const
    const stored = Array.from({ length: 4500 }, (_, index) =>
      editing(`f${index}.pdf`, { status: statuses[index % statuses.length] }),
    )
    const present = stored.filter((_, index) => index % 3 !== 0)
    placeCopies(shell, ...present)
    seedList(shell, stored)
    const { files } = await startStores()
    const calls = shell.callsOf('fs:exists').length
    expect(await files.reconcileStoreWithDisk()).toBe(stored.length - present.length)
    expect(shell.callsOf('fs:exists').length - calls).toBeLessThanOrEqual(3)
    // Busy statuses go back to ready; ready and error stay.
    const after = present.map((item) => [item.id, item.status === 'error' ? 'error' : 'ready'])
    expect(files.files.map((item) => [item.id, item.status])).toEqual(after)
    expect(savedList(shell)).toEqual(files.files)
  })

  it.each([
    ['a ready entry', 'ready'],
    ['a busy entry', 'uploading'],
  ] as const)('finds the copy gone for %s naming the copy a pending entry before it deleted', async (_, status) => {
    const pending = editing('same.docx', { status: 'pending-cleanup' })
    const later = editing('same.docx', { status })
    placeCopies(shell, pending)
    seedList(shell, [pending, later])
    const { files } = await startStores()
    expect(await files.reconcileStoreWithDisk()).toBe(2)
    expect([files.files, shell.fs.has(pending.localPath)]).toEqual([[], false])
  })

  it('spares a download of this run that has not written its copy yet', async () => {
    seedList(shell, [entry({ status: 'downloading' })])
    const { files } = await startStores()
    expect(await files.reconcileStoreWithDisk()).toBe(1)
    const running = entry({ status: 'downloading' })
    files.appendEntries(running)
    expect(await files.reconcileStoreWithDisk()).toBe(0)
    expect(files.files).toEqual([running])
  })

  it('takes a dropped entry out of its watcher, which ends with its last entry', async () => {
    installDebouncedWatch(shell)
    const open = editing('open.docx', { mimetype: DOCX })
    placeCopies(shell, open)
    shell.fs.writeFile(`${JOB_EDITING}/.~lock.open.docx#`, 'lock')
    seedList(shell, [open])
    const { files } = await startStores()
    await files.startLockWatchers()
    expect([files.isLocked(open.id), shell.fs.activeWatches]).toEqual([true, 1])

    shell.fs.delete(open.localPath)
    expect(await files.reconcileStoreWithDisk()).toBe(1)
    expect([files.isLocked(open.id), shell.fs.activeWatches]).toEqual([false, 0])
  })
})
