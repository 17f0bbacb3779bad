#!/usr/bin/env node
// Builds the files the host embeds: the page scripts as classic scripts (the front door's
// Content-Security-Policy allows no inline script and no eval), the page shell and the legal texts,
// with the planner's version from version.json; and under phone/ the phone companion, which the
// relay serves under a policy just as strict.
// Usage: node web/build.mjs --out <folder>
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withVersions } from './version.mjs';

const webDir = dirname(fileURLToPath(import.meta.url));
const root = resolve(webDir, '..');

const outIndex = process.argv.indexOf('--out');
if (outIndex < 0 || !process.argv[outIndex + 1]) {
  console.error('usage: node web/build.mjs --out <folder>');
  process.exit(2);
}
const out = resolve(process.argv[outIndex + 1]);

if (!existsSync(join(root, 'node_modules', 'esbuild'))) {
  console.error(`web build: ${join(root, 'node_modules')} is missing or incomplete; run npm ci in ${root}`);
  process.exit(1);
}
const esbuild = await import('esbuild');

export const bundles = [
  { entry: 'src/planner/shell/main.ts', file: 'app.js' },
  { entry: 'src/tandem/main.ts', file: 'tandem.js' },
  { entry: 'src/qr/main.ts', file: 'tandem-qr.js' },
  // The phone companion, which the relay serves at its own origin.
  { entry: 'src/phone/main.ts', file: 'phone/phone.js' },
];
export const copies = [
  'index.html',
  'legal/Korvel-Privacy-Policy.txt',
  'legal/Tandem-Privacy-Notice.txt',
  'legal/Korvel-License-Agreement.txt',
  'phone/index.html',
  'phone/phone.css',
];

await mkdir(join(out, 'phone'), { recursive: true });
try {
  await Promise.all(bundles.map(({ entry, file }) => esbuild.build({
    entryPoints: [join(webDir, entry)],
    outfile: join(out, file),
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'es2022',
    charset: 'utf8',
    legalComments: 'eof',
    logLevel: 'warning',
  })));
} catch {
  // esbuild has already printed the diagnostics.
  process.exit(1);
}
// The shell and the legal texts get the planner's version where they say so.
await Promise.all(copies.map(async (name) => {
  const text = withVersions(await readFile(join(webDir, name), 'utf8'));
  await writeFile(join(out, name.replace(/^legal\//, '')), text);
}));
