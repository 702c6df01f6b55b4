import { createLogger, defineConfig } from 'vite';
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

// The build says what it did in a few lines: Vite's list of every file it
// wrote (nearly two hundred, most of them fonts) gives way to one line with
// their number and size. Warnings and errors pass as they come.
const logger = createLogger();
const info = logger.info;
const ASSET_LINE = /^(?:\x1b\[[0-9;]*m)*dist\//;
logger.info = (msg, options) => {
  if (!ASSET_LINE.test(msg)) info(msg, options);
};

function buildSummary() {
  return {
    name: 'ostrel:build-summary',
    apply: 'build',
    writeBundle(options, bundle) {
      let count = 0;
      let bytes = 0;
      for (const file of Object.values(bundle)) {
        count++;
        bytes += file.type === 'chunk' ? Buffer.byteLength(file.code) : file.source.length;
      }
      info(`dist: ${count} files, ${(bytes / 1e6).toFixed(1)} MB`);
    },
  };
}

export default defineConfig({
  plugins: [svelte(), buildSummary()],
  customLogger: logger,
  base: '/',
  define: { __APP_VERSION__: JSON.stringify(backendVersion()) },
  // Workers are classic scripts, each one file: the PDF worker's library
  // loads optional parts (HTML rendering) on demand, which go inside it.
  worker: { rollupOptions: { output: { inlineDynamicImports: true } } },
  // Under Vitest, components run in jsdom: take Svelte's browser runtime
  // (the default one is for server rendering, where onMount never runs).
  resolve: { conditions: process.env.VITEST ? ['browser'] : [] },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
    // Sizes after gzip are not shown, so they are not computed either.
    reportCompressedSize: false,
  },
  // Component tests render whole trees in jsdom; on a busy two-core machine
  // one can take several seconds, so the default 5 s would fail good code.
  test: { environment: 'jsdom', include: ['src/**/*.test.js'], testTimeout: 30000 },
});
