import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vitest/config';

const here = import.meta.dirname;

// The tests live in ../tests/ui, outside this package: their bare imports are
// resolved as if they were made from inside it.
const resolveFromPackage: Plugin = {
  name: 'tavrin-tests-outside-package',
  enforce: 'pre',
  async resolveId(source, importer, options) {
    if (!importer || importer.startsWith(here + '/') || !/^[^./\0]/.test(source)) return null;
    return this.resolve(source, resolve(here, 'index.html'), { ...options, skipSelf: true });
  },
};

export default defineConfig({
  // Preact's JSX runtime for every file, also those outside this package.
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  plugins: [resolveFromPackage],
  test: {
    environment: 'happy-dom',
    include: ['../tests/ui/**/*.test.{ts,tsx}'],
    setupFiles: ['../tests/ui/setup.ts'],
    // Waits allow for a busy machine; a page that is on time passes at once.
    testTimeout: 60_000,
    expect: { poll: { timeout: 20_000 } },
  },
  server: { fs: { allow: ['..'] } },
});
