import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// Four pages, each its own entry; the output directory is chosen by the build
// (one per build tree) so parallel builds never share it.
export default defineConfig({
  // Preact's JSX runtime for every file, also those outside this package.
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  base: '/',
  build: {
    outDir: process.env.TAVRIN_UI_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The pages are embedded in the executable: no source maps, no inline data URLs.
    sourcemap: false,
    assetsInlineLimit: 0,
    // Everything is local: preloading only earns console warnings.
    modulePreload: false,
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, 'index.html'),
        'quick-list': resolve(import.meta.dirname, 'quick-list.html'),
        'seq-bar': resolve(import.meta.dirname, 'seq-bar.html'),
        tray_menu: resolve(import.meta.dirname, 'tray_menu.html'),
      },
    },
  },
});
