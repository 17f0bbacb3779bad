// The real Korvel for browser tests: build/bin/korvel (or $KORVEL_BIN) started with -no-browser
// and a temporary data folder, one per test, stopped through the core's quit request.
import { test as base, expect, type Page, type Request } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Workspace } from '../../web/src/planner/model/document';
import { MARKER, VERSION } from '../../web/src/shared/version';

export const ORIGIN = 'http://127.0.0.1:38653';
export { MARKER, VERSION };
const ROOT = resolve(import.meta.dirname, '..', '..');
const BIN = resolve(ROOT, process.env.KORVEL_BIN ?? 'build/bin/korvel');


async function answers(path: string): Promise<number | null> {
  try {
    const r = await fetch(ORIGIN + path, { signal: AbortSignal.timeout(2000) });
    await r.arrayBuffer();
    return r.status;
  } catch {
    return null;
  }
}

/** Waits for `check` to hold, polling; fails with `what` after `ms`. */
async function until(what: string, check: () => Promise<boolean> | boolean, ms = 20_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export class Korvel {
  output = '';
  private exited: Promise<number | null>;

  constructor(readonly process: ChildProcess, readonly dataDir: string) {
    process.stdout?.on('data', (d) => { this.output += d; });
    process.stderr?.on('data', (d) => { this.output += d; });
    this.exited = new Promise((done) => process.once('exit', (code) => done(code)));
  }

  /** `env` is added to the host's environment (a test relay, for one). */
  static async start(env: Record<string, string> = {}): Promise<Korvel> {
    // The host probes a free port for the core and lets it go before the core binds it; on a busy
    // loopback another connection can take it in between, and the core then cannot listen. That
    // race is the host's to close; here it only gets one more start so it does not decide a test.
    try {
      return await Korvel.startOnce(env);
    } catch (error) {
      if (!String(error).includes('Address already in use')) throw error;
      return await Korvel.startOnce(env);
    }
  }

  private static async startOnce(env: Record<string, string>): Promise<Korvel> {
    // A host from the test before must be gone before the port can be claimed again.
    await until('the preview port to be free', async () => (await answers('/api/tandem-preview-health')) === null);
    const dataDir = await mkdtemp(join(tmpdir(), 'korvel-e2e-'));
    const child = spawn(BIN, ['-no-browser'], {
      env: { ...process.env, LOCALAPPDATA: dataDir, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const korvel = new Korvel(child, dataDir);
    let failed: unknown = null;
    child.once('error', (e) => { failed = e; });
    try {
      await until('the host to answer its health probe', async () => {
        if (failed) throw new Error(`cannot start ${BIN}: ${failed}`);
        if (child.exitCode !== null) throw new Error(`${BIN} exited with ${child.exitCode}:\n${korvel.output}\n${await korvel.logs()}`);
        return (await answers('/api/tandem-preview-health')) === 200;
      });
    } catch (error) {
      await korvel.stop();
      throw error;
    }
    return korvel;
  }

  /** The host's and the core's logs from the data folder, for a failure report. */
  async logs(): Promise<string> {
    const found: string[] = [];
    const walk = async (dir: string): Promise<void> => {
      for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) await walk(path);
        else if (entry.name.endsWith('.log')) found.push(`--- ${path}\n${await readFile(path, 'utf8').catch(() => '')}`);
      }
    };
    await walk(this.dataDir);
    return found.join('\n');
  }

  get running(): boolean {
    return this.process.exitCode === null && this.process.signalCode === null;
  }

  /** Waits for the host to end by itself (after an exit from the page). */
  async waitForExit(ms = 15_000): Promise<number | null> {
    return Promise.race([
      this.exited,
      new Promise<never>((_, fail) => setTimeout(() => fail(new Error('the host did not exit')), ms)),
    ]);
  }

  async stop(): Promise<void> {
    if (this.running) {
      await fetch(`${ORIGIN}/api/quit`, { method: 'POST', headers: MARKER }).catch(() => undefined);
      try {
        await this.waitForExit();
      } catch {
        this.process.kill('SIGKILL');
        await this.exited;
      }
    }
    await rm(this.dataDir, { recursive: true, force: true });
  }

  /** The stored document, straight from the core. */
  async stored(): Promise<Workspace | null> {
    const r = await fetch(`${ORIGIN}/api/data`, { cache: 'no-store' });
    expect(r.ok).toBe(true);
    return (await r.json()) as Workspace | null;
  }

  /** Stores `doc` (any JSON value) as if an earlier session had saved it. */
  async store(doc: unknown): Promise<void> {
    const r = await fetch(`${ORIGIN}/api/data`, {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json', ...MARKER },
      body: JSON.stringify(doc),
    });
    expect(r.ok, await r.text()).toBe(true);
  }
}

/** Every PUT of the document the page sends, with the order of requests and their answers. */
export class SaveLog {
  readonly events: string[] = [];
  readonly puts: Request[] = [];

  /**
   * The page sends its document as a Blob, whose bytes the browser reports to the test only for
   * requests that pass through a route; this one lets every request through unchanged.
   */
  static async watch(page: Page): Promise<SaveLog> {
    await page.route('**/api/data', (route) => route.fallback());
    return new SaveLog(page);
  }

  private constructor(page: Page) {
    const isSave = (r: Request) => r.method() === 'PUT' && new URL(r.url()).pathname === '/api/data';
    page.on('request', (r) => {
      if (!isSave(r)) return;
      this.puts.push(r);
      this.events.push(`start ${this.puts.length}`);
    });
    const ended = (r: Request) => {
      const n = this.puts.indexOf(r);
      if (n >= 0) this.events.push(`end ${n + 1}`);
    };
    page.on('response', (r) => ended(r.request()));
    page.on('requestfailed', ended);
  }

  bodies(): Workspace[] {
    return this.puts.map((r) => JSON.parse(r.postData() ?? 'null') as Workspace);
  }
}

/** Where screenshots for review go: test-results/screens, kept across runs until the next one. */
export function screenPath(name: string): string {
  return join(ROOT, 'test-results', 'screens', name);
}

/** Opens the planner and waits until start-up has finished. */
export async function openPlanner(page: Page, path = '/'): Promise<void> {
  await page.goto(path);
  await page.waitForFunction(() => window.korvelTest?.started === true);
}

/** Reloads the planner and waits until start-up has finished again. */
export async function reopenPlanner(page: Page): Promise<void> {
  await page.reload();
  await page.waitForFunction(() => window.korvelTest?.started === true);
}

/** Waits until no change is waiting and no save is under way. */
export async function settled(page: Page): Promise<void> {
  await page.waitForFunction(() => !window.korvelTest!.dirty && window.korvelTest!.pendingSaves === 0);
}

/**
 * What a test that does not set up its own document finds stored: the smallest workspace, which
 * the page completes on load as it would a new one, with the tutorial already seen so that it does
 * not cover the screen under test.
 */
export const SEEN_WORKSPACE = {
  version: 1,
  settings: { tutorialSeen: true },
  pages: [{ id: 'home', name: 'Planner', color: '#2055a5' }],
  tasks: [],
};

// Automatic, so that the host is up before any page opens and is stopped after it closes. Every
// page gets the test hook (window.korvelTest), which the planner fills with its internals.
// `firstStart: true` leaves the data folder empty, as on a machine where Korvel never ran;
// `hostEnv` adds to the host's environment.
export const test = base.extend<{ korvel: Korvel; firstStart: boolean; hostEnv: Record<string, string> }>({
  firstStart: [false, { option: true }],
  hostEnv: [{}, { option: true }],
  context: async ({ context }, use) => {
    await context.addInitScript(() => {
      Object.defineProperty(window, 'korvelTest', { value: {}, enumerable: false });
    });
    await use(context);
  },
  korvel: [async ({ firstStart, hostEnv }, use, testInfo) => {
    const korvel = await Korvel.start(hostEnv);
    try {
      if (!firstStart) await korvel.store(SEEN_WORKSPACE);
      await use(korvel);
    } finally {
      if (testInfo.status !== testInfo.expectedStatus) {
        await testInfo.attach('host output', { body: `${korvel.output}\n${await korvel.logs()}` });
      }
      await korvel.stop();
    }
  }, { auto: true }],
});

export { expect };
