import { defineConfig } from '@playwright/test';

// Browser tests run the real host and core (tests/e2e/fixtures.ts). The preview port is fixed,
// so one test runs at a time in a process; ./test runs shards side by side, each in a network
// namespace of its own, and splitting them by test rather than by file keeps the shards even.
export default defineConfig({
  testDir: 'tests/e2e',
  testMatch: '**/*.spec.ts',
  outputDir: 'test-results/e2e',
  workers: 1,
  fullyParallel: true,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  forbidOnly: !!process.env.CI,
  reporter: [['list']],
  use: {
    baseURL: 'http://127.0.0.1:38653',
    viewport: { width: 1280, height: 800 },
    locale: 'en-US',
    headless: true,
    launchOptions: { executablePath: process.env.KORVEL_CHROMIUM ?? '/usr/bin/chromium' },
    trace: 'retain-on-failure',
  },
});
