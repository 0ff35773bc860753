import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { h } from 'vue'
import { VApp, VIcon, VSelect } from 'vuetify/components'
import { iconPaths } from '../src/plugins/icons'
import { createAppVuetify } from '../src/plugins/vuetify'

// Every `mdi-*` name written anywhere in the interface, as the icon set sees them.
const sources = import.meta.glob<string>(['../src/**/*.{vue,ts}', '!../src/plugins/icons.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
})
const namesInSource = [
  ...new Set(Object.values(sources).flatMap((text) => text.match(/(?<![\w/])mdi-[a-z0-9]+(?:-[a-z0-9]+)*/g) ?? [])),
].sort()

function mountInApp(content: () => ReturnType<typeof h>) {
  return mount(VApp, { slots: { default: content }, global: { plugins: [createAppVuetify()] } })
}

describe('icons', () => {
  it('finds the names the interface uses', () => {
    expect(namesInSource).toEqual(expect.arrayContaining(['mdi-home-outline', 'mdi-file-word']))
  })

  it.each(namesInSource)('bundles a path for %s', (name) => {
    expect(iconPaths[name]).toMatch(/^M[\d.,\sA-Za-z-]+$/)
  })

  it('draws a name as an SVG path and keeps the name as a class', () => {
    const icon = mountInApp(() => h(VIcon, { icon: 'mdi-cog-outline' })).get('.v-icon')
    expect(icon.classes()).toContain('mdi-cog-outline')
    expect(icon.get('svg path').attributes('d')).toBe(iconPaths['mdi-cog-outline'])
  })

  it("draws Vuetify's own icons (a select's arrow) without the font", () => {
    const select = mountInApp(() => h(VSelect, { items: ['a'], label: 'Pick' }))
    expect(select.get('.v-select__menu-icon svg path').attributes('d')).toMatch(/^M/)
  })
})
