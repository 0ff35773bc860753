import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.ts'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
      include: ['tests/**/*.test.ts'],
      setupFiles: ['tests/setup.ts'],
      // Vuetify's modules import their own stylesheets; let Vite transform them.
      server: { deps: { inline: ['vuetify'] } },
    },
  }),
)
