import { realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

// Module tests live in tests/web/ beside the other suites; anchoring the root here keeps
// `npm test` and a run from the repository root resolving the same files.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  // Islands are mounted in the test document, so Svelte resolves to its browser build.
  plugins: [svelte({ compilerOptions: { css: 'injected' } })],
  resolve: {
    ...(process.env.VITEST ? { conditions: ['browser'] } : {}),
    // Test-only packages resolve from here too: the tests have no node_modules above them.
    alias: [
      { find: /^fake-indexeddb(\/.*)?$/, replacement: fileURLToPath(new URL('./node_modules/fake-indexeddb$1', import.meta.url)) },
      { find: /^@vendor\/(.*)$/, replacement: fileURLToPath(new URL('./vendor/$1', import.meta.url)) },
      // The pinned npm release's own sources, for tests that compare them with the vendored copy.
      { find: /^@upstream\/(.*)$/, replacement: fileURLToPath(new URL('./node_modules/$1', import.meta.url)) },
      { find: /^@iptv\/xmltv$/, replacement: fileURLToPath(new URL('./node_modules/@iptv/xmltv', import.meta.url)) },
      { find: /^culori$/, replacement: fileURLToPath(new URL('./node_modules/culori', import.meta.url)) },
      // Astro's client router is a virtual module of its build; the tests get a recorder.
      { find: /^astro:transitions\/client$/, replacement: fileURLToPath(new URL('../tests/web/support/astro-transitions.ts', import.meta.url)) },
      { find: /^typescript$/, replacement: fileURLToPath(new URL('./node_modules/typescript', import.meta.url)) },
    ],
  },
  // The tests sit outside the root, so Vite has to be allowed to serve them.
  // The install may be a link to a shared one elsewhere (a worktree's); its real place is allowed too.
  server: { fs: { allow: ['.', '../tests/web', realpathSync(fileURLToPath(new URL('./node_modules', import.meta.url)))] } },
  test: {
    environment: 'happy-dom',
    // The suites share the machine with builds and the end-to-end programs; a test waits on
    // conditions, and the default 5 s bound trips on a loaded machine, not on a fault.
    testTimeout: 30_000,
    include: ['../tests/web/**/*.test.ts'],
    setupFiles: ['../tests/web/support/loopback-only.ts'],
  },
});
