#!/usr/bin/env node
// From a phone capture held by the relay to the capture applied, stored and acknowledged on the
// desktop: the real host and core, Debian's chromium with the planner on the large workspace
// (2,000 open tasks), and the relay test double on loopback. Each round hands the double one
// capture and ends when the page's publish that acknowledges it is answered; the sync pass only
// publishes an acknowledgement once the core has stored the capture, so the figure covers the
// notification, the pull, the apply and redraw, the save and the publish. Prints the median and
// the 95th percentile. Not part of any test run:
//   node bench/web/tandem-sync.mjs      (re-runs itself in a private loopback where it can)
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from '@playwright/test';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const HOST = resolve(root, process.env.KORVEL_BIN ?? 'build/bin/korvel');
const RELAY = process.env.KORVEL_RELAY_DOUBLE ?? resolve(dirname(HOST), '..', 'tests', 'korvel-relay-double');
const ORIGIN = 'http://127.0.0.1:38653';
const MARKER = { 'X-Korvel': '8.33' };
const ROUNDS = Number(process.env.ROUNDS ?? 40);

// The preview port is fixed: a Korvel someone has open must not answer in our place.
if (!process.env.KORVEL_BENCH_PRIVATE && spawnSync('unshare', ['-rn', 'true']).status === 0) {
  const run = spawnSync('unshare', ['-rn', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: { ...process.env, KORVEL_BENCH_PRIVATE: '1' } });
  process.exit(run.status ?? 1);
}

const until = async (what, check, ms = 30_000) => {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

// The benchmark's large workspace, built from its TypeScript source.
const bundled = await build({
  entryPoints: [join(here, 'workspace.ts')], bundle: true, format: 'esm', platform: 'node', write: false, logLevel: 'warning',
});
const { largeWorkspace } = await import(`data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`);
const doc = largeWorkspace();
doc.settings.tutorialSeen = true;

const relay = spawn(RELAY, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: relay.stdout });
const answers = [];
const where = JSON.parse(await new Promise((done) => lines.once('line', done)));
lines.on('line', (line) => answers.shift()?.(line));
const command = async (c) => {
  const answer = new Promise((done) => answers.push(done));
  relay.stdin.write(`${JSON.stringify(c)}\n`);
  return JSON.parse(await answer);
};

const dataDir = await mkdtemp(join(tmpdir(), 'korvel-bench-tandem-'));
const host = spawn(HOST, ['-no-browser'], {
  env: {
    ...process.env, LOCALAPPDATA: dataDir, XDG_CONFIG_HOME: join(dataDir, 'config'),
    SSL_CERT_FILE: where.ca, KORVEL_TANDEM_RELAY: where.origin, KORVEL_TANDEM_RELAY_HOSTS: where.hosts,
  },
  stdio: ['ignore', 'ignore', 'inherit'],
});
const browser = await chromium.launch({ executablePath: process.env.KORVEL_CHROMIUM ?? '/usr/bin/chromium' });
try {
  await until('the host', async () => (await fetch(`${ORIGIN}/api/tandem-preview-health`).catch(() => null))?.ok === true);
  const stored = await fetch(`${ORIGIN}/api/data`, { method: 'PUT', headers: { 'Content-Type': 'application/json', ...MARKER }, body: JSON.stringify(doc) });
  if (!stored.ok) throw new Error(`storing the workspace: ${stored.status}`);

  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  await page.goto(ORIGIN);
  const enabled = await page.evaluate(async (marker) => (await fetch('/api/tandem/enable', {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...marker }, body: '{"consent":true}',
  })).status, MARKER);
  if (enabled !== 200) throw new Error(`enable: ${enabled}`);
  // The loop starts with the page once a workspace key exists.
  await page.reload();

  const acknowledged = new Map();
  const waits = [];
  page.on('requestfinished', (r) => {
    const path = new URL(r.url()).pathname;
    if (path === '/api/tandem/wait') waits.push(performance.now());
    if (path !== '/api/tandem/publish') return;
    for (const id of JSON.parse(r.postData() ?? '{}').acknowledgedOpIds ?? []) if (!acknowledged.has(id)) acknowledged.set(id, performance.now());
  });
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/tandem/wait') waits.push(-performance.now()); });
  const waiting = () => waits.length > 0 && waits.at(-1) < 0;
  await until('the loop to wait for the relay', waiting);

  const times = [];
  for (let i = 0; i < ROUNDS; i++) {
    const opId = `bench-op-${i}`;
    const t0 = performance.now();
    await command({ do: 'op', op: { opId, type: 'inbox.capture', itemId: `bench-${i}`, title: `Captured on the phone ${i}`, at: new Date().toISOString() } });
    await until(`capture ${i} acknowledged`, () => acknowledged.has(opId), 20_000);
    times.push(acknowledged.get(opId) - t0);
    const shown = await page.evaluate((id) => !!document.querySelector(`.task[data-id="${id}"]`), `bench-${i}`);
    if (!shown) throw new Error(`capture ${i} acknowledged but not shown`);
    // The next round starts with the loop back in its wait.
    const after = acknowledged.get(opId);
    await until('the loop to wait again', () => waiting() && -waits.at(-1) > after);
  }
  const final = await (await fetch(`${ORIGIN}/api/data`, { cache: 'no-store' })).json();
  const missing = times.map((_, i) => `bench-${i}`).filter((id) => !final.tasks.some((t) => t.id === id));
  if (missing.length) throw new Error(`acknowledged but not stored: ${missing.join(', ')}`);

  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  const bytes = JSON.stringify(final).length;
  console.log(`Tandem phone capture to the desktop: ${ROUNDS} rounds, ${(bytes / 1e6).toFixed(1)} MB workspace, ${doc.tasks.length} tasks`);
  console.log(`median ${at(0.5).toFixed(0)} ms   p95 ${at(0.95).toFixed(0)} ms   (aim: median under 1000 ms, ${(at(0.5) / 1000).toFixed(2)}x of it)`);
} finally {
  await browser.close();
  await fetch(`${ORIGIN}/api/quit`, { method: 'POST', headers: MARKER }).catch(() => undefined);
  await new Promise((done) => { if (host.exitCode !== null) done(); else { host.once('exit', done); setTimeout(() => { host.kill('SIGKILL'); }, 10_000); } });
  relay.stdin.end();
  await rm(dataDir, { recursive: true, force: true });
}
