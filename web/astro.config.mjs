// @ts-check
import { defineConfig } from 'astro/config';
import svelte from '@astrojs/svelte';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';
import { noRemoteFonts } from './config/no-remote-fonts.mjs';


// The pages are served from resources compiled into the binary, so the output is plain static
// files with one index.html per route directory (the native asset scheme maps "/x/" to it).
export default defineConfig({
  output: 'static',
  // web/ itself is the source root: pages/, layouts/, components/, modules/, i18n/, styles/.
  srcDir: './',
  publicDir: './static',
  outDir: './dist',
  build: {
    format: 'directory',
  },
  integrations: [svelte()],
  vite: {
    plugins: [noRemoteFonts(), tailwindcss()],
    // Vendored third-party sources are imported by a bare name so that the type check can leave
    // them out (tsconfig "paths" apply to bare names only).
    resolve: { alias: [{ find: /^@vendor\/(.*)$/, replacement: fileURLToPath(new URL('./vendor/$1', import.meta.url)) }] },
  },
  // Nothing in the shipped program talks to a dev server; keep the overlay out of dev builds too.
  devToolbar: { enabled: false },
});
