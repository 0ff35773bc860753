import { defineConfig } from 'vite'

// The isolation frame's sealing script: one self-running file, which the native build packs beside
// the frame's page.
export default defineConfig({
  build: {
    outDir: '../dist-isolation',
    emptyOutDir: true,
    lib: {
      entry: 'src/isolation/seal.ts',
      formats: ['iife'],
      name: 'shellSeal',
      fileName: () => 'seal.js',
    },
    minify: true,
  },
})
