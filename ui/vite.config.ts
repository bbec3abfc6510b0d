/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

const here = (file: string) => fileURLToPath(new URL(file, import.meta.url));

// One HTML page per program window.
const pages = {
  index: here('./index.html'),
  home: here('./home.html'),
  'meeting-prompt': here('./meeting-prompt.html'),
  'center-guide': here('./center-guide.html'),
};

export default defineConfig({
  // Pages are served under a prefix per window, so every asset URL is relative.
  base: './',
  plugins: [react(), tailwindcss()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell's Content-Security-Policy allows files from our origin only:
    // no data: URLs and no inline scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: { input: pages },
  },
  // Workers are modules, so they may load parts of themselves on demand
  // (pdf.js in the knowledge base's extraction worker).
  worker: { format: 'es' },
  test: {
    environment: 'jsdom',
    // Away from UTC, so a date taken in local time where UTC is meant fails.
    env: { TZ: 'America/New_York' },
    include: ['src/**/*.test.{ts,tsx}', 'tests/**/*.test.ts'],
    // Caps, not measures: a worker per core on a loaded machine can take
    // several times Vitest's 5 s over a test that mounts whole pages.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
