#!/usr/bin/env node
// Runs the planner page benchmark in Debian's chromium and prints each figure as a multiple of
// the JSON floor and as a share of a 16.7 ms frame. Not part of any test run:
//   node bench/web/run.mjs [word]    (with a word, only the cases whose name holds it)
import http from 'node:http';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from '@playwright/test';
import { withVersions } from '../../web/version.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const out = await mkdtemp(join(tmpdir(), 'korvel-bench-'));
await build({
  entryPoints: [join(here, 'bench.ts')],
  outfile: join(out, 'bench.js'),
  bundle: true, format: 'iife', platform: 'browser', target: 'es2022', logLevel: 'warning',
});

// The page shell with the benchmark in place of the page scripts.
const shell = withVersions(await readFile(join(root, 'web', 'index.html'), 'utf8'))
  .replace(/\s*<script defer src="[^"]+"><\/script>/g, '')
  .replace('</head>', '  <script defer src="bench.js"></script>\n</head>');
const styleDir = join(root, 'core', 'assets', 'styles');
const style = (await Promise.all((await readdir(styleDir)).filter((f) => f.endsWith('.css')).sort()
  .map((f) => readFile(join(styleDir, f), 'utf8')))).join('\n');
const script = await readFile(join(out, 'bench.js'));

const server = http.createServer((req, res) => {
  const path = new URL(req.url, 'http://localhost').pathname;
  if (req.method === 'PUT' && path === '/api/data') {
    // Read the whole body, as a core storing it would, then answer.
    req.on('data', () => {});
    req.on('end', () => res.end('stored'));
    return;
  }
  const files = { '/': ['text/html', shell], '/bench.js': ['text/javascript', script], '/style.css': ['text/css', style] };
  const file = files[path];
  if (!file) { res.writeHead(404); res.end(); return; }
  res.setHeader('Content-Type', `${file[0]}; charset=utf-8`);
  res.end(file[1]);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const { port } = server.address();

const browser = await chromium.launch({ executablePath: process.env.KORVEL_CHROMIUM ?? '/usr/bin/chromium' });
try {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  const only = process.argv[2] ? `?only=${encodeURIComponent(process.argv[2])}` : '';
  await page.goto(`http://127.0.0.1:${port}/${only}`);
  await page.waitForFunction(() => window.benchResults, null, { timeout: 300_000, polling: 250 });
  const r = await page.evaluate(() => window.benchResults);
  if (r.error) throw new Error(r.error);
  const frame = 1000 / 60;
  console.log(`Korvel page benchmark: ${(r.bytes / 1e6).toFixed(1)} MB workspace, ${r.tasks} tasks, ${r.projects} project pages`);
  console.log(`floor (JSON.parse + JSON.stringify): ${r.floorMs.toFixed(1)} ms`);
  const width = Math.max(...r.cases.map((c) => c.name.length));
  for (const c of r.cases) {
    console.log(`${c.name.padEnd(width)}  ${c.ms.toFixed(1).padStart(7)} ms  ${(c.ms / r.floorMs).toFixed(2).padStart(5)}x floor  ${(c.ms / frame * 100).toFixed(0).padStart(5)}% of a frame`);
  }
} finally {
  await browser.close();
  server.close();
  await rm(out, { recursive: true, force: true });
}
