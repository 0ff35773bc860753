import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { maskApiKey, SERVER_HOSTS, useAppStore } from '../src/stores/app'
import { useLogStore } from '../src/stores/log'
import { FOLDERS, installFakeShell, restartFakeShell, VAULT_TEXTS, type FakeShell } from './support/fakeShell'

const SNAPSHOT = `${FOLDERS.appData}/vault.hold`
const DEFAULT_FOLDER = `${FOLDERS.document}/Tolva Helper`
const APP_KEYS = ['serverMode', 'customApiHost', 'localFileDir', 'cleanupThresholdDays', 'themePreference']

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell()
  setActivePinia(createPinia())
})

async function startedApp() {
  const app = useAppStore()
  await app.init()
  await flushPromises()
  return app
}

/** A new run of the program on the disk the current one leaves. */
async function restarted() {
  shell = restartFakeShell(shell)
  setActivePinia(createPinia())
  return startedApp()
}

function saved(): Record<string, unknown> {
  return shell.stores.saved('settings.json') ?? {}
}

function savedKeyValue(): string | undefined {
  const value = shell.vaults.savedRecord(SNAPSHOT, 'tolva-helper', 'tolva-api-key')
  return value === undefined ? undefined : new TextDecoder().decode(value)
}

/** What the interface logged, as "LEVEL message". */
function records(): string[] {
  return shell.log.lines.map((line) => line.replace(/^\[[^\]]*\]\[[^\]]*\]\[([A-Z]+)\]\[[^\]]*\] /, '$1 '))
}

describe('settings at start', () => {
  it('on a first start writes only the local folder and makes no snapshot', async () => {
    const app = await startedApp()
    expect(app.localFileDir).toBe(DEFAULT_FOLDER)
    expect(saved()).toEqual({ localFileDir: DEFAULT_FOLDER })
    expect(shell.fs.has(SNAPSHOT)).toBe(false)
    expect(shell.fs.read(shell.vaults.saltPath)).toHaveLength(32)
    expect([app.serverMode, app.apiHost, app.cleanupThresholdDays, app.themePreference]).toEqual([
      'live',
      SERVER_HOSTS.live,
      5,
      'system',
    ])
    expect([app.hasAuthToken, app.authTokenFull, app.authTokenMasked]).toEqual([false, '', ''])
    expect(records()).toEqual([])
  })

  it('takes stored values, keeps a stored null in the file and logs no mode change', async () => {
    shell.stores.seed('settings.json', {
      serverMode: 'staging',
      customApiHost: 'dev.tolva.io',
      localFileDir: '/srv/work',
      cleanupThresholdDays: null,
      themePreference: 'dark',
      logLevel: 'debug',
    })
    const app = await startedApp()
    expect([app.serverMode, app.apiHost, app.customApiHost, app.localFileDir, app.cleanupThresholdDays, app.themePreference]).toEqual([
      'staging',
      SERVER_HOSTS.staging,
      'dev.tolva.io',
      '/srv/work',
      5,
      'dark',
    ])
    expect(saved()).toMatchObject({ cleanupThresholdDays: null, logLevel: 'debug' })
    expect(records()).toEqual([])
  })

  it.each([
    ['an unknown server mode makes the custom host the server', { serverMode: 'beta', customApiHost: 'x.tolva.io' }, 'apiHost', 'x.tolva.io'],
    ['a clean-up age of 0 is kept', { cleanupThresholdDays: 0 }, 'cleanupThresholdDays', 0],
    ['a text for the clean-up age is kept', { cleanupThresholdDays: '7' }, 'cleanupThresholdDays', '7'],
    ['a mode named like an object member is no server', { serverMode: 'toString', customApiHost: 'y.tolva.io' }, 'apiHost', 'y.tolva.io'],
    ['a mode that is not a text is no server', { serverMode: ['live'], customApiHost: 'z.tolva.io' }, 'apiHost', 'z.tolva.io'],
    ['a mode given as a number is no server', { serverMode: 1, customApiHost: 'n.tolva.io' }, 'apiHost', 'n.tolva.io'],
  ] as const)('takes values unchecked: %s', async (_, stored, member, value) => {
    shell.stores.seed('settings.json', stored)
    const app = await startedApp()
    expect(app[member]).toBe(value)
  })

  it('fails when the settings file or the Documents folder is out of reach', async () => {
    shell.refuse('store:load', 'failed to load store settings.json: Permission denied (os error 13)')
    await expect(useAppStore().init()).rejects.toBe('failed to load store settings.json: Permission denied (os error 13)')

    shell = installFakeShell()
    setActivePinia(createPinia())
    const folders: Record<string, string> = { ...FOLDERS }
    shell.handle('path:resolve-directory', (args) => {
      if (args.directory === 'document') throw 'could not resolve the Documents folder'
      return folders[String(args.directory)]
    })
    await expect(useAppStore().init()).rejects.toBe('could not resolve the Documents folder')
  })
})

describe('writing settings through', () => {
  it('saves the file once per change, at once, on every keystroke', async () => {
    const app = await startedApp()
    const before = shell.callsOf('store:save').length
    for (const text of ['d', 'de', 'dev']) {
      app.customApiHost = text
      await flushPromises()
      expect(saved().customApiHost).toBe(text)
    }
    expect(shell.callsOf('store:save').length - before).toBe(3)
  })

  it('gives changes within one turn one write with the last value', async () => {
    const app = await startedApp()
    const before = shell.callsOf('store:set').length
    app.cleanupThresholdDays = 10
    app.cleanupThresholdDays = 12
    app.cleanupThresholdDays = null
    await flushPromises()
    expect(shell.callsOf('store:set').slice(before)).toEqual([{ rid: expect.any(Number), key: 'cleanupThresholdDays', value: null }])
    expect(saved().cleanupThresholdDays).toBeNull()

    await restarted()
    expect(useAppStore().cleanupThresholdDays).toBe(5)
  })

  it('shares one file with the activity log, so every save holds both stores\' keys', async () => {
    const app = await startedApp()
    const log = useLogStore()
    await log.init()
    await log.setMinLevel('warn')
    app.themePreference = 'light'
    await flushPromises()
    expect(saved()).toEqual({ localFileDir: DEFAULT_FOLDER, logLevel: 'warn', themePreference: 'light' })
    await log.setPanelSize(40)
    expect(saved()).toEqual({ localFileDir: DEFAULT_FOLDER, logLevel: 'warn', themePreference: 'light', logPanelSize: 40 })
  })

  it('keeps a change in memory when the write fails, and reports nothing', async () => {
    const app = await startedApp()
    shell.refuse('store:save', 'failed to save store: No space left on device (os error 28)')
    app.serverMode = 'staging'
    await flushPromises()
    expect(app.apiHost).toBe(SERVER_HOSTS.staging)
    expect(saved().serverMode).toBeUndefined()
    expect(records()).toEqual(['INFO Server mode changed to staging (staging.tolva.io)'])
  })
})

describe('server selection', () => {
  it('logs every mode change after loading with the host it gives', async () => {
    const app = await startedApp()
    app.serverMode = 'custom'
    await flushPromises()
    app.customApiHost = 'dev.tolva.io'
    app.serverMode = 'live'
    await flushPromises()
    expect(records()).toEqual(['INFO Server mode changed to custom ()', 'INFO Server mode changed to live (app.tolva.io)'])
  })

  it('logs the custom host whenever the address field is left', async () => {
    const app = await startedApp()
    app.customApiHost = 'dev.tolva.io'
    await app.commitCustomApiHost()
    await app.commitCustomApiHost()
    expect(records()).toEqual(['INFO Custom API host set to dev.tolva.io', 'INFO Custom API host set to dev.tolva.io'])
  })

  it.each([
    ['an empty host changes nothing', { serverMode: 'live' }, '', 'live', '', []],
    ['the current host changes nothing', { serverMode: 'live' }, 'app.tolva.io', 'live', '', []],
    [
      'the live host in mode custom selects live and keeps the custom host',
      { serverMode: 'custom', customApiHost: 'dev.tolva.io' },
      'app.tolva.io',
      'live',
      'dev.tolva.io',
      ['INFO API host updated from deep link: app.tolva.io', 'INFO Server mode changed to live (app.tolva.io)'],
    ],
    [
      'the staging host selects staging',
      { serverMode: 'live' },
      'staging.tolva.io',
      'staging',
      '',
      ['INFO API host updated from deep link: staging.tolva.io', 'INFO Server mode changed to staging (staging.tolva.io)'],
    ],
    [
      'a third host in mode live becomes the custom host',
      { serverMode: 'live' },
      'eu.tolva.io',
      'custom',
      'eu.tolva.io',
      ['INFO API host updated from deep link: eu.tolva.io', 'INFO Server mode changed to custom (eu.tolva.io)'],
    ],
    [
      'a third host in mode custom only replaces the custom host',
      { serverMode: 'custom', customApiHost: 'dev.tolva.io' },
      'eu.tolva.io',
      'custom',
      'eu.tolva.io',
      ['INFO API host updated from deep link: eu.tolva.io'],
    ],
    [
      'the live host equal to the custom host in mode custom changes nothing',
      { serverMode: 'custom', customApiHost: 'app.tolva.io' },
      'app.tolva.io',
      'custom',
      'app.tolva.io',
      [],
    ],
    [
      'a host differing only in case is another host',
      { serverMode: 'live' },
      'App.tolva.io',
      'custom',
      'App.tolva.io',
      ['INFO API host updated from deep link: App.tolva.io', 'INFO Server mode changed to custom (App.tolva.io)'],
    ],
  ])('edit link host: %s', async (_, stored, host, mode, customHost, logged) => {
    shell.stores.seed('settings.json', stored)
    const app = await startedApp()
    const writes = shell.callsOf('store:save').length
    await app.updateHostFromDeepLink(host)
    await flushPromises()
    expect([app.serverMode, app.customApiHost]).toEqual([mode, customHost])
    expect(records()).toEqual(logged)
    if (logged.length === 0) expect(shell.callsOf('store:save').length).toBe(writes)
    else expect([saved().serverMode, saved().customApiHost ?? '']).toEqual([mode, customHost])
  })
})

describe('the API key', () => {
  it.each([
    ['', '****'],
    ['k', '****'],
    ['abcdefgh', '****'],
    ['abcdefghi', 'abcd...fghi'],
    ['tk_live_5f1c9a7e2b', 'tk_l...7e2b'],
  ])('maskApiKey(%j) is %j', (key, masked) => {
    expect(maskApiKey(key)).toBe(masked)
  })

  it('stores a trimmed key in the vault, and finds it again after a restart', async () => {
    const app = await startedApp()
    await app.setAuthToken('  tk_live_5f1c9a7e2b \n')
    expect([app.authTokenFull, app.authTokenMasked, app.hasAuthToken]).toEqual(['tk_live_5f1c9a7e2b', 'tk_l...7e2b', true])
    expect(savedKeyValue()).toBe('tk_live_5f1c9a7e2b')
    expect(records()).toEqual(['INFO API key updated'])

    const next = await restarted()
    expect([next.authTokenFull, next.authTokenMasked, next.hasAuthToken]).toEqual(['tk_live_5f1c9a7e2b', 'tk_l...7e2b', true])
    expect(APP_KEYS.filter((key) => key in saved())).toEqual(['localFileDir'])
  })

  it('ignores a key of blanks only', async () => {
    const app = await startedApp()
    const vaultCalls = shell.calls.filter((call) => call.cmd.startsWith('vault:')).length
    await app.setAuthToken('  \t ')
    expect(shell.calls.filter((call) => call.cmd.startsWith('vault:')).length).toBe(vaultCalls)
    expect([app.hasAuthToken, records()]).toEqual([false, []])
  })

  it('clears the key by emptying its record, also for the next start', async () => {
    const app = await startedApp()
    await app.setAuthToken('tk_live_5f1c9a7e2b')
    await app.clearAuthToken()
    expect([app.authTokenFull, app.authTokenMasked, app.hasAuthToken]).toEqual(['', '', false])
    expect(savedKeyValue()).toBe('')
    expect(records()).toEqual(['INFO API key updated', 'INFO API key cleared'])

    const next = await restarted()
    expect([next.authTokenFull, next.hasAuthToken]).toEqual(['', false])
  })

  it('opens the vault and its client once per run', async () => {
    const app = await startedApp()
    await app.setAuthToken('tk_live_first_key')
    await app.setAuthToken('tk_live_second_key')
    await app.clearAuthToken()
    expect(shell.callsOf('vault:initialize')).toEqual([{ snapshotPath: SNAPSHOT, password: expect.stringMatching(/^.{22}$/) }])
    // No client is saved before the first key: loading fails and the client is made anew.
    expect([shell.callsOf('vault:load-client').length, shell.callsOf('vault:create-client').length]).toEqual([1, 1])

    await restarted()
    expect([shell.callsOf('vault:load-client').length, shell.callsOf('vault:create-client').length]).toEqual([1, 0])
  })

  it('runs without a key, silently, when the vault does not open, and fails a new key with its error', async () => {
    const first = await startedApp()
    await first.setAuthToken('tk_live_5f1c9a7e2b')
    // Another salt: the password no longer gives the snapshot's key.
    shell.fs.writeFile(shell.vaults.saltPath, new Uint8Array(32).fill(7))

    const app = await restarted()
    expect([app.hasAuthToken, records()]).toEqual([false, []])
    await expect(app.setAuthToken('tk_live_other_key')).rejects.toBe(VAULT_TEXTS.badFileKey)
    expect([app.hasAuthToken, app.authTokenFull]).toEqual([false, ''])
    expect(shell.callsOf('vault:initialize')).toHaveLength(2)
  })

  it('retries only what failed to open', async () => {
    shell.refuse('vault:create-client', 'I/O error: out of memory')
    const app = await startedApp()
    expect(app.hasAuthToken).toBe(false)
    shell.allow('vault:create-client')
    await app.setAuthToken('tk_live_5f1c9a7e2b')
    expect(savedKeyValue()).toBe('tk_live_5f1c9a7e2b')
    expect(shell.callsOf('vault:initialize')).toHaveLength(1)
    expect(shell.callsOf('vault:create-client')).toHaveLength(2)
  })

  it('keeps the old key when saving a new one fails', async () => {
    const app = await startedApp()
    await app.setAuthToken('tk_live_5f1c9a7e2b')
    shell.refuse('vault:save', VAULT_TEXTS.snapshotFolder)
    await expect(app.setAuthToken('tk_live_replacement')).rejects.toBe(VAULT_TEXTS.snapshotFolder)
    expect(app.authTokenFull).toBe('tk_live_5f1c9a7e2b')
    expect(savedKeyValue()).toBe('tk_live_5f1c9a7e2b')
  })

  it('logs a failed clearing as an error, keeps the key and still resolves', async () => {
    const app = await startedApp()
    await app.setAuthToken('tk_live_5f1c9a7e2b')
    shell.refuse('vault:save', 'inner error occurred(I/O error: Read-only file system (os error 30))')
    await expect(app.clearAuthToken()).resolves.toBeUndefined()
    expect(app.authTokenFull).toBe('tk_live_5f1c9a7e2b')
    expect(records()).toEqual(['INFO API key updated', 'ERROR Error deleting tolva-api-key'])
  })

  it('never writes the key into a log record', async () => {
    const app = await startedApp()
    await app.setAuthToken('tk_live_5f1c9a7e2b')
    await restarted()
    const next = useAppStore()
    shell.refuse('vault:save', 'inner error occurred(I/O error: Read-only file system (os error 30))')
    await next.clearAuthToken()
    await next.setAuthToken('tk_live_5f1c9a7e2b').catch(() => undefined)
    expect(shell.log.lines.length).toBeGreaterThan(0)
    expect(shell.log.lines.filter((line) => line.includes('5f1c9a7e2b'))).toEqual([])
  })
})
