import purgeCSSPlugin from '@fullhuman/postcss-purgecss'
import vue from '@vitejs/plugin-vue'
import type { Plugin as PostcssPlugin } from 'postcss'
import { defineConfig } from 'vite'
import vuetify from 'vite-plugin-vuetify'

// Vuetify's utility stylesheet defines thousands of helper classes (spacing, flex, typography at
// every breakpoint); keep only those the interface or Vuetify's own components name. Classes that
// components build from props (rounded="xl", elevation, border) never appear literally, so they
// are kept by pattern.
function unusedUtilityClasses(): PostcssPlugin {
  const purge = purgeCSSPlugin({
    content: ['index.html', 'src/**/*.{vue,ts}', 'node_modules/vuetify/lib/{components,composables}/**/*.js'],
    safelist: { standard: [/^rounded(-(0|sm|md|lg|xl|pill|circle|shaped))?$/, /^elevation-\d+$/, /^border$/] },
  }) as PostcssPlugin
  return {
    postcssPlugin: 'unused-utility-classes',
    OnceExit(root, helpers) {
      if (!root.source?.input.file?.endsWith('/vuetify/lib/styles/utilities.css')) return
      return purge.OnceExit?.(root, helpers)
    },
  }
}

// The native build embeds dist/ as a fixed asset table, so the output is kept to one script and
// one stylesheet, under /assets/ with content hashes in their names.
export default defineConfig({
  base: '/',
  plugins: [vue(), vuetify({ autoImport: true })],
  css: { postcss: { plugins: [unusedUtilityClasses()] } },
  server: {
    port: 1420,
    strictPort: true,
    // The built-in configuration lives beside web/, not inside it.
    fs: { allow: ['.', '../app-config'] },
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // The CSP forbids data: URLs; anything the stylesheet refers to stays a separate file.
    assetsInlineLimit: 0,
    modulePreload: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
})
