import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { h } from 'vue'
import { VApp } from 'vuetify/components'
import NotificationArea from '../src/components/NotificationArea.vue'
import { createAppVuetify } from '../src/plugins/vuetify'
import { bringWindowToFront } from '../src/services/window'
import { useNotificationsStore } from '../src/stores/notifications'
import { installFakeShell, type FakeShell } from './support/fakeShell'

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell()
  setActivePinia(createPinia())
})

describe('transient notifications', () => {
  it.each([
    ['success', 'mdi-check-circle-outline', 4000],
    ['info', 'mdi-information-outline', 4000],
    ['warning', 'mdi-alert-outline', 6000],
  ] as const)('%s queues an item with its icon and time-out', (kind, icon, timeout) => {
    const notifications = useNotificationsStore()
    notifications[kind]('Saved')
    expect(notifications.queue).toEqual([{ text: 'Saved', color: kind, icon, timeout }])
  })

  it('queues in order, oldest first, without a limit', () => {
    const notifications = useNotificationsStore()
    for (let n = 0; n < 50; n++) notifications.info(`n${n}`)
    notifications.warning('last')
    expect(notifications.queue).toHaveLength(51)
    expect(notifications.queue[0]?.text).toBe('n0')
    expect(notifications.queue[50]?.text).toBe('last')
  })
})

describe('error', () => {
  it('logs, brings the window forward, then shows the "Error" dialog until it is closed', async () => {
    shell.windows.state.minimized = true
    shell.windows.state.visible = false
    const notifications = useNotificationsStore()
    let done = false
    const closed = notifications.error('Download failed').then(() => (done = true))
    await flushPromises()

    expect(shell.calls.map((call) => call.cmd)).toEqual([
      'log:write',
      'window:unminimize',
      'window:show',
      'window:set-focus',
      'dialog:message',
    ])
    expect(shell.log.lines[0]).toMatch(/\[ERROR\]\[webview:[^\]]+\] Download failed$/)
    expect(shell.windows.state).toEqual({ visible: true, minimized: false, focused: true })
    expect(shell.dialogs.shown).toEqual([{ message: 'Download failed', title: 'Error', kind: 'error', buttons: [] }])
    expect(done).toBe(false)

    shell.dialogs.answer()
    await closed
    expect(done).toBe(true)
    expect(notifications.queue).toEqual([])
  })

  it('opens one dialog per call, each completing with its own answer', async () => {
    const notifications = useNotificationsStore()
    const finished: string[] = []
    const first = notifications.error('one').then(() => finished.push('one'))
    const second = notifications.error('two').then(() => finished.push('two'))
    await flushPromises()
    expect(shell.dialogs.shown.map((dialog) => dialog.message)).toEqual(['one', 'two'])
    shell.dialogs.answer()
    await first
    expect(finished).toEqual(['one'])
    shell.dialogs.answer()
    await second
    expect(finished).toEqual(['one', 'two'])
  })

  it('fails without a dialog when the record is refused', async () => {
    shell.refuse('log:write', 'Command log:write not allowed by ACL')
    await expect(useNotificationsStore().error('x')).rejects.toBe('Command log:write not allowed by ACL')
    expect(shell.dialogs.shown).toEqual([])
  })

  it('fails when the dialog cannot open', async () => {
    shell.refuse('dialog:message', 'no display')
    await expect(useNotificationsStore().error('x')).rejects.toBe('no display')
  })
})

describe('bringWindowToFront', () => {
  it.each([
    ['window:unminimize', ['unminimize']],
    ['window:show', ['unminimize', 'show']],
    ['window:set-focus', ['unminimize', 'show', 'set-focus']],
  ])('stops quietly at the first failure (%s)', async (failing, attempted) => {
    shell.refuse(failing, 'window not found')
    await expect(bringWindowToFront()).resolves.toBeUndefined()
    expect(shell.calls.map((call) => call.cmd.replace('window:', ''))).toEqual(attempted)
    expect(shell.log.lines).toEqual([])
  })

  it('lets the error dialog open although the window could not come forward', async () => {
    shell.refuse('window:unminimize', 'window not found')
    const closed = useNotificationsStore().error('still shown')
    await flushPromises()
    expect(shell.dialogs.shown.map((dialog) => dialog.message)).toEqual(['still shown'])
    shell.dialogs.answer()
    await closed
  })
})

describe('notification area', () => {
  beforeEach(() => {
    // jsdom has no visual viewport; overlays read it when they open.
    vi.stubGlobal('visualViewport', null)
  })

  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  function mountArea() {
    return mount(VApp, {
      slots: { default: () => h(NotificationArea) },
      global: { plugins: [createAppVuetify()], stubs: { transition: false } },
      attachTo: document.body,
    })
  }

  /** The text of the notification on screen, or null. */
  function shownText(): string | null {
    const bars = document.querySelectorAll('.v-snackbar--active .v-snackbar__wrapper')
    if (bars.length > 1) throw new Error('more than one notification on screen')
    return bars[0]?.textContent?.trim() ?? null
  }

  /** Advances the clock in steps, letting transitions finish between them. */
  async function advance(ms: number) {
    for (let passed = 0; passed < ms; passed += 100) {
      await vi.advanceTimersByTimeAsync(100)
      await flushPromises()
    }
  }

  it('shows the queue one at a time, each for its time-out, in the order queued', async () => {
    vi.useFakeTimers()
    const notifications = useNotificationsStore()
    const wrapper = mountArea()
    notifications.success('first')
    notifications.success('second')
    notifications.success('third')
    await advance(100)
    expect(shownText()).toBe('first')
    expect(notifications.queue.map((item) => item.text)).toEqual(['second', 'third'])

    await advance(3700)
    expect(shownText()).toBe('first')
    await advance(1000)
    expect(shownText()).toBe('second')
    await advance(4000)
    expect(shownText()).toBe('third')
    await advance(4500)
    expect(shownText()).toBeNull()
    expect(notifications.queue).toEqual([])
    wrapper.unmount()
  })

  it('brings a warning queued during a success after it, for 6000 ms', async () => {
    vi.useFakeTimers()
    const notifications = useNotificationsStore()
    const wrapper = mountArea()
    notifications.success('uploaded')
    await advance(2000)
    notifications.warning('still open')
    await advance(1000)
    expect(shownText()).toBe('uploaded')
    await advance(1500)
    expect(shownText()).toBe('still open')
    await advance(5500)
    expect(shownText()).toBe('still open')
    await advance(1000)
    expect(shownText()).toBeNull()
    wrapper.unmount()
  })

  it('draws the kind colour and its icon before the text, with no close button', async () => {
    vi.useFakeTimers()
    const notifications = useNotificationsStore()
    const wrapper = mountArea()
    notifications.warning('careful')
    await advance(100)
    const bar = document.querySelector('.v-snackbar--active .v-snackbar__wrapper')
    expect(bar?.classList).toContain('bg-warning')
    const icon = bar?.querySelector('.v-snackbar__prepend .v-icon')
    expect(icon?.classList).toContain('mdi-alert-outline')
    expect(icon?.compareDocumentPosition(bar?.querySelector('.v-snackbar__content') as Node)).toBe(Node.DOCUMENT_POSITION_FOLLOWING)
    expect(bar?.querySelector('button')).toBeNull()
    wrapper.unmount()
  })
})
