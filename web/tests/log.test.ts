import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import LogPanel from '../src/components/LogPanel.vue'
import { createAppVuetify } from '../src/plugins/vuetify'
import { invoke } from '../src/shell/bridge'
import { Store } from '../src/shell/store'
import { callerLocation, debug, error, info, warn } from '../src/services/logger'
import { useLogStore } from '../src/stores/log'
import { installFakeShell, type FakeShell } from './support/fakeShell'

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell()
  setActivePinia(createPinia())
})

async function startedLog() {
  const log = useLogStore()
  await log.init()
  return log
}

/** A record of native code, delivered to the page the way the facility sends it. */
async function nativeRecord(level: number, target: string, message: string) {
  shell.log.native(level, target, message)
  await flushPromises()
}

describe('log event intake', () => {
  it.each([
    ['the program', 'helper', 'system'],
    ['the shell', 'shell::assets', 'runtime'],
    ['the shell event loop', 'shell::glib', 'runtime'],
    ['the shell itself', 'shell', 'runtime'],
    ['a component whose name only begins like the shell', 'shellcheck', 'shellcheck'],
    ['an unnamed component', 'store', 'store'],
    ['the interface without location', 'webview', 'webview'],
    ['the interface', 'webview:handleClick@app://localhost/assets/index.js:1:2', 'app'],
  ])('names the source of a record of %s', async (_, target, source) => {
    const log = await startedLog()
    await nativeRecord(3, target, 'hello')
    expect(log.entries.map(({ source, message }) => ({ source, message }))).toEqual([{ source, message: 'hello' }])
  })

  it.each([
    ['keeps only the first line', 'first line\nsecond line\nthird', 'first line'],
    ['skips a blank first line', '   \n\t\n  next line\nlater', 'next line'],
    ['keeps an empty message', '', ''],
    ['keeps brackets inside the message', '[x] done [y]', '[x] done [y]'],
    ['removes colour sequences', '\u001b[1;31mred\u001b[0m and \u009b32mgreen\u001b[m', 'red and green'],
  ])('%s', async (_, message, shown) => {
    const log = await startedLog()
    await nativeRecord(3, 'helper', message)
    expect(log.entries[0]?.message).toBe(shown)
  })

  it('removes escape sequences before reading the fields', async () => {
    const log = await startedLog()
    shell.emitNative('log://log', { message: '\u001b[2m[2025-01-31]\u001b[0m[14:05:09][\u001b[32mINFO\u001b[0m][helper] ok', level: 3 })
    expect(log.entries[0]).toMatchObject({ source: 'system', message: 'ok' })
  })

  it.each([
    ['plain text', 'plain text'],
    ['three fields only', '[a][b][c] message'],
    ['fields not at the start', 'x [a][b][c][d] message'],
  ])('shows a line without four leading fields whole, with no source (%s)', async (_, line) => {
    const log = await startedLog()
    shell.emitNative('log://log', { message: line, level: 4 })
    expect(log.entries[0]).toMatchObject({ source: '', message: line, level: 'warn' })
  })

  it.each([
    [1, 'trace'],
    [2, 'debug'],
    [3, 'info'],
    [4, 'warn'],
    [5, 'error'],
    [0, 'info'],
    [6, 'info'],
    ['5', 'info'],
  ])('reads level %j as %s', async (level, name) => {
    const log = await startedLog()
    shell.emitNative('log://log', { message: '[d][t][X][helper] m', level })
    expect(log.entries[0]?.level).toBe(name)
  })

  it('stamps each entry with its time of arrival in UTC', async () => {
    const log = await startedLog()
    const before = Date.now()
    shell.emitNative('log://log', { message: '[2000-01-01][00:00:00][INFO][helper] old', level: 3 })
    const stamp = log.entries[0]?.timestamp ?? ''
    expect(stamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(Date.parse(stamp)).toBeGreaterThanOrEqual(before)
  })

  it('keeps the newest 500 records: the 501st drops the first', async () => {
    const log = await startedLog()
    for (let n = 1; n <= 501; n++) shell.emitNative('log://log', { message: `[d][t][INFO][helper] record ${n}`, level: 3 })
    expect(log.entries).toHaveLength(500)
    expect(log.entries[0]?.message).toBe('record 2')
    expect(log.entries[499]?.message).toBe('record 501')
  })

  it('never shows records written before it subscribed, though they were written', async () => {
    shell.log.native(3, 'helper', 'Tolva Helper started')
    await flushPromises()
    const log = await startedLog()
    await nativeRecord(3, 'helper', 'later')
    expect(log.entries.map((entry) => entry.message)).toEqual(['later'])
    expect(shell.log.lines[0]).toMatch(/^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[helper\] Tolva Helper started$/)
  })
})

describe('level filter and unread counter', () => {
  async function receiveEachLevel(log: ReturnType<typeof useLogStore>) {
    for (const [level, word] of [[2, 'DEBUG'], [3, 'INFO'], [4, 'WARN'], [5, 'ERROR']] as const) {
      shell.emitNative('log://log', { message: `[d][t][${word}][helper] ${word.toLowerCase()}`, level })
    }
    return log
  }

  it.each([
    ['error', ['error']],
    ['warn', ['warn', 'error']],
    ['info', ['info', 'warn', 'error']],
    ['debug', ['debug', 'info', 'warn', 'error']],
    ['trace', ['debug', 'info', 'warn', 'error']],
  ] as const)('at %s shows %j, in order of arrival', async (level, shown) => {
    const log = await receiveEachLevel(await startedLog())
    await log.setMinLevel(level)
    expect(log.filteredEntries.map((entry) => entry.message)).toEqual(shown)
    expect(log.entries).toHaveLength(4)
  })

  it('counts warnings and errors that arrive while closed, whatever the level shown', async () => {
    const log = await startedLog()
    await log.setMinLevel('error')
    await receiveEachLevel(log)
    expect(log.filteredEntries.map((entry) => entry.level)).toEqual(['error'])
    expect(log.unreadErrorCount).toBe(2)
  })

  it('does not count while open, and opening reads them', async () => {
    const log = await receiveEachLevel(await startedLog())
    log.isExpanded = true
    expect(log.unreadErrorCount).toBe(0)
    await receiveEachLevel(log)
    expect(log.unreadErrorCount).toBe(0)
    log.isExpanded = false
    await receiveEachLevel(log)
    expect(log.unreadErrorCount).toBe(2)
  })

  it('clear empties the list and the counter; markRead only the counter', async () => {
    const log = await receiveEachLevel(await startedLog())
    log.markRead()
    expect([log.entries.length, log.unreadErrorCount]).toEqual([4, 0])
    await receiveEachLevel(log)
    log.clear()
    expect([log.entries.length, log.unreadErrorCount]).toEqual([0, 0])
  })
})

describe('saved level and panel size', () => {
  it.each([
    [{ logLevel: 'debug' }, 'debug'],
    [{ logLevel: 'error' }, 'error'],
    [{ logLevel: 'verbose' }, 'info'],
    [{ logLevel: 'DEBUG' }, 'info'],
    [{ logLevel: '' }, 'info'],
    [{ logLevel: null }, 'info'],
    [{ logLevel: 2 }, 'info'],
    [{}, 'info'],
  ])('settings %j give the level %s', async (saved, level) => {
    shell.stores.seed('settings.json', saved)
    expect((await startedLog()).minLevel).toBe(level)
  })

  it.each([
    [{ logPanelSize: 40 }, 40],
    [{ logPanelSize: 10 }, 10],
    [{ logPanelSize: 80 }, 80],
    [{ logPanelSize: null }, 25],
    [{}, 25],
  ])('settings %j give the panel size %s', async (saved, size) => {
    shell.stores.seed('settings.json', saved)
    expect((await startedLog()).panelSize).toBe(size)
  })

  it('saves the level and the size at once, into the object other handles share', async () => {
    shell.stores.seed('settings.json', { apiKeyHint: 'kept' })
    const log = await startedLog()
    await log.setMinLevel('warn')
    expect(shell.stores.saved('settings.json')).toEqual({ apiKeyHint: 'kept', logLevel: 'warn' })
    await log.setPanelSize(37.5)
    expect(shell.stores.saved('settings.json')).toEqual({ apiKeyHint: 'kept', logLevel: 'warn', logPanelSize: 37.5 })
    const other = await Store.load('settings.json')
    expect(await other.get('logPanelSize')).toBe(37.5)
  })

  it('keeps a new value in memory when saving fails, and fails the call', async () => {
    const log = await startedLog()
    shell.refuse('store:save', 'failed to write store file: disk full')
    await expect(log.setPanelSize(42)).rejects.toBe('failed to write store file: disk full')
    await expect(log.setMinLevel('debug')).rejects.toBe('failed to write store file: disk full')
    expect([log.panelSize, log.minLevel]).toEqual([42, 'debug'])
  })

  it.each(['store:load', 'store:get', 'event:listen'])('fails to start when %s fails', async (cmd) => {
    shell.refuse(cmd, `${cmd} refused`)
    await expect(useLogStore().init()).rejects.toBe(`${cmd} refused`)
  })
})

describe('logging calls', () => {
  it.each([
    [error, 5, 'ERROR'],
    [warn, 4, 'WARN'],
    [info, 3, 'INFO'],
    [debug, 2, 'DEBUG'],
  ])('%o sends level %i and comes back as an app record', async (call, level, word) => {
    const log = await startedLog()
    await log.setMinLevel('debug')
    await call('a message\nwith two lines')
    await flushPromises()
    expect(shell.callsOf('log:write')[0]).toMatchObject({ level, message: 'a message\nwith two lines' })
    expect(shell.log.lines[0]).toContain(`[${word}][webview:`)
    expect(log.entries.at(-1)).toMatchObject({ source: 'app', message: 'a message' })
  })

  it('names the calling function and its script position', async () => {
    async function reportProgress() {
      await info('progress')
    }
    await reportProgress()
    expect(shell.callsOf('log:write')[0]?.location).toMatch(/^reportProgress@.+log\.test\.ts:\d+:\d+$/)
  })

  it('fails when the facility refuses the record', async () => {
    shell.refuse('log:write', 'Command log:write not allowed by ACL')
    await expect(info('x')).rejects.toBe('Command log:write not allowed by ACL')
  })

  it('is refused by the facility for a level outside 1 to 5', async () => {
    await expect(invoke('log:write', { level: 7, message: 'x' })).rejects.toMatch(/expected a level number from 1 to 5/)
    expect(shell.log.lines).toEqual([])
  })
})

describe('caller location from the call stack', () => {
  // As JavaScriptCore writes them: an asynchronous caller appears twice, native frames have no
  // position, and code outside functions has no name.
  const webkitStack = [
    'info@app://localhost/assets/index-abc.js:1:200',
    'handleClick@app://localhost/assets/index-abc.js:5:10',
    'asyncFunctionResume@[native code]',
    'handleClick@app://localhost/assets/index-abc.js:5:3',
    'global code@app://localhost/assets/index-abc.js:9:1',
  ].join('\n')

  const webkitAnonymousCaller = [
    'info@app://localhost/assets/index-abc.js:1:200',
    '@app://localhost/assets/index-abc.js:3:3',
    'forEach@[native code]',
    'refreshAll@app://localhost/assets/index-abc.js:7:9',
  ].join('\n')

  const v8Stack = [
    'Error',
    '    at Module.info (http://localhost:1420/src/services/logger.ts:60:10)',
    '    at Array.forEach (<anonymous>)',
    '    at http://localhost:1420/src/App.vue:12:3',
    '    at async checkFolder (http://localhost:1420/src/views/SettingsView.vue:88:7)',
  ].join('\n')

  it.each([
    ['WebKit', webkitStack, 'handleClick@app://localhost/assets/index-abc.js:5:10'],
    ['WebKit, anonymous caller', webkitAnonymousCaller, 'refreshAll@app://localhost/assets/index-abc.js:7:9'],
    ['V8', v8Stack, 'checkFolder@http://localhost:1420/src/views/SettingsView.vue:88:7'],
    ['a stack with only the own frame', 'info@a.js:1:2\n@a.js:3:4\nglobal code@a.js:5:1', undefined],
    ['no stack', undefined, undefined],
  ])('takes the first named script frame after the level function (%s)', (_, stack, location) => {
    expect(callerLocation(stack)).toBe(location)
  })

  it('sends no location when there is no such frame, so the target is plain webview', async () => {
    await invoke('log:write', { level: 3, message: 'no caller' })
    expect(shell.log.lines[0]).toMatch(/\[INFO\]\[webview\] no caller$/)
  })
})

describe('LogPanel', () => {
  // Every component that is drawn again, by name, for tests of what a new record redraws.
  const redrawn: string[] = []
  const redrawNoter = {
    updated(this: { $options: { name?: string; __name?: string } }) {
      redrawn.push(this.$options.name ?? this.$options.__name ?? '?')
    },
  }

  function mountPanel() {
    redrawn.length = 0
    return mount(LogPanel, {
      global: { plugins: [createAppVuetify()], mixins: [redrawNoter] },
      attachTo: document.body,
    })
  }

  function geometry(element: Element, sizes: { scrollTop: number; scrollHeight: number; clientHeight: number }) {
    Object.defineProperty(element, 'scrollHeight', { configurable: true, value: sizes.scrollHeight })
    Object.defineProperty(element, 'clientHeight', { configurable: true, value: sizes.clientHeight })
    // jsdom does no layout, so its scroll position is kept as a plain value.
    Object.defineProperty(element, 'scrollTop', { configurable: true, writable: true, value: sizes.scrollTop })
  }

  it('draws nothing while closed', async () => {
    const log = await startedLog()
    await nativeRecord(3, 'helper', 'hidden')
    const wrapper = mountPanel()
    expect(wrapper.find('[data-testid="log-list"]').exists()).toBe(false)
    log.isExpanded = true
    await nextTick()
    expect(wrapper.text()).toContain('hidden')
    wrapper.unmount()
  })

  it('shows "No log entries yet." with nothing to show, for example after clearing', async () => {
    const log = await startedLog()
    log.isExpanded = true
    const wrapper = mountPanel()
    expect(wrapper.text()).toBe('No log entries yet.')
    await nativeRecord(3, 'helper', 'one')
    expect(wrapper.text()).not.toContain('No log entries yet.')
    log.clear()
    await nextTick()
    expect(wrapper.text()).toBe('No log entries yet.')
    wrapper.unmount()
  })

  it('draws a row as time, level icon, source in brackets and message', async () => {
    const log = await startedLog()
    log.isExpanded = true
    const wrapper = mountPanel()
    await nativeRecord(5, 'helper', 'broken')
    shell.emitNative('log://log', { message: 'no fields', level: 4 })
    await nextTick()
    const [first, second] = wrapper.findAll('.log-row')
    expect(first?.find('.log-time').text()).toMatch(/^\d\d:\d\d:\d\d\s?(AM|PM)$/)
    expect(first?.find('.v-icon').classes()).toContain('mdi-close-circle')
    expect(first?.find('.v-icon').attributes('style')).toContain('--v-theme-error')
    expect(first?.find('.log-source').text()).toBe('[system]')
    expect(first?.find('.log-message').text()).toBe('broken')
    expect(second?.find('.v-icon').classes()).toContain('mdi-alert')
    expect(second?.find('.log-source').exists()).toBe(false)
    wrapper.unmount()
  })

  it.each([
    [{ scrollTop: 3, scrollHeight: 1000, clientHeight: 200 }, true, false],
    [{ scrollTop: 4, scrollHeight: 1000, clientHeight: 200 }, false, false],
    [{ scrollTop: 793, scrollHeight: 1000, clientHeight: 200 }, false, true],
    [{ scrollTop: 792, scrollHeight: 1000, clientHeight: 200 }, false, false],
    [{ scrollTop: 0, scrollHeight: 100, clientHeight: 200 }, true, true],
  ])('after a scroll to %j: at top %s, at end %s', async (sizes, atTop, atBottom) => {
    const log = await startedLog()
    log.isExpanded = true
    const wrapper = mountPanel()
    const list = wrapper.get('[data-testid="log-list"]')
    geometry(list.element, sizes)
    await list.trigger('scroll')
    expect([wrapper.vm.isAtTop, wrapper.vm.isAtBottom]).toEqual([atTop, atBottom])
    wrapper.unmount()
  })

  /** Records of the program's own code, numbered `from` to `to`, each delivered as it is written. */
  function records(from: number, to: number, levelOf: (n: number) => number = () => 3) {
    for (let n = from; n <= to; n++) {
      shell.emitNative('log://log', { message: `[d][t][X][helper] record ${n}`, level: levelOf(n) })
    }
  }

  const numbers = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `record ${from + i}`)

  async function openPanelWith(count: number, levelOf?: (n: number) => number) {
    const log = await startedLog()
    log.isExpanded = true
    const wrapper = mountPanel()
    records(1, count, levelOf)
    await flushPromises()
    return { log, wrapper, list: wrapper.get('[data-testid="log-list"]').element }
  }

  const rowsOf = (list: Element) => [...list.querySelectorAll('.log-row')]
  const messagesOf = (list: Element) => rowsOf(list).map((row) => row.querySelector('.log-message')?.textContent)

  it('shows the newest 500 records in order of arrival, whether they come one by one or in a burst', async () => {
    const { wrapper, list } = await openPanelWith(490)
    for (let n = 491; n <= 510; n++) {
      records(n, n)
      await flushPromises()
    }
    expect(messagesOf(list)).toEqual(numbers(11, 510))
    records(511, 530)
    await flushPromises()
    expect(messagesOf(list)).toEqual(numbers(31, 530))
    wrapper.unmount()
  })

  // Rows keyed by their place would each take the next record's text; only the changed ends move.
  it.each([
    ['below the limit', 10, [], 'record 11'],
    ['at the limit, where the oldest goes', 500, ['record 1'], 'record 501'],
  ])('adds one row for a new record and leaves the drawn rows untouched (%s)', async (_, count, removed, added) => {
    const { wrapper, list } = await openPanelWith(count)
    const before = rowsOf(list)
    const mutations: MutationRecord[] = []
    const observer = new MutationObserver((found) => mutations.push(...found))
    observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true })
    redrawn.length = 0
    records(count + 1, count + 1)
    await flushPromises()
    mutations.push(...observer.takeRecords())
    observer.disconnect()

    const nodes = (key: 'addedNodes' | 'removedNodes') =>
      mutations.flatMap((m) => [...m[key]]).map((node) => (node as Element).querySelector?.('.log-message')?.textContent)
    expect(nodes('removedNodes')).toEqual(removed)
    expect(nodes('addedNodes')).toEqual([added])
    expect(mutations.filter((m) => m.type !== 'childList' || m.target !== list)).toEqual([])
    expect(rowsOf(list).slice(0, -1)).toEqual(before.slice(removed.length))
    expect(redrawn).toEqual(['LogPanel'])
    wrapper.unmount()
  })

  it('keeps the rows of the records still shown when the level changes', async () => {
    const { log, wrapper, list } = await openPanelWith(12, (n) => (n % 3 === 0 ? 4 : 3))
    const warnings = rowsOf(list).filter((row) => row.getAttribute('data-level') === 'warn')
    await log.setMinLevel('warn')
    await flushPromises()
    expect(rowsOf(list)).toEqual(warnings)
    expect(messagesOf(list)).toEqual(['record 3', 'record 6', 'record 9', 'record 12'])
    await log.setMinLevel('info')
    await flushPromises()
    expect(messagesOf(list)).toEqual(numbers(1, 12))
    expect(rowsOf(list).filter((row) => warnings.includes(row))).toEqual(warnings)
    wrapper.unmount()
  })

  it('follows new records while at the end, and stays put once scrolled up', async () => {
    const log = await startedLog()
    log.isExpanded = true
    const wrapper = mountPanel()
    const list = wrapper.get('[data-testid="log-list"]')
    geometry(list.element, { scrollTop: 800, scrollHeight: 1000, clientHeight: 200 })
    await list.trigger('scroll')
    Object.defineProperty(list.element, 'scrollHeight', { configurable: true, value: 1100 })
    await nativeRecord(3, 'helper', 'new')
    await nextTick()
    expect(list.element.scrollTop).toBe(1100)

    geometry(list.element, { scrollTop: 892, scrollHeight: 1100, clientHeight: 200 })
    await list.trigger('scroll')
    expect(wrapper.vm.isAtBottom).toBe(false)
    Object.defineProperty(list.element, 'scrollHeight', { configurable: true, value: 1200 })
    await nativeRecord(3, 'helper', 'newer')
    await nextTick()
    expect(list.element.scrollTop).toBe(892)

    wrapper.vm.scrollToBottom()
    expect([list.element.scrollTop, wrapper.vm.isAtBottom]).toEqual([1200, true])
    wrapper.unmount()
  })
})
