// The relay for browser tests: build/tests/korvel-relay-double (or $KORVEL_RELAY_DOUBLE), a test
// relay on loopback that keeps one workspace's state and takes commands on its standard input
// (see tandem/relay_double_main.cpp). `tandemTest` starts one per test and points the host at it.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { Dialog, Locator, Page } from '@playwright/test';
import type { Workspace } from '../../web/src/planner/model/document';
import { expect, MARKER, test, type Korvel } from './fixtures';
import { startWith } from './planner-helpers';

const ROOT = resolve(import.meta.dirname, '..', '..');
const HOST = resolve(ROOT, process.env.KORVEL_BIN ?? 'build/bin/korvel');
const BIN = process.env.KORVEL_RELAY_DOUBLE ?? resolve(dirname(HOST), '..', 'tests', 'korvel-relay-double');

export interface PhoneOp {
  opId: string;
  type: string;
  itemId?: string;
  title?: string;
  at?: string;
  completed?: boolean;
}

export interface Snapshot {
  tasks: { id: string; title: string; group: string; date: string; completed: boolean }[];
  waiting: { id: string; title: string; completed: boolean }[];
  inbox: { id: string; title: string; createdAt: string }[];
}

export interface RelayState {
  workspaceId: string;
  version: number;
  pending: PhoneOp[];
  publishes: { baseRevision: string; snapshot: Snapshot; acknowledgedOpIds: string[] }[];
  devices: string[];
  closed: boolean;
  enrolls: number;
  reconnects: number;
  closes: number;
}

export class RelayDouble {
  private answers: ((line: string) => void)[] = [];
  private exited: Promise<void>;

  private constructor(private readonly child: ChildProcess, readonly env: Record<string, string>, private readonly config: string) {
    this.exited = new Promise((done) => child.once('exit', () => done()));
  }

  static async start(): Promise<RelayDouble> {
    const child = spawn(BIN, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout! });
    const first = await new Promise<string>((done, fail) => {
      child.once('error', (e) => fail(new Error(`cannot start ${BIN}: ${e}`)));
      lines.once('line', done);
    });
    const where = JSON.parse(first) as { origin: string; hosts: string; ca: string };
    const config = await mkdtemp(join(tmpdir(), 'korvel-e2e-config-'));
    const relay = new RelayDouble(child, {
      SSL_CERT_FILE: where.ca,
      KORVEL_TANDEM_RELAY: where.origin,
      KORVEL_TANDEM_RELAY_HOSTS: where.hosts,
      // The key file's protection secret, kept away from the account's own.
      XDG_CONFIG_HOME: config,
    }, config);
    lines.on('line', (line) => relay.answers.shift()?.(line));
    return relay;
  }

  get origin(): string {
    return this.env.KORVEL_TANDEM_RELAY!;
  }

  /** Sends one command and returns the state the double answers with. */
  async command(c: Record<string, unknown>): Promise<RelayState> {
    const answer = new Promise<string>((done) => this.answers.push(done));
    this.child.stdin!.write(`${JSON.stringify(c)}\n`);
    const state = JSON.parse(await answer) as RelayState & { error?: string };
    if (state.error) throw new Error(`relay double: ${state.error}`);
    return state;
  }

  state(): Promise<RelayState> {
    return this.command({ do: 'state' });
  }

  /** The phone made `op` (or the relay delivers it once more). */
  phone(op: PhoneOp): Promise<RelayState> {
    return this.command({ do: 'op', op });
  }

  /** The next `times` answers on `path` are `status` with `body`. */
  force(path: string, status: number, body: unknown = {}, times = 1): Promise<RelayState> {
    return this.command({ do: 'force', path, status, body, times });
  }

  set(settings: { refuseReconnect?: boolean; expiresIn?: number; closed?: boolean }): Promise<RelayState> {
    return this.command({ do: 'set', ...settings });
  }

  pairPhone(id: string): Promise<RelayState> {
    return this.command({ do: 'device', id });
  }

  /** Waits until the double's state satisfies `check`, and returns that state. */
  async until(what: string, check: (s: RelayState) => boolean): Promise<RelayState> {
    let last: RelayState | null = null;
    await expect.poll(async () => check((last = await this.state())), { message: `relay: ${what}`, timeout: 20_000 }).toBe(true);
    return last!;
  }

  async stop(): Promise<void> {
    this.child.stdin!.end();
    const ended = await Promise.race([this.exited.then(() => true), new Promise<boolean>((r) => setTimeout(() => r(false), 5000))]);
    if (!ended) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    await rm(this.config, { recursive: true, force: true });
  }
}

/** A test with a relay double, and the host pointed at it. */
export const tandemTest = test.extend<{ relay: RelayDouble }>({
  relay: async ({}, use) => {
    const relay = await RelayDouble.start();
    try {
      await use(relay);
    } finally {
      await relay.stop();
    }
  },
  hostEnv: async ({ relay }, use) => use(relay.env),
});

export const tandemDialog = (page: Page) => page.getByRole('dialog', { name: 'Korvel Tandem' });
export const tandemStatusLine = (page: Page) => tandemDialog(page).locator('.tandem-status');

/** Enrols through the local API as the dialog's consent does, so a test can start enrolled. */
export async function enrol(page: Page): Promise<void> {
  const status = await page.evaluate(async (marker) => {
    const r = await fetch('/api/tandem/enable', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...marker },
      body: JSON.stringify({ consent: true }),
    });
    return r.status;
  }, MARKER);
  expect(status).toBe(200);
}

/**
 * Opens the planner on `doc`, enrolled at the relay, with the sync loop running and its first
 * snapshot published.
 */
export async function startSyncing(page: Page, korvel: Korvel, relay: RelayDouble, doc: Workspace): Promise<void> {
  await startWith(page, korvel, doc);
  await enrol(page);
  await page.evaluate(() => { void window.tandemStart?.(); });
  await relay.until('the first snapshot', (s) => s.publishes.length > 0);
}

/** The sync state of the page (the Tandem script's part of the test hook). */
export const syncState = (page: Page) => page.evaluate(() => window.korvelTest!.tandem!);

/** Opens the pairing dialog as Settings does. */
export async function openTandem(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('button', { name: 'Pair Korvel Tandem' }).click();
  await expect(tandemDialog(page)).toBeVisible();
}

/**
 * Answers the browser's next confirmation and input boxes in turn (true accepts, false cancels, a
 * text is typed into an input box) and resolves with their messages once all were answered. The
 * handler is in place before the click that opens the first box: a box nobody handles is
 * dismissed at once.
 */
export function answerBoxes(page: Page, ...answers: (boolean | string)[]): Promise<string[]> {
  const messages: string[] = [];
  return new Promise((done) => {
    const handle = async (box: Dialog) => {
      const answer = answers[messages.length]!;
      messages.push(box.message());
      if (messages.length === answers.length) page.off('dialog', handle);
      if (answer === false) await box.dismiss();
      else await box.accept(typeof answer === 'string' ? answer : undefined);
      if (messages.length === answers.length) done(messages);
    };
    page.on('dialog', handle);
  });
}

/**
 * Records every text `node` shows from now on, so a test can check a text that the page replaces
 * soon after (a toast, a status line that a refresh resets); read it with `shownTexts`.
 */
export async function recordTexts(node: Locator, name: string): Promise<void> {
  await node.evaluate((n, key) => {
    const shown: string[] = [];
    new MutationObserver(() => shown.push(n.textContent ?? '')).observe(n, { childList: true, characterData: true, subtree: true });
    ((window as unknown as { recorded?: Record<string, string[]> }).recorded ??= {})[key] = shown;
  }, name);
}

export const shownTexts = (page: Page, name: string) =>
  page.evaluate((key) => (window as unknown as { recorded: Record<string, string[]> }).recorded[key]!, name);
