import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Module tests live in tests/web/ beside the other suites; anchoring the root here keeps
// `npm test` and a run from the repository root resolving the same files.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  // The tests sit outside the root, so Vite has to be allowed to serve them.
  server: { fs: { allow: ['.', '../tests/web'] } },
  // Packages the tests import themselves resolve from this project's install, as in tsconfig.json.
  resolve: { alias: { '@iptv/xmltv': fileURLToPath(new URL('./node_modules/@iptv/xmltv', import.meta.url)) } },
  test: {
    environment: 'happy-dom',
    include: ['../tests/web/**/*.test.ts'],
  },
});
