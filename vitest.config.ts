import { defineConfig } from 'vitest/config';

// Unit tests sit beside the page code; the browser tests under tests/e2e belong to Playwright.
export default defineConfig({
  test: {
    include: ['web/src/**/*.test.ts', 'web/*.test.mjs'],
    environment: 'node',
  },
});
