import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from '../src/App.vue'
import { createAppVuetify } from '../src/plugins/vuetify'
import { routes } from '../src/router'
import { useAppStore } from '../src/stores/app'
import AboutView from '../src/views/AboutView.vue'
import { installFakeShell, type FakeShell } from './support/fakeShell'

let shell: FakeShell
let wrapper: VueWrapper | undefined

beforeEach(() => {
  shell = installFakeShell()
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64')
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.restoreAllMocks()
})

function mountAbout() {
  const pinia = createPinia()
  setActivePinia(pinia)
  wrapper = mount(AboutView, { global: { plugins: [pinia, createAppVuetify()] } })
  return wrapper
}

/** The System table as label → value. */
function systemRows(page: VueWrapper): string[][] {
  return page.findAll('[data-testid="about-system"] tr').map((row) => row.findAll('td').map((cell) => cell.text()))
}

describe('About page', () => {
  it('shows the program, its version, its purpose, the server and the platform', async () => {
    const page = mountAbout()
    await flushPromises()
    expect(page.get('h1').text()).toBe('About')
    const identity = page.get('[data-testid="about-identity"]')
    expect(identity.get('.v-icon').classes()).toEqual(expect.arrayContaining(['mdi-briefcase-outline', 'text-primary']))
    expect(identity.get('[data-testid="about-name"]').text()).toBe('Tolva Helper')
    expect(identity.get('[data-testid="about-version"]').text()).toBe('Version 2.0.0')
    expect(identity.text()).toContain(
      'Desktop companion for Tolva — open, edit, and manage files directly from your browser.',
    )
    expect(page.get('[data-testid="about-system"] .v-card-title').text()).toBe('System')
    expect(systemRows(page)).toEqual([
      ['App version', '2.0.0'],
      ['Connected server', 'app.tolva.io'],
      ['Platform', 'Linux x86_64'],
    ])
  })

  it('asks for the version only after the name has come, and shows each as it arrives', async () => {
    const release = shell.hold('app:name')
    const page = mountAbout()
    await flushPromises()
    expect(page.get('[data-testid="about-name"]').text()).toBe('')
    expect(page.get('[data-testid="about-version"]').text()).toBe('Version')
    expect(systemRows(page)[0]).toEqual(['App version', ''])
    expect(shell.callsOf('app:version')).toHaveLength(0)

    const releaseVersion = shell.hold('app:version')
    release()
    await flushPromises()
    expect(page.get('[data-testid="about-name"]').text()).toBe('Tolva Helper')
    expect(page.get('[data-testid="about-version"]').text()).toBe('Version')
    releaseVersion()
    await flushPromises()
    expect(page.get('[data-testid="about-version"]').text()).toBe('Version 2.0.0')
    expect(shell.calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith('app:'))).toEqual(['app:name', 'app:version'])
  })

  it('follows the server selection while shown', async () => {
    const page = mountAbout()
    await flushPromises()
    const app = useAppStore()
    app.customApiHost = 'dev.tolva.io'
    app.serverMode = 'custom'
    await flushPromises()
    expect(systemRows(page)[1]).toEqual(['Connected server', 'dev.tolva.io'])
    await app.updateHostFromDeepLink('staging.tolva.io')
    await flushPromises()
    expect(systemRows(page)[1]).toEqual(['Connected server', 'staging.tolva.io'])
  })
})

describe('About page failures', () => {
  async function mountAppAtAbout() {
    const router = createRouter({ history: createMemoryHistory(), routes })
    await router.push('/about')
    await router.isReady()
    wrapper = mount(App, { global: { plugins: [createPinia(), router, createAppVuetify()] } })
    await flushPromises()
    return wrapper
  }

  it.each([
    ['the name', 'app:name', '', ''],
    ['the version', 'app:version', 'Tolva Helper', ''],
  ])('a failure to get %s reaches the Error dialog; the page stays', async (_, cmd, name, version) => {
    shell.refuse(cmd, `${cmd} failed: no answer`)
    const app = await mountAppAtAbout()
    expect(shell.dialogs.shown).toEqual([
      { message: `Unexpected error: ${cmd} failed: no answer`, title: 'Error', kind: 'error', buttons: [] },
    ])
    expect(app.get('[data-testid="about-name"]').text()).toBe(name)
    expect(app.get('[data-testid="about-version"]').text()).toBe(`Version ${version}`.trim())
    expect(app.findAll('[data-testid="about-system"] tr')).toHaveLength(3)
  })
})
