import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vite'
import vuetify from 'vite-plugin-vuetify'

// The native build embeds dist/ as a fixed asset table, so the output is kept to one script, one
// stylesheet and the icon font files, all under /assets/ with content hashes in their names.
export default defineConfig({
  base: '/',
  plugins: [vue(), vuetify({ autoImport: true })],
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
    // Fonts must stay separate files: the stylesheet refers to them and the CSP forbids data: URLs.
    assetsInlineLimit: 0,
    modulePreload: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
})
