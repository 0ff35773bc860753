import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { h, type VNode } from 'vue'
import {
  VApp,
  VBtn,
  VList,
  VListItem,
  VNavigationDrawer,
  VNumberInput,
  VTextField,
} from 'vuetify/components'
import { createAppVuetify } from '../src/plugins/vuetify'
import { setPrefersDark } from './support/browser'

type ThemeName = 'light' | 'dark'

const colourCases: [ThemeName, string, string][] = [
  ['light', 'primary', '#2E6A44'],
  ['light', 'on-primary-container', '#12512E'],
  ['light', 'surface-container-high', '#E5EAE2'],
  ['light', 'outline', '#717971'],
  ['light', 'warning-container', '#FFDEAA'],
  ['dark', 'primary', '#96D5A6'],
  ['dark', 'surface-container-lowest', '#0A0F0B'],
  ['dark', 'outline-variant', '#414942'],
  ['dark', 'inverse-primary', '#2E6A44'],
  ['dark', 'on-info', '#003061'],
]

const variableCases: [ThemeName, string, string][] = [
  ['light', 'theme-kbd', '#424242'],
  ['light', 'theme-on-code', '#000000'],
  ['dark', 'theme-code', '#1C211C'],
  ['dark', 'theme-on-kbd', '#101510'],
]

describe('themes', () => {
  const themes = createAppVuetify().theme.computedThemes.value

  it.each(colourCases)('%s %s is %s', (theme, role, hex) => {
    expect(String(themes[theme]?.colors[role]).toUpperCase()).toBe(hex)
  })

  it.each(variableCases)('%s %s is %s', (theme, variable, hex) => {
    expect(String(themes[theme]?.variables[variable]).toUpperCase()).toBe(hex)
  })

  // Inline code is styled with on-surface-container-high, a role only the library's contrast
  // rule supplies.
  it.each(['light', 'dark'] as const)('%s theme has a contrast colour for the code background', (theme) => {
    expect(themes[theme]?.colors['on-surface-container-high']).toMatch(/^#[0-9a-f]{3,8}$/i)
  })

  it.each([
    [false, 'light', '#2E6A44'],
    [true, 'dark', '#96D5A6'],
  ] as const)('follows the system appearance (dark: %s) to the %s theme', (dark, name, primary) => {
    setPrefersDark(dark)
    const theme = createAppVuetify().theme
    setPrefersDark(false)
    expect(theme.global.name.value).toBe(name)
    expect(String(theme.current.value.colors.primary).toUpperCase()).toBe(primary)
  })
})

function mountInApp(content: () => VNode | VNode[]) {
  return mount(VApp, {
    slots: { default: content },
    global: { plugins: [createAppVuetify()] },
  })
}

describe('component defaults', () => {
  it('gives text fields the outlined compact look without an empty details row', () => {
    const wrapper = mountInApp(() => h(VTextField, { label: 'Name' }))
    expect(wrapper.find('.v-input').classes()).toContain('v-input--density-compact')
    expect(wrapper.find('.v-field').classes()).toEqual(
      expect.arrayContaining(['v-field--variant-outlined', 'rounded-lg']),
    )
    expect(wrapper.find('.v-input__details').exists()).toBe(false)
  })

  it('shows a text field details row once there is a message', () => {
    const wrapper = mountInApp(() => h(VTextField, { errorMessages: ['Required'] }))
    expect(wrapper.find('.v-input__details').text()).toContain('Required')
  })

  it('shrinks the icons of the number input step buttons', () => {
    const wrapper = mountInApp(() => h(VNumberInput, { modelValue: 1 }))
    const icons = wrapper.findAll('[data-testid="increment"] .v-icon, [data-testid="decrement"] .v-icon')
    expect(icons).toHaveLength(2)
    for (const icon of icons) expect(icon.classes()).toContain('v-icon--size-x-small')
    expect(wrapper.find('.v-field').classes()).toContain('v-field--variant-outlined')
  })

  it('rounds list items only inside the navigation drawer', () => {
    const item = () => h(VList, () => h(VListItem, { title: 'Item' }))
    const wrapper = mountInApp(() => [h(VNavigationDrawer, { permanent: true }, item), h('section', item())])
    expect(wrapper.find('.v-navigation-drawer .v-list-item').classes()).toContain('rounded-lg')
    expect(wrapper.find('section .v-list-item').classes()).not.toContain('rounded-lg')
    expect(wrapper.find('section .v-list').classes()).toEqual(
      expect.arrayContaining(['v-list--density-compact', 'v-list--slim']),
    )
  })

  it('rounds buttons', () => {
    const wrapper = mountInApp(() => h(VBtn, () => 'Save'))
    expect(wrapper.find('.v-btn').classes()).toContain('v-btn--rounded')
  })
})
