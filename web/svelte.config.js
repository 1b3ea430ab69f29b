import { vitePreprocess } from '@astrojs/svelte';

// TypeScript inside .svelte islands.
export default {
  preprocess: vitePreprocess(),
};
