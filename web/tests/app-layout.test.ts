import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router'
import App from '../src/App.vue'
import { createAppVuetify } from '../src/plugins/vuetify'
import { AppError, AppErrorCode } from '../src/services/errors'
import { routes as appRoutes } from '../src/router'
import { useAppStore } from '../src/stores/app'
import { useFilesStore } from '../src/stores/files'
import { useLogStore } from '../src/stores/log'
import { FOLDERS, installFakeShell, type FakeShell } from './support/fakeShell'
import { entry } from './support/filesFixtures'
import { squeezed } from './support/homePage'

type RejectionListener = (reason: unknown) => void
// The test runner's process: rejections that nothing handles reach it instead of the window.
const runner = (globalThis as unknown as {
  process: {
    on(event: 'unhandledRejection', listener: RejectionListener): void
    off(event: 'unhandledRejection', listener: RejectionListener): void
    once(event: 'unhandledRejection', listener: RejectionListener): void
  }
}).process

let shell: FakeShell
let wrapper: VueWrapper | undefined

beforeEach(() => {
  shell = installFakeShell()
  // jsdom has no visual viewport; overlays (menus, tooltips, notifications) read it.
  vi.stubGlobal('visualViewport', null)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
})

async function mountApp(options: { routes?: readonly RouteRecordRaw[] } = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes: options.routes ?? appRoutes })
  await router.push('/')
  await router.isReady()
  wrapper = mount(App, {
    global: { plugins: [createPinia(), router, createAppVuetify()] },
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}

function errorLines(): string[] {
  return shell.log.lines.filter((line) => line.includes('[ERROR]')).map((line) => line.replace(/^(\[[^\]]*\]){4} /, ''))
}

function paneHeights(app: VueWrapper): [string | undefined, string | undefined] {
  const height = (testId: string) => app.get(`[data-testid="${testId}"]`).attributes('style')?.match(/height: ([\d.]+%)/)?.[1]
  return [height('content-pane'), height('log-pane')]
}

function header(app: VueWrapper) {
  return app.get('[data-testid="log-header"]')
}

describe('start-up', () => {
  it('shows the skeleton until the activity log has started, then the page', async () => {
    const release = shell.hold('store:load')
    const app = await mountApp()
    expect(app.find('[data-testid="app-skeleton"]').exists()).toBe(true)
    expect(app.find('.main-area h1').exists()).toBe(false)
    expect(app.find('.v-navigation-drawer').text()).toContain('Home')
    expect(header(app).text()).toContain('Application Logs')

    release()
    await flushPromises()
    expect(app.find('[data-testid="app-skeleton"]').exists()).toBe(false)
    expect(app.get('.main-area h1').text()).toBe('Currently editing')
    expect(shell.events.count('log://log')).toBe(1)
  })

  it('keeps the skeleton and reports a failed step as an unhandled rejection', async () => {
    shell.refuse('store:load', 'failed to open settings.json')
    const app = await mountApp()
    expect(app.find('[data-testid="app-skeleton"]').exists()).toBe(true)
    expect(errorLines()).toEqual([
      'Unhandled rejection: failed to open settings.json',
      'Unexpected error: failed to open settings.json',
    ])
    expect(shell.dialogs.shown).toEqual([
      { message: 'Unexpected error: failed to open settings.json', title: 'Error', kind: 'error', buttons: [] },
    ])
    expect(shell.events.count('log://log')).toBe(0)
  })

  it('loads the settings and the key after the activity log, then logs "Settings loaded"', async () => {
    const release = shell.hold('vault:initialize')
    const app = await mountApp()
    expect(shell.events.count('log://log')).toBe(1)
    expect(shell.log.messages).not.toContain('Settings loaded')
    expect(app.find('[data-testid="app-skeleton"]').exists()).toBe(true)

    release()
    await flushPromises()
    expect(shell.log.messages).toEqual([
      'Settings loaded',
      'File store loaded (0 checked-out files)',
      'Helper is up to date',
      'Deep link listener started',
      'Startup cleanup complete',
    ])
    expect(shell.stores.saved('settings.json')).toEqual({ localFileDir: '/home/tester/Documents/Tolva Helper' })
    expect(app.find('[data-testid="app-skeleton"]').exists()).toBe(false)
  })

  it('keeps the skeleton when the settings fail to load, with two error records and the dialog', async () => {
    const folders: Record<string, string> = { ...FOLDERS }
    shell.handle('path:resolve-directory', (args) => {
      if (args.directory === 'document') throw 'no Documents folder'
      return folders[String(args.directory)]
    })
    const app = await mountApp()
    expect(app.find('[data-testid="app-skeleton"]').exists()).toBe(true)
    expect(errorLines()).toEqual(['Unhandled rejection: no Documents folder', 'Unexpected error: no Documents folder'])
    expect(shell.dialogs.shown.map((dialog) => [dialog.title, dialog.message])).toEqual([['Error', 'Unexpected error: no Documents folder']])
    expect(shell.log.messages).not.toContain('Settings loaded')
  })

  it.each([
    ['dark', 'v-theme--dark'],
    ['light', 'v-theme--light'],
    ['system', 'v-theme--light'],
  ])('applies a stored theme %s once loaded', async (stored, themeClass) => {
    shell.stores.seed('settings.json', { themePreference: stored })
    const app = await mountApp()
    expect(app.get('.v-application').classes()).toContain(themeClass)
  })

  it('recolours at once when the theme setting changes', async () => {
    const app = await mountApp()
    useAppStore().themePreference = 'dark'
    await flushPromises()
    expect(app.get('.v-application').classes()).toContain('v-theme--dark')
  })

  it('has the native dialogs follow the theme setting, and the desktop again with "System"', async () => {
    shell.stores.seed('settings.json', { themePreference: 'dark' })
    await mountApp()
    const seen = [shell.windows.theme]
    for (const choice of ['light', 'system', 'dark', 'system']) {
      useAppStore().themePreference = choice
      await flushPromises()
      seen.push(shell.windows.theme)
    }
    expect(seen).toEqual(['dark', 'light', null, 'dark', null])
    expect(shell.windows.requests.filter((request) => request === 'set-theme')).toHaveLength(5)
  })

  it('keeps the interface theme and writes a warning when the native dialogs refuse it', async () => {
    const app = await mountApp()
    shell.refuse('window:set-theme', 'no display settings')
    useAppStore().themePreference = 'dark'
    await flushPromises()
    expect(app.get('.v-application').classes()).toContain('v-theme--dark')
    expect(shell.log.lines.filter((line) => line.includes('[WARN]')).map((line) => line.replace(/^(\[[^\]]*\]){4} /, ''))).toEqual([
      'Native dialogs keep their theme: no display settings',
    ])
    expect(shell.dialogs.shown).toEqual([])
  })
})

describe('error capture', () => {
  function rejection(reason: unknown): Event {
    const event = new Event('unhandledrejection', { cancelable: true })
    Object.defineProperty(event, 'reason', { value: reason })
    return event
  }

  it.each([
    ['an Error', new Error('lost'), 'lost'],
    ['a native failure text', 'failed to remove /x: Permission denied (os error 13)', 'failed to remove /x: Permission denied (os error 13)'],
    ['an AppError', new AppError(AppErrorCode.AUTH_MISSING, 'API key missing', '401'), 'API key missing'],
  ])('reports an unhandled rejection of %s: its record first, then the dialog', async (_, reason, text) => {
    await mountApp()
    const event = rejection(reason)
    window.dispatchEvent(event)
    await flushPromises()
    expect(errorLines()).toEqual([`Unhandled rejection: ${text}`, `Unexpected error: ${text}`])
    expect(shell.dialogs.shown.map((dialog) => [dialog.title, dialog.message])).toEqual([['Error', `Unexpected error: ${text}`]])
    expect(event.defaultPrevented).toBe(true)
  })

  it.each([
    ['an event handler', () => { throw new Error('boom') }],
    ['an asynchronous handler', async () => { await Promise.resolve(); throw new Error('boom') }],
  ])('stops an error of %s below the root and shows "Unexpected error: "', async (_, onClick) => {
    const Broken = defineComponent({ setup: () => () => h('button', { 'data-testid': 'broken', onClick }, 'Break') })
    const app = await mountApp({ routes: [{ path: '/', component: Broken }, ...appRoutes.slice(1)] })
    await app.get('[data-testid="broken"]').trigger('click')
    await flushPromises()
    expect(errorLines()).toEqual(['Unexpected error: boom'])
    expect(shell.dialogs.shown.map((dialog) => dialog.message)).toEqual(['Unexpected error: boom'])
  })

  it('does not feed a failing error dialog back into itself', async () => {
    // As a browser does, turn rejections nothing handles into the window's event (a few times
    // at most, so that a loop fails the test instead of hanging it).
    let forwarded = 0
    const forward = (reason: unknown) => forwarded++ < 5 && window.dispatchEvent(rejection(reason))
    runner.on('unhandledRejection', forward)
    try {
      shell.refuse('dialog:message', 'no display')
      await mountApp()
      window.dispatchEvent(rejection('first'))
      await new Promise((resolve) => setTimeout(resolve, 50))
      expect(shell.callsOf('dialog:message')).toHaveLength(1)
    } finally {
      runner.off('unhandledRejection', forward)
    }
  })
})

describe('navigation drawer', () => {
  it.each([
    ['nothing', [], null],
    ['only related attachments', [entry({ isPrimary: false })], null],
    ['two checked-out files and a related one', [entry(), entry({ status: 'downloading' }), entry({ isPrimary: false })], '2'],
  ])('with %s in the list shows the Home badge %s', async (_, entries, badge) => {
    const app = await mountApp()
    useFilesStore().appendEntries(...entries)
    await flushPromises()
    const found = app.find('[data-testid="file-count-badge"]')
    expect(found.exists() ? found.text() : null).toBe(badge)
    if (badge) expect(found.element.closest('.v-list-item')?.textContent).toContain('Home')
  })

  it('names the Home item with the count its badge shows', async () => {
    const app = await mountApp()
    const files = useFilesStore()
    files.appendEntries(entry())
    await flushPromises()
    expect(app.get('[data-testid="file-count-badge"] [role="status"]').attributes('aria-label')).toBe('1 checked-out file')
    files.appendEntries(entry(), entry())
    await flushPromises()
    expect(app.get('[data-testid="file-count-badge"] [role="status"]').attributes('aria-label')).toBe('3 checked-out files')
  })

  // The list's own roving focus would leave every item but one to the arrow keys.
  it('makes every item a stop of its own for Tab, and no list one', async () => {
    const app = await mountApp()
    const drawer = app.get('.v-navigation-drawer')
    const items = drawer.findAll('.v-list-item')
    expect(items.map((item) => [squeezed(item.text()), item.attributes('tabindex')])).toEqual([
      ['Home', '0'],
      ['Settings', '0'],
      ['About', '0'],
    ])
    expect(drawer.findAll('.v-list').map((list) => list.attributes('tabindex'))).toEqual(['-1', '-1'])
    await app.get('.v-list-item[href="/settings"]').trigger('click')
    await flushPromises()
    expect(drawer.findAll('.v-list-item').map((item) => item.attributes('tabindex'))).toEqual(['0', '0', '0'])
  })

  it('follows the list as files leave it', async () => {
    const app = await mountApp()
    const files = useFilesStore()
    const [first, second] = [entry(), entry()]
    files.appendEntries(first, second)
    await flushPromises()
    expect(app.get('[data-testid="file-count-badge"]').text()).toBe('2')
    files.removeEntries([first.id, second.id])
    await flushPromises()
    expect(app.find('[data-testid="file-count-badge"]').exists()).toBe(false)
  })
})

describe('log panel split', () => {
  it.each([
    [undefined, 25],
    [10, 25],
    [45, 45],
    [80, 60],
  ])('with a saved size of %s starts closed and opens at %s', async (saved, opened) => {
    if (saved !== undefined) shell.stores.seed('settings.json', { logPanelSize: saved })
    const app = await mountApp()
    expect(paneHeights(app)).toEqual(['100%', '0%'])
    expect(useLogStore().isExpanded).toBe(false)

    await header(app).trigger('click')
    await flushPromises()
    expect(paneHeights(app)).toEqual([`${100 - opened}%`, `${opened}%`])
    expect(useLogStore().isExpanded).toBe(true)
  })

  it('closes and reopens with the chevron, and a click on the open bar does nothing', async () => {
    const app = await mountApp()
    await app.get('[data-testid="log-toggle"]').trigger('click')
    expect(paneHeights(app)).toEqual(['75%', '25%'])
    await header(app).trigger('click')
    expect(paneHeights(app)).toEqual(['75%', '25%'])
    await app.get('[data-testid="log-toggle"]').trigger('click')
    expect(paneHeights(app)).toEqual(['100%', '0%'])
    expect(useLogStore().isExpanded).toBe(false)
  })

  // A separator's content is presentational: the bar's buttons must not sit inside one.
  it('places the header bar in the split, with its buttons outside any separator and the handle as one', async () => {
    const app = await mountApp()
    const splitter = document.querySelector('.splitpanes__splitter')
    expect(splitter?.contains(header(app).element)).toBe(true)
    const toggle = app.get('[data-testid="log-toggle"]')
    expect(toggle.attributes('aria-label')).toBe('Expand log panel')
    expect(toggle.element.closest('[role="separator"]')).toBeNull()
    expect(app.find('[role="separator"]').exists()).toBe(false)

    await toggle.trigger('click')
    const handle = app.get('[role="separator"]')
    expect(handle.attributes()).toMatchObject({
      'aria-label': 'Resize log panel',
      'aria-orientation': 'horizontal',
      'aria-valuenow': '25',
      tabindex: '0',
    })
    expect(handle.find('button').exists()).toBe(false)
    for (const button of header(app).findAll('button')) {
      expect(button.element.closest('[role="separator"]'), button.html()).toBeNull()
      expect(button.attributes('aria-label') ?? button.text(), button.html()).toBeTruthy()
    }
    expect(app.get('[data-testid="log-toggle"]').attributes('aria-label')).toBe('Collapse log panel')
  })

  describe('dragging', () => {
    const HEIGHT = 1000

    function layOut(app: VueWrapper) {
      const split = app.get('.root-split').element as HTMLElement
      Object.defineProperty(split, 'clientHeight', { configurable: true, value: HEIGHT })
      split.getBoundingClientRect = () => new DOMRect(0, 0, 800, HEIGHT)
      const separator = split.querySelector('.splitpanes__splitter') as HTMLElement
      // The bar's top edge sits at the boundary; presses are made exactly there.
      separator.getBoundingClientRect = () => new DOMRect(0, HEIGHT - logSize(app) * 10, 800, 40)
    }

    function logSize(app: VueWrapper): number {
      return parseFloat(paneHeights(app)[1] ?? '0')
    }

    async function nextFrame() {
      await new Promise((resolve) => requestAnimationFrame(resolve))
      await flushPromises()
    }

    async function drag(app: VueWrapper, toLogPercent: number) {
      const bar = header(app).element
      const from = HEIGHT - logSize(app) * 10
      bar.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientY: from }))
      document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientY: HEIGHT - toLogPercent * 10 }))
      await nextFrame()
    }

    async function release() {
      document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }))
      await new Promise((resolve) => setTimeout(resolve, 120))
      await flushPromises()
    }

    async function openApp() {
      const app = await mountApp()
      layOut(app)
      await header(app).trigger('click')
      await flushPromises()
      return app
    }

    it('moves the boundary, remembering sizes of 25 and more only', async () => {
      const app = await openApp()
      await drag(app, 40)
      expect(paneHeights(app)).toEqual(['60%', '40%'])
      expect(shell.stores.saved('settings.json')?.logPanelSize).toBe(40)

      await drag(app, 20)
      await release()
      expect(paneHeights(app)).toEqual(['80%', '20%'])
      expect(shell.stores.saved('settings.json')?.logPanelSize).toBe(40)

      await app.get('[data-testid="log-toggle"]').trigger('click')
      await app.get('[data-testid="log-toggle"]').trigger('click')
      expect(paneHeights(app)).toEqual(['60%', '40%'])
    })

    it('keeps the log panel at 60 at most', async () => {
      const app = await openApp()
      await drag(app, 90)
      await release()
      expect(paneHeights(app)).toEqual(['40%', '60%'])
    })

    it('closes the panel when dragged to the bottom, and it reopens at the last remembered size', async () => {
      const app = await openApp()
      await drag(app, 30)
      await release()
      await drag(app, 0)
      expect(useLogStore().isExpanded).toBe(false)
      expect(paneHeights(app)).toEqual(['100%', '0%'])
      document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientY: 500 }))
      await nextFrame()
      expect(paneHeights(app)).toEqual(['100%', '0%'])
      await release()

      await header(app).trigger('click')
      expect(paneHeights(app)).toEqual(['70%', '30%'])
    })

    it('ignores drags of the collapsed bar', async () => {
      const app = await mountApp()
      layOut(app)
      await drag(app, 40)
      await release()
      expect(paneHeights(app)).toEqual(['100%', '0%'])
      expect(useLogStore().isExpanded).toBe(false)
    })

    it('does not start a drag from a button of the bar', async () => {
      const app = await openApp()
      const button = app.get('[data-testid="log-toggle"]').element
      button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientY: 750 }))
      document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientY: 500 }))
      await nextFrame()
      await release()
      expect(paneHeights(app)).toEqual(['75%', '25%'])
    })

    it('reports a failed save of the size as an unhandled rejection and keeps the size', async () => {
      const app = await openApp()
      shell.refuse('store:save', 'failed to write store file')
      const reported = new Promise<unknown>((resolve) => runner.once('unhandledRejection', resolve))
      await drag(app, 35)
      await release()
      expect(await reported).toBe('failed to write store file')
      expect(paneHeights(app)).toEqual(['65%', '35%'])
    })
  })

  it('blocks text selection from a press on the bar until the next release anywhere', async () => {
    const app = await mountApp()
    const selectStart = () => {
      const event = new Event('selectstart', { bubbles: true, cancelable: true })
      document.body.dispatchEvent(event)
      return event.defaultPrevented
    }
    header(app).element.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    expect(document.documentElement.classList).toContain('no-select')
    expect(selectStart()).toBe(true)

    document.body.dispatchEvent(new Event('pointerup', { bubbles: true }))
    expect(document.documentElement.classList).not.toContain('no-select')
    expect(selectStart()).toBe(false)
  })
})

describe('log header bar', () => {
  async function warnings(count: number) {
    for (let n = 0; n < count; n++) shell.log.native(4, 'helper', `warning ${n}`)
    await flushPromises()
  }

  it('while collapsed shows the label, the unread count and only the chevron', async () => {
    const app = await mountApp()
    expect(app.find('[data-testid="unread-badge"]').exists()).toBe(false)
    await warnings(2)
    expect(app.get('[data-testid="unread-badge"]').text()).toBe('2')
    expect(header(app).findAll('button')).toHaveLength(1)
    expect(app.get('[data-testid="log-toggle"] .v-icon').classes()).toContain('mdi-chevron-up')

    await header(app).trigger('click')
    expect(app.find('[data-testid="unread-badge"]').exists()).toBe(false)
    expect(useLogStore().unreadErrorCount).toBe(0)
    expect(app.get('[data-testid="log-toggle"] .v-icon').classes()).toContain('mdi-chevron-down')
  })

  it('while open offers the level menu, which saves the chosen level', async () => {
    shell.stores.seed('settings.json', { logLevel: 'warn' })
    const app = await mountApp()
    await header(app).trigger('click')
    const button = app.get('[data-testid="level-button"]')
    expect(button.text()).toBe('Warn')
    expect(button.find('.v-icon').classes()).toContain('mdi-alert')

    await button.trigger('click')
    await flushPromises()
    const items = [...document.querySelectorAll('[data-testid="level-menu"] .v-list-item')]
    expect(items.map((item) => item.textContent?.trim())).toEqual(['Error', 'Warn', 'Info', 'Debug', 'Trace'])
    expect(items.map((item) => item.classList.contains('v-list-item--active'))).toEqual([false, true, false, false, false])

    ;(items[3] as HTMLElement).click()
    await flushPromises()
    expect(useLogStore().minLevel).toBe('debug')
    expect(shell.stores.saved('settings.json')?.logLevel).toBe('debug')
    expect(useLogStore().isExpanded).toBe(true)
  })

  it('clears the list with "Clear logs", and "Scroll to end" is disabled at the end', async () => {
    const app = await mountApp()
    await header(app).trigger('click')
    await warnings(3)
    const [scrollButton, clearButton] = [
      app.get('button[aria-label="Scroll to end"]'),
      app.get('button[aria-label="Clear logs"]'),
    ]
    expect(scrollButton.attributes('disabled')).toBeDefined()
    // The start-up's own records come before the warnings.
    expect(app.findAll('.log-row').slice(-3).map((row) => row.text())).toEqual(
      [0, 1, 2].map((n) => expect.stringContaining(`warning ${n}`)),
    )
    await clearButton.trigger('click')
    expect(app.find('[data-testid="log-list"]').text()).toBe('No log entries yet.')
    expect(useLogStore().isExpanded).toBe(true)
  })

  it('resizes from the keyboard only through the handle of the open panel', async () => {
    const app = await mountApp()
    const press = async (element: Element, key: string) => {
      element.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))
      await flushPromises()
    }
    const toggle = app.get('[data-testid="log-toggle"]')
    await press(toggle.element, 'ArrowUp')
    await press(header(app).element, 'ArrowUp')
    expect(paneHeights(app)).toEqual(['100%', '0%'])

    await toggle.trigger('click')
    expect(paneHeights(app)).toEqual(['75%', '25%'])
    await press(app.get('[data-testid="log-toggle"]').element, 'ArrowUp')
    expect(paneHeights(app)).toEqual(['75%', '25%'])
    await press(app.get('[data-testid="log-resize-handle"]').element, 'ArrowUp')
    expect(paneHeights(app)).toEqual(['70%', '30%'])
    expect(app.get('[data-testid="log-resize-handle"]').attributes('aria-valuenow')).toBe('30')
  })
})
