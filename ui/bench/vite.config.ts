// The hostile-input benchmark page, built like the product's pages (the
// same renderer, extraction worker and pdf.js) into a scratch folder.
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

const here = (file: string) => fileURLToPath(new URL(file, import.meta.url));

export default defineConfig({
  root: here('.'),
  base: './',
  plugins: [react()],
  logLevel: 'warn',
  build: {
    outDir: process.env.BENCH_OUT ?? here('../node_modules/.bench-dist'),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rolldownOptions: { input: { hostile: here('./hostile.html') } },
  },
  worker: { format: 'es' },
});
