import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { readFileSync } from 'node:fs';

// The version text shown in the title bar: the back end's, from CMakeLists.txt.
function backendVersion() {
  try {
    const m = /set\(OSTREL_VERSION "([^"]*)"/.exec(
      readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8'),
    );
    return m ? m[1] : '';
  } catch {
    return '';
  }
}

export default defineConfig({
  plugins: [svelte()],
  base: '/',
  define: { __APP_VERSION__: JSON.stringify(backendVersion()) },
  // Under Vitest, components run in jsdom: take Svelte's browser runtime
  // (the default one is for server rendering, where onMount never runs).
  resolve: { conditions: process.env.VITEST ? ['browser'] : [] },
  build: { outDir: 'dist', emptyOutDir: true, chunkSizeWarningLimit: 4096 },
  // Component tests render whole trees in jsdom; on a busy two-core machine
  // one can take several seconds, so the default 5 s would fail good code.
  test: { environment: 'jsdom', include: ['src/**/*.test.js'], testTimeout: 30000 },
});
