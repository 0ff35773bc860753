// The fake archive command and watch stand in for native code in the file workspace's suites;
// these hold them to the native contract, through the page's own call.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { downloadAndExtractZip } from '../src/services/files/archive'
import { invoke } from '../src/shell/bridge'
import { watch, type WatchEvent } from '../src/shell/fs'
import { FOLDERS, installFakeShell, type FakeShell } from './support/fakeShell'
import { fakeArchive, installArchiveCommand, installDebouncedWatch } from './support/fakeFiles'

const URL_OF_ARCHIVE = 'https://app.tolva.io/api/attachment/helper-zip/jobs/1'
const DEST = `${FOLDERS.document}/T/Attachments`
let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell()
  installArchiveCommand(shell)
})

describe('fake download_and_extract_zip', () => {
  it('checks its arguments in order before any request', async () => {
    await expect(invoke('download_and_extract_zip', { url: URL_OF_ARCHIVE, authToken: 'k' })).rejects.toBe(
      'invalid args `destDir` for command `download_and_extract_zip`: command download_and_extract_zip missing required key destDir',
    )
    await expect(invoke('download_and_extract_zip', new Uint8Array([1]))).rejects.toBe(
      'invalid args `url` for command `download_and_extract_zip`: command download_and_extract_zip expected a value for key url but the IPC call used a bytes payload',
    )
    expect(shell.http.requests).toEqual([])
  })

  it.each([
    [{ status: 204 }, []],
    [{ status: 200, body: '' }, []],
    [{ status: 404 }, 'Download failed: 404 Not Found'],
    [{ status: 304 }, 'Download failed: 304 Not Modified'],
    [{ status: 599 }, 'Download failed: 599 <unknown status code>'],
    [{ status: 200, body: '<html></html>' }, 'Failed to read zip: invalid Zip archive: Could not find EOCD'],
  ])('answers %j with %j and creates nothing', async (response, outcome) => {
    shell.http.server = () => response
    const call = downloadAndExtractZip(URL_OF_ARCHIVE, 'k', DEST)
    if (typeof outcome === 'string') await expect(call).rejects.toBe(outcome)
    else await expect(call).resolves.toEqual(outcome)
    expect(shell.fs.has(DEST)).toBe(false)
  })

  it('keeps every entry name below the destination', async () => {
    const names = ['docs/', 'docs/a.pdf', '../../x.txt', '/abs/y.txt', 'a\\b.txt', '..\\..\\z.txt', './c.txt', '..', 'docs/a.pdf']
    shell.http.server = () => ({ status: 200, body: fakeArchive(names.map((name, index) => ({ name, content: `${index}` }))) })
    expect(await downloadAndExtractZip(URL_OF_ARCHIVE, 'k', DEST)).toEqual([
      'docs/a.pdf',
      'x.txt',
      'abs/y.txt',
      'a/b.txt',
      'z.txt',
      './c.txt',
      'docs/a.pdf',
    ])
    expect(shell.fs.list(`${FOLDERS.document}/T`).filter((path) => !shell.fs.isDir(path))).toEqual(
      ['a/b.txt', 'abs/y.txt', 'c.txt', 'docs/a.pdf', 'x.txt', 'z.txt'].map((path) => `${DEST}/${path}`),
    )
    expect(shell.fs.readText(`${DEST}/docs/a.pdf`)).toBe('8')
  })

  it('stops at a file standing where a folder must go, keeping what it wrote', async () => {
    shell.http.server = () => ({ status: 200, body: fakeArchive([{ name: 'a' }, { name: 'a/b.txt' }]) })
    await expect(downloadAndExtractZip(URL_OF_ARCHIVE, 'k', DEST)).rejects.toBe(
      `Failed to create directory ${DEST}/a: File exists (os error 17)`,
    )
    expect(shell.fs.has(`${DEST}/a`)).toBe(true)
  })
})

describe('fake debounced watch', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it('delivers a path once it has been quiet for the delay', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    installDebouncedWatch(shell)
    shell.fs.mkdir(DEST, true)
    const seen: WatchEvent[] = []
    const unwatch = await watch(DEST, (event) => seen.push(event))
    shell.fs.writeFile(`${DEST}/a`, '1')
    await vi.advanceTimersByTimeAsync(400)
    shell.fs.writeFile(`${DEST}/a`, '2')
    await vi.advanceTimersByTimeAsync(499)
    expect(seen).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(seen).toEqual([{ type: 'modify', paths: [`${DEST}/a`] }])
    shell.fs.writeFile(`${DEST}/b`, '1')
    await unwatch()
    await vi.advanceTimersByTimeAsync(1000)
    expect(seen).toHaveLength(1)
  })
})
