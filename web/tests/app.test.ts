import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import App from '../src/App.vue'
import { createAppVuetify } from '../src/plugins/vuetify'
import { createAppRouter } from '../src/router'
import { installFakeShell } from './support/fakeShell'

// The pages appear once the start-up has reached them, which needs the native side.
beforeEach(() => {
  installFakeShell()
})

async function mountAt(path: string) {
  const router = createAppRouter()
  await router.push(path)
  await router.isReady()
  const wrapper = mount(App, { global: { plugins: [createPinia(), router, createAppVuetify()] } })
  await flushPromises()
  return wrapper
}

describe('root layout', () => {
  it.each([
    ['/', 'Home', 'Currently editing'],
    ['/settings', 'Settings', 'Settings'],
    ['/about', 'About', 'About'],
  ])('at %s highlights only %s and shows its page', async (path, title, heading) => {
    const wrapper = await mountAt(path)
    const active = wrapper.findAll('.v-navigation-drawer .v-list-item--active')
    expect(active.map((item) => item.text())).toEqual([title])
    expect(active[0]?.classes()).toContain('text-primary')
    expect(wrapper.find('.main-area h1').text()).toBe(heading)
  })

  it('lists the pages in the drawer in order with their icons', async () => {
    const wrapper = await mountAt('/')
    const items = wrapper.findAll('.v-navigation-drawer .v-list-item').map((item) => ({
      title: item.text(),
      href: item.attributes('href'),
      icon: item.find('.v-icon').classes().find((name) => name.startsWith('mdi-')),
    }))
    expect(items).toEqual([
      { title: 'Home', href: '/', icon: 'mdi-home-outline' },
      { title: 'Settings', href: '/settings', icon: 'mdi-cog-outline' },
      { title: 'About', href: '/about', icon: 'mdi-information-outline' },
    ])
    expect(wrapper.find('.v-navigation-drawer').text()).toMatch(/^Tolva Helper/)
  })
})
