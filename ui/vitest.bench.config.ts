import { defineConfig } from 'vitest/config';
import browser from './vitest.browser.config.ts';

// The page benchmarks of ../bench in headless Chromium against the built pages.
export default defineConfig({
  ...browser,
  test: {
    ...browser.test,
    include: ['../bench/**/*.bench.ts'],
    testTimeout: 300_000,
    maxWorkers: 1,
  },
});
