// The Home page mounted over started stores and the fake shell, with the ending operations of the
// store `files` (send back, discard, discard all) replaced by spies.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { getActivePinia } from 'pinia'
import { vi, type Mock } from 'vitest'
import { h } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { VApp } from 'vuetify/components'
import { createAppVuetify } from '../../src/plugins/vuetify'
import type { CheckedOutFile } from '../../src/services/files/types'
import HomeView from '../../src/views/HomeView.vue'
import type { FakeShell } from './fakeShell'
import { placeCopies, seedList, startStores } from './filesFixtures'

export const API_KEY = 'tk_live_5f1c9a7e2b'

export interface HomeOptions {
  /** Store an API key before the page is drawn (true unless false). */
  readonly key?: boolean
  /** Lock files to put on the disk before the watchers start, by full path. */
  readonly lockFiles?: readonly string[]
}

export interface EndingSpies {
  sendBack: Mock<(id: string) => Promise<void>>
  discard: Mock<(id: string) => Promise<void>>
  discardGroup: Mock<(key: string) => Promise<void>>
}

export interface MountedHome {
  readonly page: VueWrapper
  readonly router: Router
  readonly files: Awaited<ReturnType<typeof startStores>>['files']
  readonly app: Awaited<ReturnType<typeof startStores>>['app']
  readonly ending: EndingSpies
}

/** The stores loaded with `entries` (their copies on disk), watchers running, the page drawn. */
export async function mountHome(shell: FakeShell, entries: CheckedOutFile[], options: HomeOptions = {}): Promise<MountedHome> {
  placeCopies(shell, ...entries.filter((item) => item.localPath))
  for (const path of options.lockFiles ?? []) shell.fs.writeFile(path, 'lock')
  seedList(shell, entries)
  const { app, files } = await startStores()
  if (options.key !== false) await app.setAuthToken(API_KEY)
  await files.startLockWatchers()

  const ending: EndingSpies = {
    sendBack: vi.fn(() => Promise.resolve()),
    discard: vi.fn(() => Promise.resolve()),
    discardGroup: vi.fn(() => Promise.resolve()),
  }
  Object.assign(files, ending)

  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: HomeView },
      { path: '/settings', component: { render: () => h('div', 'Settings page') } },
    ],
  })
  await router.push('/')
  await router.isReady()
  const pinia = getActivePinia()
  if (!pinia) throw new Error('no active store set')
  const page = mount({ render: () => h(VApp, () => h(RouterView)) }, {
    global: { plugins: [pinia, router, createAppVuetify()] },
    attachTo: document.body,
  })
  await flushPromises()
  return { page, router, files, app, ending }
}

/** Text with runs of white space made single blanks. */
export function squeezed(text: string | undefined | null): string {
  return (text ?? '').replace(/\s+/g, ' ').trim()
}
