// The fake native side is what every store test stands on; these check it through the page's own
// wrappers, so a wrapper and the fake cannot drift apart unnoticed.
import { flushPromises } from '@vue/test-utils'
import { beforeEach, describe, expect, it } from 'vitest'
import { getCurrent, onOpenUrl } from '../src/shell/deepLink'
import { exists, mkdir, open, readDir, readFile, remove, size, stat, watch, writeFile, type WatchEvent } from '../src/shell/fs'
import { fetch } from '../src/shell/http'
import { basename, dirname, documentDir, extname, normalize, resolve } from '../src/shell/path'
import { getStore, Store } from '../src/shell/store'
import { Vault } from '../src/shell/vault'
import { FOLDERS, installFakeShell, restartFakeShell, VAULT_TEXTS, type FakeShell } from './support/fakeShell'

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
    expect(shell.fs.size(`${docs}/Tolva`)).toBe(9)
    // As in the real permission set, the status of a path passes for the program's own folders only;
    // a copy's status is read through a handle.
    await expect(size(`${docs}/Tolva`)).rejects.toBe(`forbidden path: ${docs}/Tolva`)
    await expect(stat(`${docs}/Tolva/b.txt`)).rejects.toBe(`forbidden path: ${docs}/Tolva/b.txt`)
    expect((await stat(FOLDERS.appLocalData)).isDirectory).toBe(true)
    const handle = await open(`${docs}/Tolva/b.txt`)
    expect(await handle.stat()).toMatchObject({ isFile: true, size: 2 })
    await handle.close()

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

  it('answers the standard reason phrase of the status code, or none', async () => {
    const phrases: string[] = []
    for (const status of [200, 401, 404, 500, 599]) {
      shell.http.server = () => ({ status })
      phrases.push((await fetch('https://tolva.example/')).statusText)
    }
    expect(phrases).toEqual(['OK', 'Unauthorized', 'Not Found', 'Internal Server Error', ''])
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

describe('fake vault', () => {
  const snapshot = `${FOLDERS.appData}/vault.hold`
  const password = 'TJVUeqwp9N2iBRo1MteLJQ'

  async function openedStore(path = snapshot, pass = password) {
    const vault = await Vault.load(path, pass)
    const client = await vault.createClient('tolva-helper')
    return { vault, store: client.getStore() }
  }

  it('keeps records in memory until a save, and opens them again in the next run', async () => {
    const { vault, store } = await openedStore()
    await store.insert('tolva-api-key', bytes('secret-1'))
    expect(text((await store.get('tolva-api-key')) ?? new Uint8Array())).toBe('secret-1')
    expect(await store.get('other')).toBeNull()
    expect(shell.fs.has(snapshot)).toBe(false)
    await vault.save()

    shell = restartFakeShell(shell)
    const reopened = await Vault.load(snapshot, password)
    const client = await reopened.loadClient('tolva-helper')
    expect(text((await client.getStore().get('tolva-api-key')) ?? new Uint8Array())).toBe('secret-1')
  })

  it('keeps an emptied record as an empty value, not as a missing one', async () => {
    const { vault, store } = await openedStore()
    await store.insert('tolva-api-key', new Uint8Array())
    await vault.save()
    expect(await store.get('tolva-api-key')).toEqual(new Uint8Array())
    expect(shell.vaults.savedRecord(snapshot, 'tolva-helper', 'tolva-api-key')).toEqual(new Uint8Array())
  })

  it('keeps vaults apart by snapshot path', async () => {
    const first = await openedStore()
    const second = await openedStore(`${FOLDERS.appData}/other.hold`)
    await first.store.insert('k', bytes('one'))
    expect(await second.store.get('k')).toBeNull()
  })

  it('makes a 32-byte salt at the first open and keeps it', async () => {
    await Vault.load(snapshot, password)
    const salt = shell.fs.read(shell.vaults.saltPath)
    expect(salt).toHaveLength(32)
    await Vault.load(snapshot, password)
    expect(shell.fs.read(shell.vaults.saltPath)).toEqual(salt)
  })

  it.each([
    ['another password', async () => Vault.load(snapshot, 'another-password-22chr'), VAULT_TEXTS.badFileKey],
    ['another salt', async () => {
      shell.fs.writeFile(shell.vaults.saltPath, new Uint8Array(32))
      await Vault.load(snapshot, password)
    }, VAULT_TEXTS.badFileKey],
    ['a file that is no snapshot', async () => {
      shell.fs.writeFile(snapshot, 'PARTI')
      await Vault.load(snapshot, password)
    }, VAULT_TEXTS.notSnapshot],
  ])('refuses to open a saved snapshot with %s', async (_, act, message) => {
    const { vault } = await openedStore()
    await vault.save()
    const saved = shell.fs.readText(snapshot)
    await expect(act()).rejects.toBe(message)
    if (message === VAULT_TEXTS.badFileKey) expect(shell.fs.readText(snapshot)).toBe(saved)
  })

  it('refuses every operation on a vault that was not opened, and an unknown client', async () => {
    const { store } = await openedStore()
    shell = installFakeShell()
    await expect(store.get('k')).rejects.toBe(VAULT_TEXTS.notInitialised(snapshot))
    await expect(store.insert('k', bytes('v'))).rejects.toBe(VAULT_TEXTS.notInitialised(snapshot))
    const vault = await Vault.load(snapshot, password)
    await expect(vault.loadClient('tolva-helper')).rejects.toBe(VAULT_TEXTS.noClient)
    await expect(store.get('k')).rejects.toBe(VAULT_TEXTS.clientNotLoaded('tolva-helper'))
  })

  it('refuses a salt file of another length, and a snapshot folder it cannot make', async () => {
    shell.fs.writeFile(shell.vaults.saltPath, new Uint8Array(31))
    await expect(Vault.load(snapshot, password)).rejects.toMatch(/salt/)
    shell.fs.writeFile(shell.vaults.saltPath, new Uint8Array(32))
    shell.fs.writeFile(`${FOLDERS.appData}/blocked`, 'a file, not a folder')
    const { vault } = await openedStore(`${FOLDERS.appData}/blocked/vault.hold`)
    await expect(vault.save()).rejects.toBe(VAULT_TEXTS.snapshotFolder)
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
