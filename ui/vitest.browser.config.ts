import { defineConfig } from 'vitest/config';
import base from './vitest.config.ts';

// Page tests in headless Chromium against the built pages (tests/browser):
// Node runs the tests, Chromium the pages; TAVRIN_UI_DIST names the pages.
export default defineConfig({
  ...base,
  test: {
    environment: 'node',
    include: ['../tests/browser/**/*.test.ts'],
    // Waits allow for a busy machine (expect.poll's own default is 1 s); a
    // page that is on time passes at once.
    testTimeout: 120_000,
    hookTimeout: 60_000,
    expect: { poll: { timeout: 20_000 } },
    // A few browsers at once at most: other builds share the machine.
    maxWorkers: 2,
  },
});
