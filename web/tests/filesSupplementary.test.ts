// Related attachments: the archive fetched through the native command into `Attachments`, the
// manifest of unavailable attachments, and the removal once the record has no checked-out file.
import { flushPromises } from '@vue/test-utils'
import { beforeEach, describe, expect, it } from 'vitest'
import { parseManifest } from '../src/services/files/manifest'
import type { CheckedOutFile } from '../src/services/files/types'
import { installFakeShell, type FakeShell } from './support/fakeShell'
import { fakeArchive, installArchiveCommand, withArchives, type ArchiveService } from './support/fakeFiles'
import { editing, JOB_FOLDER, LOCAL, placeCopies, records, savedList, seedList, startStores } from './support/filesFixtures'
import { webService } from './support/webService'

const KEY = 'key-1'
const HOST = 'app.tolva.io'
const JOB = { coll: 'jobs', ref: '4711', mode: 'attachment' }
const ATTACHMENTS = `${JOB_FOLDER}/Attachments`
const bytes = (text: string) => new TextEncoder().encode(text)

let shell: FakeShell
let service: ArchiveService

beforeEach(() => {
  shell = installFakeShell()
  installArchiveCommand(shell)
  service = withArchives(webService(KEY).server, KEY)
  shell.http.server = service.server
})

/** The stores with one checked-out copy of job 4711. */
async function withCheckedOutJob() {
  const primary = editing('Report.docx')
  placeCopies(shell, primary)
  seedList(shell, [primary])
  const { files } = await startStores()
  return { files, primary }
}

function related(files: { files: readonly CheckedOutFile[] }) {
  return files.files.filter((item) => !item.isPrimary)
}

describe('the missing-attachments manifest', () => {
  it.each([
    ['LF lines', 'a.pdf\t1\tempty-content\nb.pdf\t2\n', [['a.pdf', '1', 'empty-content'], ['b.pdf', '2', 'file-not-found']]],
    ['CR LF lines', 'a.pdf\t1\tempty-content\r\nb.pdf\t2\r\n', [['a.pdf', '1', 'empty-content'], ['b.pdf', '2', 'file-not-found']]],
    ['a byte-order mark', '\uFEFFa.pdf\t1', [['a.pdf', '1', 'file-not-found']]],
    ['comments and blank lines', '# header\n\n   \n  # indented\nc.pdf', [['c.pdf', '', 'file-not-found']]],
    ['blanks and TABs around a line', '  \td.pdf\t4\tempty-content\t \n', [['d.pdf', '4', 'empty-content']]],
    ['an unknown reason and further fields', 'e.pdf\t5\tvirus\textra', [['e.pdf', '5', 'file-not-found']]],
    ['a path with a folder', 'sub/f.pdf\t6', [['sub/f.pdf', '6', 'file-not-found']]],
  ])('reads %s', (_, text, lines) => {
    expect(parseManifest(bytes(text)).map((line) => [line.path, line.attachmentId, line.reason])).toEqual(lines)
  })

  it('reads bytes that are not UTF-8 as U+FFFD', () => {
    expect(parseManifest(Uint8Array.from([0x70, 0xff, 0x2e, 0x70, 0x64, 0x66, 0x09, 0x39]))).toEqual([
      { path: 'p\uFFFD.pdf', attachmentId: '9', reason: 'file-not-found' },
    ])
  })
})

describe('downloadSupplementary', () => {
  it('records the extracted files, then the unavailable ones, and deletes the manifest', async () => {
    const { files, primary } = await withCheckedOutJob()
    service.archives.set('jobs/4711', {
      status: 200,
      body: fakeArchive([
        { name: 'report.pdf', content: 'R' },
        { name: 'photos/', content: '' },
        { name: 'photos/1.jpg', content: 'J' },
        { name: '_missing.txt', content: '# unavailable\nplan.pdf\t123\tempty-content\nnotes.docx\t124\n' },
        { name: '../../escape.txt', content: 'E' },
      ]),
    })
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)

    const request = shell.http.requests.at(-1)
    expect(request?.url).toBe('https://app.tolva.io/api/attachment/helper-zip/jobs/4711')
    expect(request?.headers[0]).toEqual(['Authorization', `Bearer ${KEY}`])
    const added = related(files)
    expect(added.map((item) => [item.filename, item.localPath, item.attachmentId, item.status, item.error])).toEqual([
      ['report.pdf', `${ATTACHMENTS}/report.pdf`, '', 'ready', undefined],
      ['photos/1.jpg', `${ATTACHMENTS}/photos/1.jpg`, '', 'ready', undefined],
      ['escape.txt', `${ATTACHMENTS}/escape.txt`, '', 'ready', undefined],
      ['plan.pdf', '', '123', 'error', 'File on server is empty'],
      ['notes.docx', '', '124', 'error', 'File unavailable on server'],
    ])
    for (const item of added) {
      expect(item).toMatchObject({ srcCollection: 'jobs', srcRef: '4711', mode: 'attachment', mimetype: '', isPrimary: false })
      expect(item).not.toHaveProperty('srcHost')
      expect(item).not.toHaveProperty('address')
      expect(item.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    }
    expect(new Set(added.map((item) => item.checkedOutAt)).size).toBe(1)
    expect(added[0]?.checkedOutAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(files.files[0]).toEqual(primary)
    expect(savedList(shell)).toEqual(files.files)
    expect(shell.fs.list(ATTACHMENTS)).toEqual([
      `${ATTACHMENTS}/escape.txt`,
      `${ATTACHMENTS}/photos`,
      `${ATTACHMENTS}/photos/1.jpg`,
      `${ATTACHMENTS}/report.pdf`,
    ])
    expect(shell.fs.readText(`${ATTACHMENTS}/photos/1.jpg`)).toBe('J')
    const log = records(shell)
    expect(log[0]).toMatch(/^DEBUG Supplementary: downloaded and extracted 4 files in \d+ms$/)
    expect(log.slice(1)).toEqual(['WARN Supplementary: 2 attachment(s) unavailable on server for jobs/4711'])
  })

  it('records nothing on an empty answer, and the next checkout fetches again', async () => {
    const { files } = await withCheckedOutJob()
    const saves = shell.callsOf('store:save').length
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    expect(records(shell)).toEqual([expect.stringMatching(/^DEBUG Supplementary: downloaded and extracted 0 files in \d+ms$/)])
    expect([related(files), shell.callsOf('store:save').length, shell.fs.has(ATTACHMENTS)]).toEqual([[], saves, false])

    service.archives.set('jobs/4711', { status: 200, body: fakeArchive([{ name: 'a.pdf', content: 'A' }]) })
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    expect(service.requested).toEqual(['jobs/4711', 'jobs/4711'])
    expect(records(shell)[1]).toMatch(/^DEBUG Supplementary: downloaded and extracted 1 files in \d+ms$/)
    expect(related(files).map((item) => item.filename)).toEqual(['a.pdf'])
  })

  it('for an archive of comment lines only deletes the manifest, records nothing and saves', async () => {
    const { files } = await withCheckedOutJob()
    service.archives.set('jobs/4711', { status: 200, body: fakeArchive([{ name: '_missing.txt', content: '# none\n' }]) })
    const saves = shell.callsOf('store:save').length
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    expect([related(files), shell.fs.list(ATTACHMENTS)]).toEqual([[], []])
    expect(shell.callsOf('store:save').length).toBe(saves + 1)
  })

  it('lists a manifest inside a subfolder as an ordinary file', async () => {
    const { files } = await withCheckedOutJob()
    service.archives.set('jobs/4711', { status: 200, body: fakeArchive([{ name: 'docs/_missing.txt', content: 'x.pdf\t1' }]) })
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    expect(related(files).map((item) => [item.filename, item.status])).toEqual([['docs/_missing.txt', 'ready']])
  })

  it('keeps the parsed lines when the manifest cannot be deleted, and reads none when it cannot be read', async () => {
    const { files } = await withCheckedOutJob()
    const manifest = `${ATTACHMENTS}/_missing.txt`
    service.archives.set('jobs/4711', {
      status: 200,
      body: fakeArchive([{ name: '_missing.txt', content: 'gone.pdf\t9' }, { name: 'a.pdf', content: 'A' }]),
    })
    shell.refuse('fs:remove', `failed to remove ${manifest}: Permission denied (os error 13)`)
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    expect(related(files).map((item) => item.filename)).toEqual(['a.pdf', 'gone.pdf'])
    expect(shell.fs.has(manifest)).toBe(true)

    shell.allow('fs:remove')
    files.removeEntries(related(files).map((item) => item.id))
    shell.refuse('fs:read-file', `failed to open file ${manifest}: Permission denied (os error 13)`)
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    expect(related(files).map((item) => item.filename)).toEqual(['a.pdf'])
    expect(records(shell).filter((line) => line.startsWith('WARN'))).toEqual([
      `WARN Failed to process missing-attachments manifest: failed to remove ${manifest}: Permission denied (os error 13)`,
      'WARN Supplementary: 1 attachment(s) unavailable on server for jobs/4711',
      `WARN Failed to process missing-attachments manifest: failed to open file ${manifest}: Permission denied (os error 13)`,
    ])
  })

  it.each([
    ['a failed answer', HOST, 'Download failed: 500 Internal Server Error'],
    ['a host off the allow-list', 'files.example.com', 'AppError: Host not allowed: files.example.com'],
  ])('logs %s at warn and leaves the checked-out entry alone', async (_, host, text) => {
    const { files, primary } = await withCheckedOutJob()
    service.archives.set('jobs/4711', { status: 500, body: 'boom' })
    await files.downloadSupplementary(host, KEY, JOB, JOB_FOLDER)
    expect(records(shell).at(-1)).toBe(`WARN Failed to download supplementary files: ${text}`)
    expect(files.files).toEqual([primary])
    expect(shell.dialogs.shown).toEqual([])
  })

  it('does not fetch while the record has related entries or a fetch of it is under way', async () => {
    const { files } = await withCheckedOutJob()
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    const serve = service.server
    shell.http.server = async (request) => {
      await gate
      return serve(request)
    }
    service.archives.set('jobs/4711', { status: 200, body: fakeArchive([{ name: 'a.pdf', content: 'A' }]) })
    const first = files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    await flushPromises()
    await files.downloadSupplementary(HOST, KEY, { ...JOB, mode: 'report' }, JOB_FOLDER)
    release()
    await first
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    expect(service.requested).toEqual(['jobs/4711'])
    expect(related(files)).toHaveLength(1)

    // Another record is fetched on its own.
    await files.downloadSupplementary(HOST, KEY, { ...JOB, ref: '4712' }, `${LOCAL}/Valuations/4712`)
    expect(service.requested).toEqual(['jobs/4711', 'jobs/4712'])
  })

  it.each([
    ['a template', { coll: 'templates', ref: 'job' }],
    ['a company file', { coll: 'company', ref: 'c1' }],
    ['a record without a reference', { coll: 'jobs', ref: '' }],
  ])('never fetches for %s', async (_, record) => {
    const { files } = await withCheckedOutJob()
    await files.downloadSupplementary(HOST, KEY, { ...JOB, ...record }, JOB_FOLDER)
    expect([service.requested, records(shell)]).toEqual([[], []])
  })

  it('puts the collection and the reference into the archive URL percent-encoded, one path segment each', async () => {
    const { files } = await withCheckedOutJob()
    await files.downloadSupplementary(HOST, KEY, { coll: 'site visits/#1', ref: 'A/7 #?%', mode: 'attachment' }, JOB_FOLDER)
    expect(shell.http.requests.map((request) => request.url)).toEqual([
      'https://app.tolva.io/api/attachment/helper-zip/site%20visits%2F%231/A%2F7%20%23%3F%25',
    ])
    expect(service.requested).toEqual(['site visits/#1/A/7 #?%'])
  })

  it('fetches again after a fetch that failed', async () => {
    const { files } = await withCheckedOutJob()
    service.archives.set('jobs/4711', { status: 404 })
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    service.archives.set('jobs/4711', { status: 200, body: fakeArchive([{ name: 'a.pdf', content: 'A' }]) })
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    expect(related(files)).toHaveLength(1)
    expect(records(shell)).toContain('WARN Failed to download supplementary files: Download failed: 404 Not Found')
  })
})

describe('cleanupRecordSupplementary', () => {
  async function jobWithRelated() {
    const { files, primary } = await withCheckedOutJob()
    service.archives.set('jobs/4711', {
      status: 200,
      body: fakeArchive([
        { name: 'report.pdf', content: 'R' },
        { name: 'photos/1.jpg', content: 'J' },
        { name: '_missing.txt', content: 'plan.pdf\t1' },
      ]),
    })
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    return { files, primary }
  }

  it('does nothing while a checked-out file of the record is left', async () => {
    const { files } = await jobWithRelated()
    files.updateEntry(files.files[0]?.id ?? '', { status: 'error' })
    await files.cleanupRecordSupplementary('jobs', '4711')
    expect(related(files)).toHaveLength(3)
  })

  it('deletes the related files and drops their entries without saving; an emptied subfolder stays', async () => {
    const { files, primary } = await jobWithRelated()
    const saved = savedList(shell)
    files.removeEntries([primary.id])
    shell.fs.delete(primary.localPath)
    await files.cleanupRecordSupplementary('jobs', '4711')
    expect(files.files).toEqual([])
    expect(savedList(shell)).toEqual(saved)
    // Editing went; the archive's emptied photos folder keeps Attachments and the record folder.
    expect(shell.fs.list(JOB_FOLDER)).toEqual([ATTACHMENTS, `${ATTACHMENTS}/photos`])
  })

  it('removes Attachments and the record folder when the archive brought no subfolder', async () => {
    const { files, primary } = await withCheckedOutJob()
    service.archives.set('jobs/4711', { status: 200, body: fakeArchive([{ name: 'report.pdf', content: 'R' }]) })
    await files.downloadSupplementary(HOST, KEY, JOB, JOB_FOLDER)
    files.removeEntries([primary.id])
    shell.fs.delete(primary.localPath)
    await files.cleanupRecordSupplementary('jobs', '4711')
    expect(shell.fs.has(JOB_FOLDER)).toBe(false)
    expect(shell.fs.has(`${LOCAL}/Valuations`)).toBe(false)
    expect(shell.fs.isDir(LOCAL)).toBe(true)
  })

  it('keeps a subfolder of Attachments that holds something else, and the folders above it', async () => {
    const { files, primary } = await jobWithRelated()
    shell.fs.writeFile(`${ATTACHMENTS}/photos/mine.jpg`, 'M')
    files.removeEntries([primary.id])
    shell.fs.delete(primary.localPath)
    await files.cleanupRecordSupplementary('jobs', '4711')
    expect(shell.fs.list(JOB_FOLDER)).toEqual([ATTACHMENTS, `${ATTACHMENTS}/photos`, `${ATTACHMENTS}/photos/mine.jpg`])
  })

  it('drops an entry whose file cannot be deleted, leaving the file', async () => {
    const { files, primary } = await jobWithRelated()
    files.removeEntries([primary.id])
    const stuck = `${ATTACHMENTS}/report.pdf`
    shell.handle('fs:remove', (args) => {
      if (args.path === stuck) throw `failed to remove ${stuck}: Permission denied (os error 13)`
      shell.fs.remove(String(args.path), false)
      return null
    })
    await files.cleanupRecordSupplementary('jobs', '4711')
    expect(files.files).toEqual([])
    expect(shell.fs.has(stuck)).toBe(true)
    expect(records(shell).at(-1)).toBe(`WARN Could not delete ${stuck}: failed to remove ${stuck}: Permission denied (os error 13)`)
  })
})
