// @vitest-environment node
// Without a DOM the upload's form encoder and the stand-in's multipart parser are the runtime's own.
// The edit road against stand-in web services: an edit request checks a copy out, Send back
// uploads it to the server it came from, Discard and Discard all release it, and the start-up
// clean-up ends old check-outs.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { EditRequest } from '../src/services/deepLinks'
import { confirmDiscard, confirmDiscardAll, confirmReturn } from '../src/stores/files'
import { useNotificationsStore } from '../src/stores/notifications'
import { installFakeShell, type FakeRequest, type FakeShell } from './support/fakeShell'
import type { CheckedOutFile } from '../src/services/files/types'
import { installArchiveCommand, installSmallDisk, withArchives } from './support/fakeFiles'
import { DOCX, editing, entry, JOB_EDITING, JOB_FOLDER, LOCAL, placeCopies, records, savedList, seedList, startStores } from './support/filesFixtures'
import { webService, type WebService } from './support/webService'

const KEY = 'tk_live_5f1c9a7e2b'
const HOST_A = '127.0.0.1:8001'
const HOST_B = '127.0.0.1:8002'
const PDF = 'application/pdf'

let shell: FakeShell
let serverA: WebService
let serverB: WebService

/** Two stand-in services, told apart by the request's host. */
function twoServers() {
  serverA = webService(KEY)
  serverB = webService(KEY)
  const a = withArchives(serverA.server, KEY).server
  const b = withArchives(serverB.server, KEY).server
  return (request: FakeRequest) => (new URL(request.url).host === HOST_B ? b(request) : a(request))
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(new Date('2025-02-10T12:00:00.000Z'))
  vi.stubGlobal('window', globalThis)
  shell = installFakeShell()
  installArchiveCommand(shell)
  shell.http.server = twoServers()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

/** Lets timers run until `work` settles (opening waits for a lock file or a settle time). */
async function finish<T>(work: Promise<T>): Promise<T> {
  let settled = false
  work.then(
    () => (settled = true),
    () => (settled = true),
  )
  while (!settled) await vi.advanceTimersByTimeAsync(100)
  return work
}

async function withKey(seeded: unknown[] = [], settings: Record<string, unknown> = {}) {
  seedList(shell, seeded)
  shell.stores.seed('settings.json', { serverMode: 'custom', customApiHost: HOST_A, ...settings })
  const stores = await startStores()
  await stores.app.setAuthToken(KEY)
  return { ...stores, notifications: useNotificationsStore() }
}

function request(fields: Partial<EditRequest> = {}): EditRequest {
  return { host: HOST_A, coll: 'jobs', ref: '4711', id: 'att-1', mode: 'attachment', ...fields }
}

function attachment(service: WebService, id: string, name: string | undefined, type: string, body = `bytes of ${id}`) {
  const headers: [string, string][] = [['content-type', type]]
  if (name !== undefined) headers.push(['content-disposition', `attachment; filename="${name}"`])
  service.attachments.set(id, { body, headers })
}

const gets = (shellRequests: FakeRequest[], host: string) =>
  shellRequests.filter((r) => r.method === 'GET' && new URL(r.url).host === host && r.url.endsWith('/edit'))

const notices = () => useNotificationsStore().queue.map((item) => `${item.color}: ${item.text}`)
const dialogs = () => shell.dialogs.shown.map((dialog) => dialog.message)

describe('handleEditRequest', () => {
  it('refuses a request without an API key and changes nothing', async () => {
    seedList(shell, [])
    const { app, files } = await startStores()
    shell.dialogs.answer()
    await files.handleEditRequest(request({ host: HOST_B }))
    expect(dialogs()).toEqual(['No API key set. Please configure your API key in Settings.'])
    expect([app.apiHost, files.files.length, shell.http.requests.length]).toEqual(['app.tolva.io', 0, 0])
  })

  it('adopts the host, downloads into the record folder, records, fetches the related files and opens', async () => {
    const { app, files } = await withKey([], { customApiHost: HOST_B })
    attachment(serverA, 'att-1', 'Report.docx', DOCX, 'the report')
    await finish(files.handleEditRequest(request({ mode: 'report', address: '1 Main St' })))

    const path = `${JOB_EDITING}/Report.docx`
    expect(app.apiHost).toBe(HOST_A)
    expect(shell.fs.readText(path)).toBe('the report')
    expect(files.files).toEqual([
      expect.objectContaining({
        attachmentId: 'att-1',
        localPath: path,
        filename: 'Report.docx',
        mimetype: DOCX,
        srcCollection: 'jobs',
        srcRef: '4711',
        srcHost: HOST_A,
        address: '1 Main St',
        mode: 'report',
        isPrimary: true,
        checkedOutAt: '2025-02-10T12:00:00.000Z',
        status: 'ready',
      }),
    ])
    expect(savedList(shell)).toEqual(files.files)
    expect(shell.opener.opened).toEqual([`path:${path}`])
    expect(shell.http.requests.map((r) => r.url)).toContain(`http://${HOST_A}/api/attachment/helper-zip/jobs/4711`)
    expect(records(shell)).toContain('INFO Edit request received: jobs/4711 (att-1)')
    expect(records(shell)).toContain('INFO Downloaded: Report.docx')
  })

  it('re-opens a copy that is there, without a download', async () => {
    const copy = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF })
    placeCopies(shell, copy)
    const { files } = await withKey([copy])
    await finish(files.handleEditRequest(request()))
    expect(gets(shell.http.requests, HOST_A)).toEqual([])
    expect(shell.opener.opened).toEqual([`path:${copy.localPath}`])
    expect(records(shell)).toContain('DEBUG File already checked out, re-opening: Plan.pdf')
  })

  it('downloads once when a second request for the attachment comes while the first downloads', async () => {
    const { files } = await withKey()
    attachment(serverA, 'att-1', 'Plan.pdf', PDF)
    const release = shell.hold('http:fetch-send')
    const first = files.handleEditRequest(request())
    const second = files.handleEditRequest(request())
    await vi.advanceTimersByTimeAsync(0)
    release()
    await finish(Promise.all([first, second]))
    expect(files.files).toHaveLength(1)
    expect(gets(shell.http.requests, HOST_A)).toHaveLength(1)
    expect(records(shell)).toContain('DEBUG Download already in progress for att-1, ignoring duplicate request')
  })

  it('keeps two copies of one name apart when both are written at the same moment', async () => {
    const { files } = await withKey()
    attachment(serverA, 'att-1', undefined, PDF, 'first')
    attachment(serverA, 'att-2', undefined, PDF, 'second')
    const release = shell.hold('fs:write-file')
    const both = Promise.all([files.handleEditRequest(request({ id: 'att-1' })), files.handleEditRequest(request({ id: 'att-2' }))])
    await vi.advanceTimersByTimeAsync(0)
    release()
    await finish(both)
    const copies = files.files.map((item) => [item.filename, shell.fs.readText(item.localPath)])
    expect(copies).toEqual([
      ['download', 'first'],
      ['download (1)', 'second'],
    ])
  })

  it.each([
    ['a 404', () => serverA.failNext('/api/attachment/att-1/edit', { status: 404 }), request(), 'File not found on server'],
    ['a host off the allow-list', () => undefined, request({ host: 'evil.example.com' }), 'Host not allowed: evil.example.com'],
  ])('leaves an error entry after %s', async (_, prepare, edit, text) => {
    const { files } = await withKey()
    attachment(serverA, 'att-1', 'Plan.pdf', PDF)
    prepare()
    shell.dialogs.answer()
    await finish(files.handleEditRequest(edit))
    expect(files.files.map((item) => [item.status, item.error, item.localPath])).toEqual([['error', text, '']])
    expect(savedList(shell)).toEqual(files.files)
    expect(dialogs()).toEqual([text])
    expect(records(shell)).toContain(`ERROR Download failed for att-1: ${text}`)
  })

  it('reports a write that fails on a full disk once, leaves nothing behind, and lets a later link try again', async () => {
    const { files } = await withKey()
    attachment(serverA, 'att-1', 'Big.pdf', PDF, 'x'.repeat(4096))
    installSmallDisk(shell, LOCAL, 1000)
    shell.dialogs.answer()
    await finish(files.handleEditRequest(request()))
    const text = `failed to write file ${JOB_EDITING}/Big.pdf: No space left on device (os error 28)`
    expect(files.files.map((item) => [item.status, item.error, item.localPath])).toEqual([['error', text, '']])
    expect(savedList(shell)).toEqual(files.files)
    expect(shell.fs.list(JOB_EDITING)).toEqual([])
    expect(shell.callsOf('fs:write-file')).toHaveLength(1)
    expect(dialogs()).toEqual([text])
    expect(records(shell)).toContain(`ERROR Download failed for att-1: ${text}`)

    installSmallDisk(shell, LOCAL, 1 << 20)
    await finish(files.handleEditRequest(request()))
    expect(files.files.map((item) => [item.status, item.filename])).toEqual([['ready', 'Big.pdf']])
  })

  it('leaves a copy that could not be opened ready, and tells the user why', async () => {
    const { files } = await withKey()
    attachment(serverA, 'att-1', 'Plan.pdf', PDF)
    shell.refuse('opener:open-path', 'No application is registered for application/pdf')
    await finish(files.handleEditRequest(request()))
    const text = 'Error while opening Plan.pdf: No application is registered for application/pdf'
    expect(files.files.map((item) => item.status)).toEqual(['ready'])
    expect(notices()).toEqual([`warning: ${text}`])
    expect(records(shell)).toContain(`WARN ${text}`)
    expect(dialogs()).toEqual([])
  })

  it('replaces an entry whose copy was deleted by hand: the new one comes last, downloaded again under the old name', async () => {
    const gone = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF })
    const other = editing('Other.pdf', { attachmentId: 'att-9', mimetype: PDF })
    placeCopies(shell, other)
    const { files } = await withKey([gone, other])
    attachment(serverA, 'att-1', 'Plan.pdf', PDF, 'fresh')
    await finish(files.handleEditRequest(request()))
    const [kept, fresh] = files.files
    expect(files.files).toHaveLength(2)
    expect(kept).toEqual(other)
    expect(fresh).toMatchObject({ attachmentId: 'att-1', filename: 'Plan.pdf', localPath: gone.localPath, status: 'ready' })
    expect(fresh?.id).not.toBe(gone.id)
    expect(shell.fs.readText(gone.localPath)).toBe('fresh')
    expect(savedList(shell)).toEqual(files.files)
  })

  it('has saved the list without the replaced entry even when its folder then cannot be made', async () => {
    const gone = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF })
    const other = editing('Other.pdf', { attachmentId: 'att-9', mimetype: PDF })
    placeCopies(shell, other)
    const { files } = await withKey([gone, other])
    const refused = `failed to create folder ${JOB_EDITING}: Permission denied (os error 13)`
    shell.refuse('fs:mkdir', refused)
    await expect(files.handleEditRequest(request())).rejects.toBe(refused)
    expect(savedList(shell)).toEqual([other])
    expect(files.files).toEqual([other])
  })

  it('takes the new entry out again when recording it cannot be saved', async () => {
    const { files } = await withKey()
    attachment(serverA, 'att-1', 'Plan.pdf', PDF)
    shell.refuse('store:save', 'failed to save store files.json: No space left on device (os error 28)')
    await expect(files.handleEditRequest(request())).rejects.toBe(
      'failed to save store files.json: No space left on device (os error 28)',
    )
    expect(files.files).toEqual([])
    shell.allow('store:save')
    await finish(files.handleEditRequest(request()))
    expect(files.files.map((item) => item.status)).toEqual(['ready'])
  })
})

describe('sendBack', () => {
  it('uploads the copy to its own server, unlocks it there and removes the record’s files', async () => {
    const copy = editing('Report.docx', { attachmentId: 'att-1', mimetype: DOCX, srcHost: HOST_A })
    const related = entry({ isPrimary: false, attachmentId: '', localPath: `${JOB_FOLDER}/Attachments/a.pdf`, filename: 'a.pdf' })
    placeCopies(shell, copy, related)
    shell.fs.writeFile(copy.localPath, 'edited text')
    serverA.attachments.set('att-1', { body: 'old' })
    // A later link switched the server setting to another server.
    const { files } = await withKey([copy, related], { customApiHost: HOST_B })
    serverB.attachments.set('att-1', { body: 'someone else’s file' })

    await finish(files.sendBack(copy.id))

    expect(serverA.uploads.map((u) => [u.attachmentId, u.parts, u.fileName, u.fileType])).toEqual([
      ['att-1', ['file'], 'Report.docx', DOCX],
    ])
    expect(new TextDecoder().decode(serverA.uploads[0]?.bytes)).toBe('edited text')
    expect(serverA.unlocked).toEqual(['att-1'])
    expect([serverB.uploads, serverB.unlocked]).toEqual([[], []])
    expect(files.files).toEqual([])
    expect(savedList(shell)).toEqual([])
    expect(shell.fs.has(JOB_FOLDER)).toBe(false)
    expect(shell.fs.isDir(LOCAL)).toBe(true)
    expect(notices()).toEqual(['success: File uploaded and unlocked'])
    expect(records(shell)).toEqual(expect.arrayContaining(['INFO Uploading: Report.docx', 'INFO Uploaded and unlocked: Report.docx']))
  })

  it('uses the current server for an entry without a server of its own', async () => {
    const copy = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF, srcHost: undefined })
    Reflect.deleteProperty(copy, 'srcHost')
    placeCopies(shell, copy)
    serverB.attachments.set('att-1', { body: 'old' })
    const { files } = await withKey([copy], { customApiHost: HOST_B })
    await finish(files.sendBack(copy.id))
    expect([serverB.uploads.length, serverB.unlocked]).toEqual([1, ['att-1']])
  })

  it('keeps the copy with the error when the upload is refused, and sends no unlock', async () => {
    const copy = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF, srcHost: HOST_A })
    placeCopies(shell, copy)
    serverA.attachments.set('att-1', { body: 'old' })
    const { files } = await withKey([copy])
    serverA.failNext('/api/attachment/att-1/replace', { status: 401 })
    shell.dialogs.answer()
    await finish(files.sendBack(copy.id))
    const text = 'Authentication failed — check your API key'
    expect(files.files.map((item) => [item.status, item.error])).toEqual([['error', text]])
    expect(savedList(shell)).toEqual(files.files)
    expect(serverA.unlocked).toEqual([])
    expect(shell.fs.has(copy.localPath)).toBe(true)
    expect(dialogs()).toEqual([text])
    expect(records(shell)).toContain(`ERROR Upload failed for Plan.pdf: ${text}`)
  })

  it('keeps the copy when the unlock fails after the upload', async () => {
    const copy = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF, srcHost: HOST_A })
    placeCopies(shell, copy)
    serverA.attachments.set('att-1', { body: 'old' })
    const { files } = await withKey([copy])
    serverA.failNext('/api/attachment/att-1/helperunlock', { status: 404 })
    shell.dialogs.answer()
    await finish(files.sendBack(copy.id))
    expect(serverA.uploads).toHaveLength(1)
    expect(files.files.map((item) => [item.status, item.error])).toEqual([['error', 'File not found on server']])
    expect(shell.fs.has(copy.localPath)).toBe(true)
  })

  it('leaves a document held open pending, and the poll deletes it once closed', async () => {
    const copy = editing('Report.docx', { attachmentId: 'att-1', mimetype: DOCX, srcHost: HOST_A })
    placeCopies(shell, copy)
    shell.fs.writeFile(`${JOB_EDITING}/.~lock.Report.docx#`, 'lock')
    serverA.attachments.set('att-1', { body: 'old' })
    const { files } = await withKey([copy])
    await finish(files.sendBack(copy.id))
    expect(files.files.map((item) => item.status)).toEqual(['pending-cleanup'])
    expect(savedList(shell)).toEqual(files.files)
    expect(notices()).toEqual(['warning: Changes uploaded. Close the file to finish cleanup.'])
    shell.fs.delete(`${JOB_EDITING}/.~lock.Report.docx#`)
    await vi.advanceTimersByTimeAsync(3000)
    expect(files.files).toEqual([])
  })

  it('uploads nothing when the copy cannot be read, and keeps it with the error', async () => {
    const copy = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF, srcHost: HOST_A })
    placeCopies(shell, copy)
    serverA.attachments.set('att-1', { body: 'old' })
    const { files } = await withKey([copy])
    const text = `failed to open file ${copy.localPath}: Permission denied (os error 13)`
    shell.refuse('fs:read-file', text)
    shell.dialogs.answer()
    await finish(files.sendBack(copy.id))
    expect([serverA.uploads, serverA.unlocked, serverB.uploads]).toEqual([[], [], []])
    expect(files.files.map((item) => [item.status, item.error])).toEqual([['error', text]])
    expect(savedList(shell)).toEqual(files.files)
    expect(shell.fs.has(copy.localPath)).toBe(true)
    expect(dialogs()).toEqual([text])
    expect(records(shell)).toContain(`ERROR Upload failed for Plan.pdf: ${text}`)
  })

  it('does nothing for an entry without a copy', async () => {
    const failed = entry({ status: 'error', error: 'File not found on server' })
    const { files } = await withKey([failed])
    await finish(files.sendBack(failed.id))
    expect([shell.http.requests.length, files.files]).toEqual([0, [failed]])
  })
})

describe('discard and discard all', () => {
  it('unlocks on the entry’s server and deletes the copy', async () => {
    const copy = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF, srcHost: HOST_A })
    placeCopies(shell, copy)
    serverA.attachments.set('att-1', { body: 'old' })
    const { files } = await withKey([copy], { customApiHost: HOST_B })
    await finish(files.discard(copy.id))
    expect([serverA.unlocked, serverB.unlocked, serverA.uploads]).toEqual([['att-1'], [], []])
    expect(files.files).toEqual([])
    expect(shell.fs.has(JOB_FOLDER)).toBe(false)
    expect(notices()).toEqual(['success: File discarded'])
    expect(records(shell)).toContain('INFO Discarded: Plan.pdf')
  })

  it('asks to close a document held open, after the unlock, and keeps its status', async () => {
    const copy = editing('Report.docx', { attachmentId: 'att-1', mimetype: DOCX, srcHost: HOST_A })
    placeCopies(shell, copy)
    shell.fs.writeFile(`${JOB_EDITING}/~$Report.docx`, 'lock')
    serverA.attachments.set('att-1', { body: 'old' })
    const { files } = await withKey([copy])
    shell.dialogs.answer()
    await finish(files.discard(copy.id))
    expect(serverA.unlocked).toEqual(['att-1'])
    expect(dialogs()).toEqual(['Close the file first, then try discarding again.'])
    expect(files.files.map((item) => item.status)).toEqual(['ready'])
    expect(shell.fs.has(copy.localPath)).toBe(true)
  })

  it('leaves a copy that cannot be deleted pending after the unlock, and the poll deletes it once it can', async () => {
    const copy = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF, srcHost: HOST_A })
    placeCopies(shell, copy)
    serverA.attachments.set('att-1', { body: 'old' })
    const { files } = await withKey([copy])
    const refused = `failed to remove ${copy.localPath}: Operation not permitted (os error 1)`
    shell.refuse('fs:remove', refused)
    await finish(files.discard(copy.id))
    expect(serverA.unlocked).toEqual(['att-1'])
    expect(files.files.map((item) => item.status)).toEqual(['pending-cleanup'])
    expect(savedList(shell)).toEqual(files.files)
    expect(notices()).toEqual(['warning: File unlocked. Close the file to finish cleanup.'])
    expect(records(shell)).toContain(`WARN Could not delete ${copy.localPath}: ${refused}`)

    await vi.advanceTimersByTimeAsync(3000)
    expect(files.files.map((item) => item.status)).toEqual(['pending-cleanup'])
    expect(records(shell)).toContain(`DEBUG Polling: file still locked ${copy.localPath}`)
    shell.allow('fs:remove')
    await vi.advanceTimersByTimeAsync(3000)
    expect(files.files).toEqual([])
    expect(savedList(shell)).toEqual([])
    expect(shell.fs.has(copy.localPath)).toBe(false)
    expect(notices()).toContain('success: Plan.pdf cleaned up')
    expect(serverA.unlocked).toEqual(['att-1'])
  })

  it('discards a whole record, leaving the open document pending', async () => {
    const open = editing('Report.docx', { attachmentId: 'att-1', mimetype: DOCX, srcHost: HOST_A })
    const related = [1, 2].map((n) =>
      entry({ isPrimary: false, attachmentId: '', localPath: `${JOB_FOLDER}/Attachments/${n}.pdf`, filename: `${n}.pdf` }),
    )
    placeCopies(shell, open, ...related)
    shell.fs.writeFile(`${JOB_EDITING}/.~lock.Report.docx#`, 'lock')
    serverA.attachments.set('att-1', { body: 'old' })
    const { files } = await withKey([open, ...related], { customApiHost: HOST_B })
    await finish(files.discardGroup('Valuations/4711'))
    expect([serverA.unlocked, serverB.unlocked]).toEqual([['att-1'], []])
    expect(files.files.map((item) => [item.filename, item.status])).toEqual([['Report.docx', 'pending-cleanup']])
    expect(savedList(shell)).toEqual(files.files)
    expect(notices()).toEqual(['warning: 1 file(s) still open. Close them to finish cleanup.'])
  })

  it('discards a record with nothing open and removes its folders', async () => {
    const copy = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF, srcHost: HOST_A })
    placeCopies(shell, copy)
    const { files } = await withKey([copy])
    await finish(files.discardGroup('Valuations/4711'))
    expect(files.files).toEqual([])
    expect(shell.fs.has(JOB_FOLDER)).toBe(false)
    expect(notices()).toEqual(['success: All files discarded'])
  })
})

describe('cleanupOldFiles', () => {
  const MINUTE = 60_000
  const DAY = 86_400_000
  /** Six days before the cases' "now". */
  const T0 = Date.parse('2025-02-04T12:00:00.000Z')

  /** Writes the file as if at `at` on the disk's clock. */
  function writeAt(path: string, content: string, at: number): void {
    shell.fs.now = () => at
    shell.fs.writeFile(path, content)
    shell.fs.now = () => Date.now()
  }

  /** Puts the entries' copies on the disk as their downloads wrote them, at check-out. */
  function placeAsDownloaded(...entries: CheckedOutFile[]): void {
    for (const item of entries) {
      const at = Date.parse(item.checkedOutAt)
      writeAt(item.localPath, 'copy', Number.isNaN(at) ? Date.now() : at)
    }
  }

  it('ends check-outs strictly older than the threshold on their own server, saving once', async () => {
    const limit = 5 * 86_400_000
    const now = Date.now()
    const atLimit = editing('keep.pdf', { attachmentId: 'att-1', checkedOutAt: new Date(now - limit).toISOString() })
    const older = editing('old.pdf', {
      attachmentId: 'att-2',
      srcHost: HOST_A,
      checkedOutAt: new Date(now - limit - 1).toISOString(),
    })
    const unreadable = editing('odd.pdf', { attachmentId: 'att-3', checkedOutAt: 'yesterday' })
    placeAsDownloaded(atLimit, older, unreadable)
    serverA.attachments.set('att-2', { body: 'old' })
    const { files } = await withKey([atLimit, older, unreadable], { customApiHost: HOST_B })
    const savesBefore = shell.callsOf('store:save').length
    await finish(files.cleanupOldFiles(5))
    expect([serverA.unlocked, serverB.unlocked, serverA.uploads]).toEqual([['att-2'], [], []])
    expect(files.files.map((item) => item.filename)).toEqual(['keep.pdf', 'odd.pdf'])
    expect(shell.fs.has(older.localPath)).toBe(false)
    expect(shell.callsOf('store:save').length - savesBefore).toBe(1)
    expect(records(shell)).toContain('INFO Cleaning up 1 stale file(s)')
  })

  const noted = { writtenSize: 4, writtenMtime: T0 }
  it.each([
    ['an untouched copy with its note goes', {}, noted, [[0, 'copy']], false],
    ['a copy edited since its download stays', {}, noted, [[0, 'copy'], [2 * MINUTE, 'edited']], true],
    ['a copy saved again with the same size stays', {}, noted, [[0, 'copy'], [60 * MINUTE, 'COPY']], true],
    ['a copy of an older list written within minutes of its check-out goes', {}, {}, [[MINUTE, 'copy']], false],
    ['a copy of an older list written well after its check-out stays', {}, {}, [[10 * MINUTE, 'copy']], true],
    ['a pending copy goes, whatever was written to it', { status: 'pending-cleanup' }, {}, [[60 * MINUTE, 'edited']], false],
    [
      'a related file goes, whatever was written to it',
      { isPrimary: false, attachmentId: '', localPath: `${JOB_FOLDER}/Attachments/site.jpg`, filename: 'site.jpg' },
      {},
      [[60 * MINUTE, 'edited']],
      false,
    ],
  ] as const)('%s', async (_, fields, note, writes, kept) => {
    const stale = editing('Plan.pdf', {
      attachmentId: 'att-1',
      mimetype: PDF,
      srcHost: HOST_A,
      checkedOutAt: new Date(T0).toISOString(),
      ...note,
      ...fields,
    })
    for (const [after, content] of writes) writeAt(stale.localPath, content, T0 + after)
    serverA.attachments.set('att-1', { body: 'old' })
    const { files } = await withKey([stale])
    await finish(files.cleanupOldFiles(5))
    const keptText = `WARN Kept ${stale.filename}: it has changes that were not sent back`
    if (kept) {
      expect(files.files).toEqual([stale])
      expect(shell.fs.readText(stale.localPath)).toBe(writes.at(-1)?.[1])
      expect(serverA.unlocked).toEqual([])
      expect(records(shell)).toContain(keptText)
      expect(records(shell).some((line) => line.includes('Cleaning up'))).toBe(false)
    } else {
      expect(files.files).toEqual([])
      expect(shell.fs.has(stale.localPath)).toBe(false)
      expect(serverA.unlocked).toEqual(stale.isPrimary ? ['att-1'] : [])
      expect(records(shell)).not.toContain(keptText)
      expect(records(shell)).toContain('INFO Cleaning up 1 stale file(s)')
    }
  })

  it('keeps a copy whose status cannot be read', async () => {
    const stale = editing('Plan.pdf', { attachmentId: 'att-1', mimetype: PDF, checkedOutAt: new Date(T0).toISOString(), ...noted })
    placeAsDownloaded(stale)
    const { files } = await withKey([stale])
    shell.refuse('fs:open', `failed to open file ${stale.localPath}: Permission denied (os error 13)`)
    await finish(files.cleanupOldFiles(5))
    expect(files.files).toEqual([stale])
    expect(shell.fs.has(stale.localPath)).toBe(true)
    expect(records(shell)).toContain('WARN Kept Plan.pdf: it has changes that were not sent back')
  })

  it('notes each copy right after its download, so that an edit minutes later keeps it', async () => {
    vi.setSystemTime(T0)
    const { files } = await withKey()
    attachment(serverA, 'att-1', 'Edited.pdf', PDF, 'first')
    attachment(serverA, 'att-2', 'Untouched.pdf', PDF, 'second')
    await finish(files.handleEditRequest(request({ id: 'att-1' })))
    await finish(files.handleEditRequest(request({ id: 'att-2' })))
    const [edited, untouched] = files.files
    const written = shell.fs.stat(edited?.localPath ?? '') as { size: number; mtime: number }
    expect(edited).toMatchObject({ writtenSize: 5, writtenMtime: written.mtime })
    expect(untouched).toMatchObject({ writtenSize: 6 })
    expect(savedList(shell)).toEqual(files.files)

    vi.setSystemTime(T0 + 2 * MINUTE)
    shell.fs.writeFile(edited?.localPath ?? '', 'first, edited')
    vi.setSystemTime(T0 + 6 * DAY)
    await finish(files.cleanupOldFiles(5))
    expect(files.files.map((item) => item.filename)).toEqual(['Edited.pdf'])
    expect(serverA.unlocked).toEqual(['att-2'])
    expect(shell.fs.readText(edited?.localPath ?? '')).toBe('first, edited')
    expect(records(shell)).toContain('WARN Kept Edited.pdf: it has changes that were not sent back')
  })
})

describe('the confirmations', () => {
  it.each([
    ['confirmReturn', () => confirmReturn('Plan.pdf'), 'Confirm return', 'info', 'Send "Plan.pdf" back to Tolva? This will upload your changes and unlock the file.'],
    ['confirmDiscard', () => confirmDiscard('Plan.pdf'), 'Confirm discard', 'warning', 'Discard "Plan.pdf"? The local copy will be deleted and the file unlocked in Tolva.'],
    ['confirmDiscardAll', () => confirmDiscardAll('Valuations 4711'), 'Confirm discard all', 'warning', 'Discard all files for Valuations 4711? Local copies will be deleted and locked files unlocked.'],
  ])('%s asks Yes or No and answers true only for Yes', async (_, ask, title, kind, message) => {
    shell.dialogs.answer('Yes')
    shell.dialogs.answer('No')
    expect([await ask(), await ask()]).toEqual([true, false])
    expect(shell.dialogs.shown[0]).toEqual({ message, title, kind, buttons: ['Yes', 'No'] })
    expect(shell.windows.requests.slice(0, 3)).toEqual(['unminimize', 'show', 'set-focus'])
    expect(shell.http.requests).toEqual([])
  })
})
