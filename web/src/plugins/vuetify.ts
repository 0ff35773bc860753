// The colour palette classes (bg-red-lighten-2 …) go unused: every colour is a theme role.
import 'vuetify/styles/core'
import 'vuetify/styles/utilities'
import { createVuetify, type DefaultsInstance } from 'vuetify'
import { aliases } from 'vuetify/iconsets/mdi-svg'
import { mdiPaths } from './icons'
import { darkTheme, lightTheme } from './theme'

const fieldDefaults = {
  variant: 'outlined',
  color: 'primary',
  density: 'compact',
  rounded: 'lg',
  hideDetails: 'auto',
} as const

// Every page relies on these; set them once here instead of on each component.
export const componentDefaults: DefaultsInstance = {
  VBtn: { rounded: true },
  VBtnToggle: { rounded: 'xl' },
  VTextField: { ...fieldDefaults, autocomplete: 'suppress' },
  // VNumberInput has no prop for its step buttons' icons; reach them through nested defaults.
  VNumberInput: {
    ...fieldDefaults,
    autocomplete: 'suppress',
    VBtn: { VIcon: { size: 'x-small' } },
  },
  VTextarea: fieldDefaults,
  VSelect: fieldDefaults,
  VDialog: { maxHeight: '95svh', rounded: 'xl' },
  VList: { density: 'compact', slim: true },
  VNavigationDrawer: { VList: { VListItem: { rounded: 'lg' } } },
  VAlert: { rounded: 'lg' },
}

export function createAppVuetify() {
  return createVuetify({
    icons: { defaultSet: 'mdi', aliases, sets: { mdi: mdiPaths } },
    theme: {
      defaultTheme: 'system',
      themes: { light: lightTheme, dark: darkTheme },
    },
    defaults: componentDefaults,
  })
}

export default createAppVuetify()
