// The start-up's file steps: the list, then its repair against the disk, then the lock watchers,
// each awaited before the next, all before the pages replace the skeleton.
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { runStartup } from '../src/startup'
import { useFilesStore } from '../src/stores/files'
import { installFakeShell, type FakeShell } from './support/fakeShell'
import { installDebouncedWatch } from './support/fakeFiles'
import { DOCX, editing, entry, JOB_FOLDER, placeCopies, records, savedList, seedList } from './support/filesFixtures'

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell()
  installDebouncedWatch(shell)
  setActivePinia(createPinia())
})

function start() {
  const steps: string[] = []
  const done = runStartup({ markReady: () => steps.push(`ready after ${shell.calls.length} calls`) })
  return { steps, done }
}

function indexOfCall(cmd: string, match: (args: Record<string, unknown>) => boolean = () => true): number {
  return shell.calls.findIndex((call) => call.cmd === cmd && match(call.args))
}

describe('start-up of the file workspace', () => {
  it('counts the checked-out files, repairs the list, then watches, before the pages show', async () => {
    const primaries = [editing('a.docx', { mimetype: DOCX }), editing('b.pdf')]
    const present = [1, 2, 3].map((n) => entry({ isPrimary: false, localPath: `${JOB_FOLDER}/Attachments/${n}.pdf` }))
    const unavailable = [4, 5].map(() => entry({ isPrimary: false, status: 'error', error: 'File unavailable on server' }))
    placeCopies(shell, ...primaries, ...present)
    seedList(shell, [...primaries, ...present, ...unavailable])
    // These entries are old; the start-up clean-up is not what this case is about.
    shell.stores.seed('settings.json', { cleanupThresholdDays: 0 })
    const { steps, done } = start()
    await done

    expect(records(shell)).toEqual([
      'INFO Settings loaded',
      'INFO File store loaded (2 checked-out files)',
      'INFO Reconciliation removed 2 stale file(s)',
      'INFO Helper is up to date',
      'INFO Deep link listener started',
    ])
    const files = useFilesStore()
    expect([files.fileCount, files.files.length]).toEqual([2, 5])
    // The repaired list was saved before the first watch started.
    const lastSave = shell.calls.map((call) => call.cmd).lastIndexOf('store:save')
    expect(lastSave).toBeGreaterThan(indexOfCall('store:load', (args) => args.path === 'files.json'))
    expect(indexOfCall('fs:watch')).toBeGreaterThan(lastSave)
    expect(savedList(shell)).toEqual(files.files)
    // The pages show once the watchers run, before any edit link is looked at.
    const lastWatch = shell.calls.map((call) => call.cmd).lastIndexOf('fs:watch')
    expect(steps).toHaveLength(1)
    const callsBeforeReady = Number(/\d+/.exec(steps[0] ?? '')?.[0])
    expect(callsBeforeReady).toBeGreaterThan(lastWatch)
    expect(indexOfCall('deep-link:get-current')).toBeGreaterThanOrEqual(callsBeforeReady)
  })

  it('writes no reconciliation record when nothing is stale', async () => {
    const { done } = start()
    await done
    expect(records(shell)).toEqual([
      'INFO Settings loaded',
      'INFO File store loaded (0 checked-out files)',
      'INFO Helper is up to date',
      'INFO Deep link listener started',
      'INFO Startup cleanup complete',
    ])
  })

  it('awaits the repair before the watchers and the pages', async () => {
    const doc = editing('a.docx', { mimetype: DOCX })
    placeCopies(shell, doc)
    seedList(shell, [doc])
    const release = shell.hold('fs:exists')
    const { steps, done } = start()
    await flushPromises()
    expect(records(shell).at(-1)).toBe('INFO File store loaded (1 checked-out files)')
    expect([indexOfCall('fs:watch'), steps]).toEqual([-1, []])
    release()
    await done
    expect(indexOfCall('fs:watch')).toBeGreaterThan(-1)
    expect(steps).toHaveLength(1)
  })

  it('ends the chain when the list cannot be opened', async () => {
    shell.handle('store:load', (args) => {
      if (args.path === 'files.json') throw 'failed to load store files.json: Permission denied (os error 13)'
      return shell.resources.add({ store: shell.stores.open(String(args.path), {}) })
    })
    const { steps, done } = start()
    await expect(done).rejects.toBe('failed to load store files.json: Permission denied (os error 13)')
    expect(records(shell)).toEqual(['INFO Settings loaded'])
    expect(steps).toEqual([])
  })
})
