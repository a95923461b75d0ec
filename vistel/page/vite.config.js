import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { viteSingleFile } from 'vite-plugin-singlefile';

// One self-contained HTML document: vistel embeds it and serves it for every window.
export default defineConfig({
  plugins: [vue(), viteSingleFile()],
  build: { target: 'es2022', assetsInlineLimit: 100000000, cssCodeSplit: false, modulePreload: { polyfill: false } },
});
