// The update flow: every outcome leaves its own records and nothing else, a failed check or
// install never escapes it, and the start-up waits for the user's answer before taking links.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { checkForUpdates } from '../src/services/updater'
import { check } from '../src/shell/updater'
import { runStartup } from '../src/startup'
import { installFakeShell, type FakeShell } from './support/fakeShell'
import { records } from './support/filesFixtures'

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell()
  setActivePinia(createPinia())
})

const OFFER = [
  'A new version of Tolva Helper is available: 2.1.0.',
  '',
  'The helper will restart automatically after the update is installed. If you have files checked out, send them back or discard them first to avoid losing work.',
  '',
  'Install now?',
].join('\n')

const AVAILABLE = 'INFO Update available: 2.0.0 \u2192 2.1.0'
const INSTALLING = 'INFO Downloading and installing update\u2026'
const SIGNATURE_TEXT = 'the package signature was made with another key (key id 1A2B3C4D5E6F7081)'

interface Outcome {
  readonly name: string
  readonly arrange: (shell: FakeShell) => void
  readonly answer?: string
  readonly records: string[]
  readonly dialogs: number
  readonly installed: string[]
  readonly restarts: number
}

const outcomes: Outcome[] = [
  {
    name: 'a failed check',
    arrange: (shell) => shell.refuse('updater:check', 'Could not fetch a valid release JSON from the remote'),
    records: ['WARN Update check failed: Could not fetch a valid release JSON from the remote'],
    dialogs: 0,
    installed: [],
    restarts: 0,
  },
  {
    name: 'a check failing with an error object',
    arrange: (shell) =>
      shell.handle('updater:check', () => {
        throw new Error('the bridge went away')
      }),
    records: ['WARN Update check failed: the bridge went away'],
    dialogs: 0,
    installed: [],
    restarts: 0,
  },
  {
    name: 'no update',
    arrange: () => undefined,
    records: ['INFO Helper is up to date'],
    dialogs: 0,
    installed: [],
    restarts: 0,
  },
  {
    name: 'an update declined',
    arrange: (shell) => (shell.updater.release = { version: '2.1.0' }),
    answer: 'Later',
    records: [AVAILABLE, 'INFO User declined update'],
    dialogs: 1,
    installed: [],
    restarts: 0,
  },
  {
    name: 'an update installed',
    arrange: (shell) => (shell.updater.release = { version: '2.1.0', notes: 'Fixes', pub_date: '2026-12-01T10:00:00Z' }),
    answer: 'Install',
    records: [AVAILABLE, INSTALLING, 'INFO Update installed, relaunching'],
    dialogs: 1,
    installed: ['2.1.0'],
    restarts: 1,
  },
  {
    name: 'an install that fails',
    arrange: (shell) => {
      shell.updater.release = { version: '2.1.0' }
      shell.updater.installFailure = SIGNATURE_TEXT
    },
    answer: 'Install',
    records: [AVAILABLE, INSTALLING, `WARN Update install failed: ${SIGNATURE_TEXT}`],
    dialogs: 1,
    installed: [],
    restarts: 0,
  },
  {
    name: 'a restart that fails',
    arrange: (shell) => {
      shell.updater.release = { version: '2.1.0' }
      shell.refuse('process:restart', 'failed to start /opt/tolva/bin/tolva-helper: Permission denied (os error 13)')
    },
    answer: 'Install',
    records: [
      AVAILABLE,
      INSTALLING,
      'INFO Update installed, relaunching',
      'WARN Update install failed: failed to start /opt/tolva/bin/tolva-helper: Permission denied (os error 13)',
    ],
    dialogs: 1,
    installed: ['2.1.0'],
    restarts: 0,
  },
]

describe('checkForUpdates', () => {
  it.each(outcomes.map((outcome) => [outcome.name, outcome] as const))('after %s', async (_, outcome) => {
    outcome.arrange(shell)
    if (outcome.answer !== undefined) shell.dialogs.answer(outcome.answer)
    await expect(checkForUpdates()).resolves.toBeUndefined()
    expect(records(shell)).toEqual(outcome.records)
    expect(shell.dialogs.shown).toHaveLength(outcome.dialogs)
    expect(shell.updater.installed).toEqual(outcome.installed)
    expect(shell.process.requests).toEqual(Array(outcome.restarts).fill('restart'))
  })

  it('brings the window forward, then asks with the three paragraphs and its two buttons', async () => {
    shell.updater.release = { version: 'v2.1.0' }
    const done = checkForUpdates()
    await flushPromises()
    expect(shell.dialogs.shown).toEqual([{ message: OFFER, title: 'Update available', kind: 'info', buttons: ['Install', 'Later'] }])
    expect(shell.windows.requests).toEqual(['unminimize', 'show', 'set-focus'])
    const commands = shell.calls.map((call) => call.cmd)
    expect(commands.indexOf('window:set-focus')).toBeLessThan(commands.indexOf('dialog:message'))
    // The record of the offer is written before the window comes forward.
    expect(commands.lastIndexOf('log:write')).toBeLessThan(commands.indexOf('window:unminimize'))
    shell.dialogs.answer('Later')
    await done
  })

  it('still asks when the window cannot come forward', async () => {
    shell.updater.release = { version: '2.1.0' }
    shell.refuse('window:unminimize', 'the window is gone')
    shell.dialogs.answer('Later')
    await checkForUpdates()
    expect(shell.dialogs.shown.map((dialog) => dialog.title)).toEqual(['Update available'])
  })

  it('installs the update the check offered, with a progress channel, before the restart', async () => {
    shell.updater.release = { version: '2.1.0' }
    shell.dialogs.answer('Install')
    await checkForUpdates()
    const [checked] = shell.callsOf('updater:check')
    const [installed] = shell.callsOf('updater:download-and-install')
    expect(checked).toEqual({})
    expect(installed).toEqual({ rid: expect.any(Number), onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/) })
    const commands = shell.calls.map((call) => call.cmd)
    expect(commands.indexOf('updater:download-and-install')).toBeLessThan(commands.indexOf('process:restart'))
    // The pending update stays with the updater; the channel goes once the install answered.
    expect(shell.resources.size).toBe(1)
    expect(shell.channels.open).toBe(0)
  })

  it.each(['Later', 'OK'])('takes the answer %s as a refusal', async (answer) => {
    shell.updater.release = { version: '2.1.0' }
    shell.dialogs.answer(answer)
    await checkForUpdates()
    expect(records(shell).at(-1)).toBe('INFO User declined update')
    expect(shell.callsOf('updater:download-and-install')).toEqual([])
  })

  it('lets a failing offer dialog through, after the offer is logged', async () => {
    shell.updater.release = { version: '2.1.0' }
    shell.refuse('dialog:message', 'no display to show the dialog on')
    await expect(checkForUpdates()).rejects.toBe('no display to show the dialog on')
    expect(records(shell)).toEqual([AVAILABLE])
    expect(shell.callsOf('updater:download-and-install')).toEqual([])
  })
})

describe('the updater wrapper on the fake', () => {
  it.each([
    ['2.1.0', '2.1.0'],
    ['v2.1.0', '2.1.0'],
    ['2.0.1-beta.1', '2.0.1-beta.1'],
    ['2.0.0', null],
    ['2.0.0-rc.1', null],
    ['1.9.9', null],
  ])('a release %s offers %s', async (served, offered) => {
    shell.updater.release = { version: served }
    const update = await check()
    expect(update?.version ?? null).toBe(offered)
    if (update) expect(update.currentVersion).toBe('2.0.0')
  })

  it('passes the download progress to the handler', async () => {
    shell.updater.release = { version: '2.1.0', notes: 'Fixes', pub_date: '2026-12-01T10:00:00Z' }
    shell.updater.packageSize = 5
    const update = await check()
    expect([update?.body, update?.date, update?.rawJson]).toEqual([
      'Fixes',
      '2026-12-01T10:00:00Z',
      { version: '2.1.0', notes: 'Fixes', pub_date: '2026-12-01T10:00:00Z' },
    ])
    const events: unknown[] = []
    await update?.downloadAndInstall((event) => events.push(event))
    expect(events).toEqual([
      { event: 'Started', data: { contentLength: 5 } },
      { event: 'Progress', data: { chunkLength: 3 } },
      { event: 'Progress', data: { chunkLength: 2 } },
      { event: 'Finished' },
    ])
  })
})

describe('the update check at start-up', () => {
  const link = 'tolvahelper://edit?id=held&host=h'

  it('is skipped when links wait, and the waiting links are handled', async () => {
    shell.updater.release = { version: '2.1.0' }
    shell.deepLinks.current = [link]
    // Without an API key the request ends at its "Error" dialog.
    shell.dialogs.answer()
    await runStartup({ markReady: () => undefined })
    expect(records(shell).slice(2, 4)).toEqual([
      'INFO Skipping update check \u2014 handling cold-start deep link',
      `INFO Deep link received: ${link}`,
    ])
    expect(shell.callsOf('updater:check')).toEqual([])
    expect(shell.dialogs.shown.map((dialog) => dialog.title)).toEqual(['Error'])
  })

  it('runs after the pages show and holds the links until the offer is answered', async () => {
    shell.updater.release = { version: '2.1.0' }
    const ready: number[] = []
    const done = runStartup({ markReady: () => ready.push(shell.calls.length) })
    await flushPromises()
    const commands = shell.calls.map((call) => call.cmd)
    expect(commands.indexOf('updater:check')).toBeGreaterThanOrEqual(ready[0] ?? Infinity)
    expect(records(shell).at(-1)).toBe(AVAILABLE)
    expect(shell.dialogs.pending).toBe(1)
    expect(shell.events.count('deep-link://new-url')).toBe(0)

    // A link that arrives meanwhile waits with the deep-link facility until the chain takes links.
    shell.deepLinks.open([link])
    shell.dialogs.answer('Later')
    shell.dialogs.answer()
    await done
    expect(records(shell).slice(2)).toEqual([
      AVAILABLE,
      'INFO User declined update',
      `INFO Deep link received: ${link}`,
      'INFO Edit request received: company/held (held)',
      'WARN Edit request rejected: no API key configured',
      'ERROR No API key set. Please configure your API key in Settings.',
      'INFO Deep link listener started',
      'INFO Startup cleanup complete',
    ])
  })

  it('goes on after a failed check', async () => {
    shell.refuse('updater:check', 'Could not fetch a valid release JSON from the remote')
    await runStartup({ markReady: () => undefined })
    expect(records(shell).slice(2)).toEqual([
      'WARN Update check failed: Could not fetch a valid release JSON from the remote',
      'INFO Deep link listener started',
      'INFO Startup cleanup complete',
    ])
  })

  it('ends when the offer cannot be shown', async () => {
    shell.updater.release = { version: '2.1.0' }
    shell.refuse('dialog:message', 'no display to show the dialog on')
    await expect(runStartup({ markReady: () => undefined })).rejects.toBe('no display to show the dialog on')
    expect(records(shell).at(-1)).toBe(AVAILABLE)
    expect(shell.events.count('deep-link://new-url')).toBe(0)
  })
})
