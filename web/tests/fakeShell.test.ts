// The fake native side is what every store test stands on; these check it through the page's own
// wrappers, so a wrapper and the fake cannot drift apart unnoticed.
import { flushPromises } from '@vue/test-utils'
import { beforeEach, describe, expect, it } from 'vitest'
import { getCurrent, onOpenUrl } from '../src/shell/deepLink'
import { exists, mkdir, open, readDir, readFile, remove, size, stat, watch, writeFile, type WatchEvent } from '../src/shell/fs'
import { fetch } from '../src/shell/http'
import { basename, dirname, documentDir, extname, normalize, resolve } from '../src/shell/path'
import { getStore, Store } from '../src/shell/store'
import { FOLDERS, installFakeShell, type FakeShell } from './support/fakeShell'

let shell: FakeShell
const docs = FOLDERS.document
const bytes = (text: string) => new TextEncoder().encode(text)
const text = (data: Uint8Array) => new TextDecoder().decode(data)

beforeEach(() => {
  shell = installFakeShell()
})

describe('fake file system', () => {
  it('makes folders, writes, appends, lists, measures and removes', async () => {
    await mkdir(`${docs}/Tolva/Jobs`, { recursive: true })
    await writeFile(`${docs}/Tolva/Jobs/a.txt`, bytes('one'))
    await writeFile(`${docs}/Tolva/Jobs/a.txt`, bytes('+two'), { append: true })
    await writeFile(`${docs}/Tolva/b.txt`, bytes('bb'))
    expect(text(await readFile(`${docs}/Tolva/Jobs/a.txt`))).toBe('one+two')
    expect((await readDir(`${docs}/Tolva`)).map((entry) => [entry.name, entry.isDirectory])).toEqual([
      ['Jobs', true],
      ['b.txt', false],
    ])
    expect(await size(`${docs}/Tolva`)).toBe(9)
    expect((await stat(`${docs}/Tolva/b.txt`)).isFile).toBe(true)

    await expect(remove(`${docs}/Tolva`)).rejects.toBe(`failed to remove folder ${docs}/Tolva: Directory not empty (os error 39)`)
    await remove(`${docs}/Tolva`, { recursive: true })
    expect(await exists(`${docs}/Tolva`)).toBe(false)
  })

  it.each([
    ['reading a missing file', () => readFile(`${docs}/none`), `failed to open file ${docs}/none: No such file or directory (os error 2)`],
    ['a folder without its parent', () => mkdir(`${docs}/x/y`), `failed to create folder ${docs}/x/y: No such file or directory (os error 2)`],
    ['a new file over an existing one', async () => {
      await writeFile(`${docs}/f`, bytes('1'))
      await writeFile(`${docs}/f`, bytes('2'), { createNew: true })
    }, `failed to open file ${docs}/f: File exists (os error 17)`],
  ])('fails like the facility for %s', async (_, act, message) => {
    await expect(act()).rejects.toBe(message)
  })

  it('writes through a handle', async () => {
    const file = await open(`${docs}/h.bin`, { write: true, create: true })
    expect(await file.write(bytes('abc'))).toBe(3)
    await file.write(bytes('de'))
    expect((await file.stat()).size).toBe(5)
    await file.close()
    expect(text(await readFile(`${docs}/h.bin`))).toBe('abcde')
  })

  it('delivers the changes of a watched folder until the watch ends', async () => {
    await mkdir(`${docs}/W`)
    const seen: WatchEvent[] = []
    const unwatch = await watch(`${docs}/W`, (event) => seen.push(event))
    shell.fs.writeFile(`${docs}/W/.~lock.a.docx#`, 'lock')
    await writeFile(`${docs}/W/a.docx`, bytes('doc'))
    shell.fs.triggerWatch({ type: 'rename', paths: [`${docs}/W/a.docx`, `${docs}/W/b.docx`] })
    shell.fs.writeFile(`${docs}/elsewhere.txt`, 'x')
    await unwatch()
    shell.fs.delete(`${docs}/W/a.docx`)
    expect(seen).toEqual([
      { type: 'create', paths: [`${docs}/W/.~lock.a.docx#`] },
      { type: 'create', paths: [`${docs}/W/a.docx`] },
      { type: 'rename', paths: [`${docs}/W/a.docx`, `${docs}/W/b.docx`] },
    ])
    expect([shell.fs.activeWatches, shell.channels.open]).toEqual([0, 0])
  })
})

describe('fake stores', () => {
  it('shares one object per file between handles and saves it as JSON', async () => {
    const first = await Store.load('settings.json', { defaults: { cleanupThresholdDays: 7 } })
    const second = await Store.load('settings.json')
    await first.set('localFileDir', '/docs')
    expect(await second.get('localFileDir')).toBe('/docs')
    expect(await second.get('cleanupThresholdDays')).toBe(7)
    expect(await second.get('absent')).toBeUndefined()
    expect(shell.stores.saved('settings.json')).toBeUndefined()
    await second.save()
    expect(shell.stores.saved('settings.json')).toEqual({ cleanupThresholdDays: 7, localFileDir: '/docs' })
    expect(await (await getStore('settings.json'))?.keys()).toEqual(['cleanupThresholdDays', 'localFileDir'])
    expect(await getStore('other.json')).toBeNull()
  })

  it('loads what an earlier run saved, and reload and reset act on the shared object', async () => {
    shell.stores.seed('files.json', { files: [{ id: 'a' }] })
    const store = await Store.load('files.json', { defaults: { files: [] } })
    expect(await store.get('files')).toEqual([{ id: 'a' }])
    await store.set('files', [])
    await store.reload()
    expect(await store.entries()).toEqual([['files', [{ id: 'a' }]]])
    await store.reset()
    expect(await store.get('files')).toEqual([])
  })

  it('hands out copies, so changing an answer changes nothing stored', async () => {
    const store = await Store.load('settings.json')
    await store.set('list', [1])
    const list = await store.get<number[]>('list')
    list?.push(2)
    expect(await store.get('list')).toEqual([1])
  })

  it('refuses names that are not bare file names', async () => {
    await expect(Store.load('../x.json')).rejects.toBe('invalid store name ../x.json: expected a bare file name')
  })
})

describe('fake HTTP', () => {
  it('hands each request to the scripted server and answers its body once', async () => {
    shell.http.server = (request) =>
      request.url.endsWith('/ping') ? { status: 200, headers: [['content-type', 'application/json']], body: '{"ok":true}' } : { status: 404 }
    const response = await fetch('https://tolva.example/api/helper/ping', { method: 'post', headers: { 'X-Key': 'k' }, body: 'hi' })
    expect([response.status, response.ok, response.headers.get('Content-Type')]).toEqual([200, true, 'application/json'])
    expect(await response.json()).toEqual({ ok: true })
    expect(shell.http.requests[0]).toMatchObject({ method: 'POST', headers: [['x-key', 'k'], ['content-type', 'text/plain;charset=UTF-8']] })
    expect(text(shell.http.requests[0]?.body ?? new Uint8Array())).toBe('hi')
    expect(shell.resources.size).toBe(0)
  })

  it('fails like a network failure when the server throws, and on abort', async () => {
    shell.http.server = () => {
      throw 'error sending request: Could not resolve host'
    }
    await expect(fetch('https://nowhere.example/')).rejects.toBe('error sending request: Could not resolve host')

    shell.http.server = () => new Promise(() => {})
    const abort = new AbortController()
    const pending = fetch('https://slow.example/', { signal: abort.signal })
    await flushPromises()
    abort.abort()
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' })
  })
})

describe('fake path and deep links', () => {
  it.each([
    [() => normalize('/a/./b/../c/'), '/a/c/'],
    [() => normalize(''), '.'],
    [() => basename('/a/report.docx', '.docx'), 'report'],
    [() => basename('/a/b/'), 'b'],
    [() => dirname('/a/b/c'), '/a/b'],
    [() => dirname('name'), '.'],
    [() => extname('/a/.hidden'), ''],
    [() => extname('/a/b.tar.gz'), '.gz'],
    [() => resolve('/x', 'y', '../z'), '/x/z'],
    [documentDir, docs],
  ])('%s answers %s', async (call, expected) => {
    expect(await call()).toBe(expected)
  })

  it('keeps the latest batch of links and announces new ones', async () => {
    expect(await getCurrent()).toBeNull()
    const batches: string[][] = []
    await onOpenUrl((urls) => batches.push(urls))
    shell.deepLinks.open(['tolvahelper://edit?x=1'])
    expect(batches).toEqual([['tolvahelper://edit?x=1']])
    expect(await getCurrent()).toEqual(['tolvahelper://edit?x=1'])
  })
})
