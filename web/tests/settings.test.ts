import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { VApp } from 'vuetify/components'
import App from '../src/App.vue'
import { createAppVuetify } from '../src/plugins/vuetify'
import { routes } from '../src/router'
import { useAppStore } from '../src/stores/app'
import { useFilesStore } from '../src/stores/files'
import { useLogStore } from '../src/stores/log'
import { useNotificationsStore } from '../src/stores/notifications'
import { FOLDERS, installFakeShell, type FakeShell } from './support/fakeShell'
import { webService } from './support/webService'

const SNAPSHOT = `${FOLDERS.appData}/vault.hold`
const SETTINGS_PATH = `${FOLDERS.appData}/settings.json`
const KEY = 'tk_live_0123456789'

let shell: FakeShell
let wrapper: VueWrapper | undefined

beforeEach(() => {
  shell = installFakeShell()
  // jsdom has no visual viewport; tooltips read it.
  vi.stubGlobal('visualViewport', null)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

/** An element found by `get`. */
type Found<E extends Element = Element> = ReturnType<VueWrapper['get']> & { element: E }

interface Mounted {
  readonly page: VueWrapper
  readonly router: Router
  readonly pinia: Pinia
}

/** The Settings page in a bare layout, after the stores have loaded as at start-up. */
async function mountSettings(options: { path?: string; key?: string; from?: string } = {}): Promise<Mounted> {
  const pinia = createPinia()
  setActivePinia(pinia)
  await useLogStore().init()
  await useAppStore().init()
  if (options.key !== undefined) await useAppStore().setAuthToken(options.key)
  await flushPromises()
  const router = createRouter({ history: createMemoryHistory(), routes })
  if (options.from !== undefined) await router.push(options.from)
  await router.push(options.path ?? '/settings')
  await router.isReady()
  const Layout = defineComponent({ render: () => h(VApp, () => h(RouterView)) })
  wrapper = mount(Layout, { global: { plugins: [pinia, router, createAppVuetify()] }, attachTo: document.body })
  await flushPromises()
  return { page: wrapper, router, pinia }
}

function byTestId(page: VueWrapper, id: string): Found {
  return page.get(`[data-testid="${id}"]`)
}

function isDisabled(button: Found): boolean {
  return button.attributes('disabled') !== undefined
}

function saved(): Record<string, unknown> {
  return shell.stores.saved('settings.json') ?? {}
}

function savedKey(): string | undefined {
  const value = shell.vaults.savedRecord(SNAPSHOT, 'tolva-helper', 'tolva-api-key')
  return value === undefined ? undefined : new TextDecoder().decode(value)
}

/** Messages of the records written at `level` (e.g. "ERROR"). */
function logged(level: string): string[] {
  return shell.log.lines.filter((line) => line.includes(`][${level}][`)).map((line) => line.replace(/^(\[[^\]]*\]){4} /, ''))
}

/** Counts every write of settings.json from now on. */
function countSettingsWrites(): () => number {
  let writes = 0
  shell.fs.watch([FOLDERS.appData], (message) => {
    if (message.paths.includes(SETTINGS_PATH)) writes++
  })
  return () => writes
}

async function click(page: VueWrapper, id: string): Promise<void> {
  await byTestId(page, id).trigger('click')
  await flushPromises()
}

async function chooseInToggle(page: VueWrapper, toggleId: string, label: string): Promise<void> {
  const button = byTestId(page, toggleId)
    .findAll('.v-btn')
    .find((candidate) => candidate.text() === label)
  if (!button) throw new Error(`no button ${label}`)
  await button.trigger('click')
  await flushPromises()
}

function chosenInToggle(page: VueWrapper, toggleId: string): string[] {
  return byTestId(page, toggleId)
    .findAll('.v-btn--active')
    .map((button) => button.text())
}

describe('Settings page layout', () => {
  it('shows the title and the three cards with their controls', async () => {
    const { page } = await mountSettings()
    expect(page.get('h1').text()).toBe('Settings')
    expect(page.findAll('.v-card-title').map((title) => title.text())).toEqual(['Connection', 'File Storage', 'App Preferences'])
    for (const card of page.findAll('.v-card')) expect(card.classes()).toEqual(expect.arrayContaining(['v-card--variant-outlined', 'rounded-xl']))

    const servers = byTestId(page, 'server-mode').findAll('.v-btn')
    expect(servers.map((button) => [button.text(), button.get('.v-icon').classes().find((c) => c.startsWith('mdi-'))])).toEqual([
      ['Live site', 'mdi-earth'],
      ['Test system', 'mdi-flask-outline'],
      ['Custom host', 'mdi-link-edit'],
    ])
    expect(chosenInToggle(page, 'server-mode')).toEqual(['Live site'])
    expect(page.find('[data-testid="custom-host"]').exists()).toBe(false)

    expect(byTestId(page, 'local-file-dir').get('input').element).toHaveProperty('value', `${FOLDERS.document}/Tolva Helper`)
    expect(byTestId(page, 'local-file-dir').get('input').attributes('readonly')).toBeDefined()
    expect(byTestId(page, 'cleanup-threshold').get('input').element).toHaveProperty('value', '5')
    expect(byTestId(page, 'cleanup-threshold').text()).toContain('Files older than this are cleaned up on startup')
    expect(byTestId(page, 'cleanup-threshold').text()).toContain('days')
    expect(byTestId(page, 'sync-filesystem').text()).toBe('Sync with filesystem')

    expect(byTestId(page, 'theme-choice').findAll('.v-btn').map((button) => button.text())).toEqual(['Light', 'System', 'Dark'])
    expect(chosenInToggle(page, 'theme-choice')).toEqual(['System'])
    const levels = byTestId(page, 'log-level-choice').findAll('.v-btn')
    expect(levels.map((button) => [button.text(), button.get('.v-icon').classes().find((c) => c.startsWith('mdi-'))])).toEqual([
      ['Error', 'mdi-close-circle'],
      ['Warn', 'mdi-alert'],
      ['Info', 'mdi-information'],
      ['Debug', 'mdi-bug'],
      ['Trace', 'mdi-dots-horizontal'],
    ])
    expect(chosenInToggle(page, 'log-level-choice')).toEqual(['Info'])
    expect(byTestId(page, 'settings-preferences').text()).toContain(
      'Controls which log levels appear in the activity panel. All levels are always written to the log file.',
    )
  })

  it('without a key: "Not set", a raised primary key-page button, "Add API Key", no connection test', async () => {
    const { page } = await mountSettings()
    expect(byTestId(page, 'api-key-not-set').text()).toBe('Not set')
    expect(byTestId(page, 'api-key-find').classes()).toEqual(expect.arrayContaining(['v-btn--variant-elevated', 'bg-primary']))
    expect(byTestId(page, 'api-key-add').text()).toBe('Add API Key')
    expect(page.find('[data-testid="api-key-display"]').exists()).toBe(false)
    expect(isDisabled(byTestId(page, 'connection-test'))).toBe(true)
  })

  it('with a key: the masked key, a plain secondary key-page button, and the connection test enabled', async () => {
    const { page } = await mountSettings({ key: KEY })
    expect(page.find('[data-testid="api-key-not-set"]').exists()).toBe(false)
    expect(byTestId(page, 'api-key-masked').element.tagName).toBe('CODE')
    expect(byTestId(page, 'api-key-masked').text()).toBe('tk_l...6789')
    expect(byTestId(page, 'api-key-find').classes()).toEqual(expect.arrayContaining(['v-btn--variant-text', 'text-secondary']))
    expect(isDisabled(byTestId(page, 'connection-test'))).toBe(false)
  })
})

describe('API key', () => {
  it('saves a key typed with blanks without them, shows it masked and closes the form', async () => {
    const { page } = await mountSettings()
    await click(page, 'api-key-add')
    const input = byTestId(page, 'api-key-input').get('input')
    expect(input.attributes('type')).toBe('password')

    await input.setValue('   ')
    expect(isDisabled(byTestId(page, 'api-key-save'))).toBe(true)
    await input.setValue(`  ${KEY}  `)
    expect(isDisabled(byTestId(page, 'api-key-save'))).toBe(false)
    await click(page, 'api-key-save')

    expect(savedKey()).toBe(KEY)
    expect(useAppStore().authTokenFull).toBe(KEY)
    expect(page.find('[data-testid="api-key-form"]').exists()).toBe(false)
    expect(byTestId(page, 'api-key-masked').text()).toBe('tk_l...6789')
    expect(logged('INFO')).toContain('API key updated')

    // The form opens empty again.
    await click(page, 'api-key-change')
    expect(byTestId(page, 'api-key-input').get('input').element).toHaveProperty('value', '')
  })

  it('keeps the form open with its text when the vault refuses the key', async () => {
    const { page } = await mountSettings()
    shell.refuse('vault:save', 'failed to write snapshot: No space left on device (os error 28)')
    await click(page, 'api-key-add')
    await byTestId(page, 'api-key-input').get('input').setValue(KEY)
    await click(page, 'api-key-save')

    expect(logged('ERROR')).toEqual(['Failed to save API key: failed to write snapshot: No space left on device (os error 28)'])
    expect(byTestId(page, 'api-key-input').get('input').element).toHaveProperty('value', KEY)
    expect(isDisabled(byTestId(page, 'api-key-save'))).toBe(false)
    expect(useAppStore().hasAuthToken).toBe(false)
  })

  it('shows the save as busy and locks the form until the vault answers', async () => {
    const { page } = await mountSettings()
    await click(page, 'api-key-add')
    await byTestId(page, 'api-key-input').get('input').setValue(KEY)
    const release = shell.hold('vault:save')
    await click(page, 'api-key-save')
    expect(byTestId(page, 'api-key-save').classes()).toContain('v-btn--loading')
    expect(isDisabled(byTestId(page, 'api-key-cancel'))).toBe(true)
    expect(byTestId(page, 'api-key-input').get('input').attributes('disabled')).toBeDefined()

    await click(page, 'api-key-save')
    release()
    await flushPromises()
    expect(shell.callsOf('vault:save')).toHaveLength(1)
    expect(byTestId(page, 'api-key-masked').text()).toBe('tk_l...6789')
  })

  it('cancel empties and closes the form without touching the key', async () => {
    const { page } = await mountSettings({ key: KEY })
    await click(page, 'api-key-change')
    await byTestId(page, 'api-key-input').get('input').setValue('other-key-value')
    await click(page, 'api-key-cancel')
    expect(byTestId(page, 'api-key-masked').text()).toBe('tk_l...6789')
    await click(page, 'api-key-change')
    expect(byTestId(page, 'api-key-input').get('input').element).toHaveProperty('value', '')
  })

  it('deletes the key without asking; the last test result stays', async () => {
    shell.http.server = webService(KEY).server
    const { page } = await mountSettings({ key: KEY })
    await click(page, 'connection-test')
    expect(byTestId(page, 'connection-result').text()).toContain('Connection successful!')

    await click(page, 'api-key-delete')
    expect(shell.dialogs.shown).toEqual([])
    expect(savedKey()).toBe('')
    expect(byTestId(page, 'api-key-not-set').text()).toBe('Not set')
    expect(byTestId(page, 'api-key-add').text()).toBe('Add API Key')
    expect(isDisabled(byTestId(page, 'connection-test'))).toBe(true)
    expect(byTestId(page, 'connection-result').text()).toContain('Connection successful!')
  })

  it('a failed delete keeps the key on the page', async () => {
    const { page } = await mountSettings({ key: KEY })
    shell.refuse('vault:save', 'failed to write snapshot: Permission denied (os error 13)')
    await click(page, 'api-key-delete')
    expect(logged('ERROR')).toEqual(['Error deleting tolva-api-key'])
    expect(byTestId(page, 'api-key-masked').text()).toBe('tk_l...6789')
  })

  it.each([
    ['live', '', 'https://app.tolva.io/settings/my-settings?action=copyApiKey'],
    ['staging', '', 'https://staging.tolva.io/settings/my-settings?action=copyApiKey'],
    ['custom', 'localhost:3000', 'https://localhost:3000/settings/my-settings?action=copyApiKey'],
  ])('in mode %s the key page opens over https', async (mode, host, url) => {
    const { page } = await mountSettings()
    const app = useAppStore()
    app.customApiHost = host
    app.serverMode = mode
    await flushPromises()
    await click(page, 'api-key-find')
    expect(shell.opener.opened).toEqual([`url:${url}`])
  })
})

describe('connection test', () => {
  it.each([
    ['the server takes the key', KEY, 'success', 'Connection successful!'],
    ['the server refuses the key', 'wrong-key-123456', 'error', 'Authentication failed — check your API key.'],
  ])('%s', async (_, key, type, text) => {
    shell.http.server = webService(KEY).server
    const { page } = await mountSettings({ key })
    await click(page, 'connection-test')
    const notice = byTestId(page, 'connection-result')
    expect(notice.text()).toBe(text)
    expect(notice.classes()).toEqual(expect.arrayContaining([`text-${type}`, 'v-alert--variant-tonal', 'v-alert--density-compact']))
    expect(shell.http.requests.map((request) => request.url)).toEqual(['https://app.tolva.io/api/helper/ping'])
  })

  it.each([
    ['the server cannot be reached', 'live', '', 1],
    ['the host is not allowed', 'custom', 'tolva.example.com', 0],
  ])('%s: "Server unreachable"', async (_, mode, host, requests) => {
    shell.http.server = () => {
      throw 'error sending request: Connection refused (os error 111)'
    }
    const { page } = await mountSettings({ key: KEY })
    const app = useAppStore()
    app.customApiHost = host
    app.serverMode = mode
    await flushPromises()
    await click(page, 'connection-test')
    const notice = byTestId(page, 'connection-result')
    expect(notice.text()).toBe('Server unreachable — check the Tolva server address.')
    expect(notice.classes()).toContain('text-error')
    expect(shell.http.requests).toHaveLength(requests)
  })

  it('is busy while it runs, clears the last result, tests the host it started with, and can be dismissed', async () => {
    const service = webService(KEY)
    let answer: (() => void) | undefined
    shell.http.server = (request) =>
      new Promise((resolve) => {
        answer = () => resolve(service.server(request))
      })
    const { page } = await mountSettings({ key: KEY })
    await click(page, 'connection-test')
    expect(byTestId(page, 'connection-test').classes()).toContain('v-btn--loading')

    // Switching the server meanwhile is allowed; the result is for the host the test started with.
    await chooseInToggle(page, 'server-mode', 'Test system')
    await click(page, 'connection-test')
    answer?.()
    await flushPromises()
    expect(shell.http.requests.map((request) => request.url)).toEqual(['https://app.tolva.io/api/helper/ping'])
    expect(byTestId(page, 'connection-result').text()).toBe('Connection successful!')

    await byTestId(page, 'connection-result').get('.v-alert__close .v-btn').trigger('click')
    await flushPromises()
    expect(page.find('[data-testid="connection-result"]').exists()).toBe(false)
  })
})

describe('server choice', () => {
  it('writes settings.json once for each character typed into the custom host field', async () => {
    const { page } = await mountSettings()
    await chooseInToggle(page, 'server-mode', 'Custom host')
    expect(saved().serverMode).toBe('custom')
    const field = byTestId(page, 'custom-host')
    expect(field.text()).toContain('Custom server address')
    expect(field.get('input').attributes('placeholder')).toBe('e.g. localhost:3000')

    const writes = countSettingsWrites()
    const input = field.get('input')
    for (const text of ['l', 'lo', 'lo ']) {
      await input.setValue(text)
      await flushPromises()
    }
    expect(writes()).toBe(3)
    expect(saved().customApiHost).toBe('lo ')

    await input.trigger('blur')
    await flushPromises()
    expect(logged('INFO')).toContain('Custom API host set to lo ')
    expect(writes()).toBe(3)
  })

  it('hides the address field for the live site and keeps its text', async () => {
    const { page } = await mountSettings()
    await chooseInToggle(page, 'server-mode', 'Custom host')
    await byTestId(page, 'custom-host').get('input').setValue('localhost:3000')
    await chooseInToggle(page, 'server-mode', 'Live site')
    expect(page.find('[data-testid="custom-host"]').exists()).toBe(false)
    expect(saved()).toMatchObject({ serverMode: 'live', customApiHost: 'localhost:3000' })
    expect(logged('INFO')).toEqual(['Server mode changed to custom ()', 'Server mode changed to live (app.tolva.io)'])

    // A chosen mode stays chosen when clicked again.
    await chooseInToggle(page, 'server-mode', 'Live site')
    expect(chosenInToggle(page, 'server-mode')).toEqual(['Live site'])
  })
})

describe('clean-up threshold', () => {
  function cleanupInput(page: VueWrapper): Found<HTMLInputElement> {
    return byTestId(page, 'cleanup-threshold').get<HTMLInputElement>('input')
  }

  async function typeAndLeave(page: VueWrapper, text: string): Promise<void> {
    const input = cleanupInput(page)
    await input.trigger('focus')
    await input.setValue(text)
    await flushPromises()
    await input.trigger('blur')
    await flushPromises()
  }

  it.each([
    ['45', 30, '30'],
    ['0', 1, '1'],
    ['-3', 1, '1'],
    ['12', 12, '12'],
    ['', null, ''],
  ])('typing "%s" and leaving the field stores %s', async (text, stored, shown) => {
    const { page } = await mountSettings()
    await typeAndLeave(page, text)
    expect(saved()).toHaveProperty('cleanupThresholdDays', stored)
    expect(cleanupInput(page).element.value).toBe(shown)
  })

  it('takes a number inside the range at once and refuses one outside until the field is left', async () => {
    const { page } = await mountSettings()
    const input = cleanupInput(page)
    await input.trigger('focus')
    await input.setValue('7')
    await flushPromises()
    expect(saved().cleanupThresholdDays).toBe(7)

    await input.setValue('75')
    await flushPromises()
    expect(saved().cleanupThresholdDays).toBe(7)
    expect(byTestId(page, 'cleanup-threshold').classes()).toContain('v-input--error')

    await input.trigger('blur')
    await flushPromises()
    expect(saved().cleanupThresholdDays).toBe(30)
    expect(byTestId(page, 'cleanup-threshold').classes()).not.toContain('v-input--error')
  })

  // The step buttons capture the pointer while held; jsdom has no pointer capture.
  beforeEach(() => {
    for (const name of ['setPointerCapture', 'releasePointerCapture']) {
      Object.defineProperty(Element.prototype, name, { value: () => undefined, configurable: true })
    }
  })

  afterEach(() => {
    for (const name of ['setPointerCapture', 'releasePointerCapture']) Reflect.deleteProperty(Element.prototype, name)
  })

  it('steps by one with the stacked buttons, disabled at the bounds', async () => {
    const { page } = await mountSettings()
    const app = useAppStore()
    const up = () => byTestId(page, 'cleanup-threshold').get('[data-testid="increment"]')
    const down = () => byTestId(page, 'cleanup-threshold').get('[data-testid="decrement"]')
    expect(byTestId(page, 'cleanup-threshold').classes()).toContain('v-number-input--stacked')

    const cases: [number | null, boolean, boolean][] = [
      [30, true, false],
      [1, false, true],
      [null, false, true],
      [15, false, false],
    ]
    for (const [value, upDisabled, downDisabled] of cases) {
      app.cleanupThresholdDays = value
      await flushPromises()
      expect([value, isDisabled(up()), isDisabled(down())]).toEqual([value, upDisabled, downDisabled])
    }

    // With an empty field, up gives 1.
    app.cleanupThresholdDays = null
    await flushPromises()
    await up().trigger('pointerdown')
    await up().trigger('pointerup')
    await flushPromises()
    expect(saved().cleanupThresholdDays).toBe(1)

    app.cleanupThresholdDays = 29
    await flushPromises()
    await up().trigger('pointerdown')
    await up().trigger('pointerup')
    await flushPromises()
    expect(saved().cleanupThresholdDays).toBe(30)
    await down().trigger('pointerdown')
    await down().trigger('pointerup')
    await flushPromises()
    expect(saved().cleanupThresholdDays).toBe(29)
  })
})

describe('local folder', () => {
  it('opens the folder picker in the current folder on a click of the field or its icon, once per click', async () => {
    const { page } = await mountSettings()
    const field = byTestId(page, 'local-file-dir')
    shell.dialogs.pick(['/srv/shared/Tolva'])
    await field.get('input').trigger('click')
    await flushPromises()
    expect(shell.dialogs.opened).toEqual([
      { title: 'Choose local file directory', directory: true, multiple: false, defaultPath: `${FOLDERS.document}/Tolva Helper` },
    ])
    expect(saved().localFileDir).toBe('/srv/shared/Tolva')
    expect(field.get('input').element).toHaveProperty('value', '/srv/shared/Tolva')

    shell.dialogs.pick(null)
    await field.get('.v-field__append-inner .v-icon').trigger('click')
    await flushPromises()
    expect(shell.dialogs.opened).toHaveLength(2)
    expect(shell.dialogs.opened[1]?.defaultPath).toBe('/srv/shared/Tolva')
    expect(saved().localFileDir).toBe('/srv/shared/Tolva')
  })

  it('opens the folder picker from the keyboard with Enter or Space, once per press', async () => {
    const { page } = await mountSettings()
    const input = byTestId(page, 'local-file-dir').get('input')
    const presses = [
      { key: 'Enter', repeat: false, picked: '/srv/a' },
      { key: ' ', repeat: false, picked: '/srv/b' },
      { key: ' ', repeat: true, picked: '/srv/held' },
      { key: 'Tab', repeat: false, picked: '/srv/tab' },
      { key: 'a', repeat: false, picked: '/srv/letter' },
    ]
    const pressed = []
    for (const { key, repeat, picked } of presses) {
      shell.dialogs.pick([picked])
      const event = new KeyboardEvent('keydown', { key, repeat, bubbles: true, cancelable: true })
      input.element.dispatchEvent(event)
      await flushPromises()
      pressed.push([key, repeat, shell.dialogs.opened.length, event.defaultPrevented])
    }
    expect(pressed).toEqual([
      ['Enter', false, 1, true],
      [' ', false, 2, true],
      // A held key repeats without scrolling the page, and asks no second time.
      [' ', true, 2, true],
      ['Tab', false, 2, false],
      ['a', false, 2, false],
    ])
    expect(shell.dialogs.opened.map((opened) => opened.title)).toEqual(['Choose local file directory', 'Choose local file directory'])
    expect(saved().localFileDir).toBe('/srv/b')
  })

  it('"Open folder" opens the local folder and "Open logs" the log folder', async () => {
    const { page } = await mountSettings()
    await click(page, 'open-local-file-dir')
    await click(page, 'open-logs')
    expect(shell.opener.opened).toEqual([`path:${FOLDERS.document}/Tolva Helper`, `path:${FOLDERS.appLog}`])
  })

  it('a refused folder reaches the root error capture', async () => {
    const router = createRouter({ history: createMemoryHistory(), routes })
    await router.push('/settings')
    await router.isReady()
    wrapper = mount(App, { global: { plugins: [createPinia(), router, createAppVuetify()] }, attachTo: document.body })
    await flushPromises()
    const text = `Not allowed to open path ${FOLDERS.document}/Tolva Helper`
    shell.refuse('opener:open-path', text)
    await click(wrapper, 'open-local-file-dir')
    expect(shell.dialogs.shown).toEqual([{ message: `Unexpected error: ${text}`, title: 'Error', kind: 'error', buttons: [] }])
  })
})

describe('sync with the filesystem', () => {
  function notified(): string[] {
    return useNotificationsStore().queue.map((item) => `${item.color}: ${item.text}`)
  }

  it.each([
    [3, 'success: Removed 3 stale file(s)'],
    [1, 'success: Removed 1 stale file(s)'],
    [0, 'success: Everything in sync'],
  ])('%i removed entries', async (removed, notice) => {
    const { page } = await mountSettings()
    const reconcile = vi.spyOn(useFilesStore(), 'reconcileStoreWithDisk').mockResolvedValue(removed)
    // Keep the notification in the queue, where the test reads it.
    vi.spyOn(useNotificationsStore().queue, 'shift').mockReturnValue(undefined)
    await click(page, 'sync-filesystem')
    expect(reconcile).toHaveBeenCalledTimes(1)
    expect(notified()).toEqual([notice])
  })

  it('is busy while it runs; a failure is logged and notifies nothing', async () => {
    const { page } = await mountSettings()
    let fail: ((reason: unknown) => void) | undefined
    vi.spyOn(useFilesStore(), 'reconcileStoreWithDisk').mockReturnValue(
      new Promise((_, reject) => {
        fail = reject
      }),
    )
    await click(page, 'sync-filesystem')
    expect(byTestId(page, 'sync-filesystem').classes()).toContain('v-btn--loading')
    fail?.(new Error('failed to read folder /home/tester/Documents/Tolva Helper'))
    await flushPromises()
    expect(byTestId(page, 'sync-filesystem').classes()).not.toContain('v-btn--loading')
    expect(logged('ERROR')).toEqual(['Filesystem sync failed: Error: failed to read folder /home/tester/Documents/Tolva Helper'])
    expect(useNotificationsStore().queue).toEqual([])
    expect(page.find('[data-testid="notification"]').exists()).toBe(false)
  })
})

describe('preferences', () => {
  it('the theme choice is stored and applied', async () => {
    const { page } = await mountSettings()
    await chooseInToggle(page, 'theme-choice', 'Dark')
    expect(saved().themePreference).toBe('dark')
    expect(chosenInToggle(page, 'theme-choice')).toEqual(['Dark'])
  })

  it('the level choice filters the activity log and is stored', async () => {
    const { page } = await mountSettings()
    await chooseInToggle(page, 'log-level-choice', 'Debug')
    expect(useLogStore().minLevel).toBe('debug')
    expect(saved().logLevel).toBe('debug')
    expect(chosenInToggle(page, 'log-level-choice')).toEqual(['Debug'])
  })
})

describe('highlight of the API-key block', () => {
  it('flashes the block for highlight=api-key and replaces the route without the query', async () => {
    const { page, router } = await mountSettings({ from: '/', path: '/settings?highlight=api-key' })
    expect(byTestId(page, 'api-key-block').classes()).toContain('section-highlight')
    expect(router.currentRoute.value.fullPath).toBe('/settings')
    expect(router.currentRoute.value.query).toEqual({})
    // Replaced, not pushed: one step back leads to the page that sent the user here.
    router.back()
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/')
  })

  it.each(['/settings', '/settings?highlight=other'])('shows no flash for %s', async (path) => {
    const { page, router } = await mountSettings({ path })
    expect(byTestId(page, 'api-key-block').classes()).not.toContain('section-highlight')
    expect(router.currentRoute.value.fullPath).toBe(path)
  })
})
