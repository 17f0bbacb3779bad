#!/usr/bin/env node
// Fuzzes the note sanitiser in Debian's chromium: random and mutated clipboard HTML, 100,000
// inputs by default, each checked for script, handlers, unsafe styles, link targets and picture
// sources, for the output the sanitiser gives without its shortcuts, and for a second pass that
// changes nothing. Prints the findings and the throughput.
//   node bench/web/fuzz-sanitize.mjs [inputs] [seed]
import { build } from 'esbuild';
import { chromium } from '@playwright/test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const total = Number(process.argv[2] ?? 100_000);
const seed = Number(process.argv[3] ?? Date.now() % 1_000_000);
const BATCH = 2000;

const bundle = await build({
  entryPoints: [join(here, 'fuzz-page.ts')], bundle: true, write: false, format: 'iife', platform: 'browser', target: 'es2022', logLevel: 'warning',
});
const browser = await chromium.launch({ executablePath: process.env.KORVEL_CHROMIUM ?? '/usr/bin/chromium' });
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const findings = [];
  let bytes = 0;
  const start = performance.now();
  for (let done = 0; done < total; done += BATCH) {
    const count = Math.min(BATCH, total - done);
    const r = await page.evaluate(([s, from, n]) => window.fuzzBatch(s, from, n), [seed, done, count]);
    findings.push(...r.findings);
    bytes += r.bytes;
  }
  const seconds = (performance.now() - start) / 1000;
  console.log(`sanitize fuzzing, seed ${seed}: ${total} inputs (${(bytes / 1e6).toFixed(1)} MB) in ${seconds.toFixed(1)} s, ${(total / seconds).toFixed(0)} inputs/s`);
  for (const f of findings.slice(0, 10)) console.log(`\n${f.problem}\n  input:  ${JSON.stringify(f.input).slice(0, 400)}\n  output: ${JSON.stringify(f.output).slice(0, 400)}`);
  console.log(`${findings.length} findings`);
  if (findings.length) process.exitCode = 1;
} finally {
  await browser.close();
}
