import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.ts'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
      include: ['tests/**/*.test.ts'],
      setupFiles: ['tests/setup.ts'],
      // Mounting Vuetify pages in jsdom takes seconds on a busy machine; a limit is no speed check.
      testTimeout: 60000,
      hookTimeout: 60000,
      // Vuetify's modules import their own stylesheets; let Vite transform them.
      server: { deps: { inline: ['vuetify'] } },
    },
  }),
)
