// The versions of version.json for the page files that are not scripts: index.html and the legal
// texts carry "@KORVEL_VERSION@" where the planner's version goes.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const versions = JSON.parse(readFileSync(join(root, 'version.json'), 'utf8'));

/** `text` with every placeholder filled; throws on a placeholder this file does not know. */
export function withVersions(text) {
  const filled = text.replaceAll('@KORVEL_VERSION@', versions.korvel);
  const unknown = filled.match(/@KORVEL_[A-Z_]*@/);
  if (unknown) throw new Error(`unknown placeholder ${unknown[0]}`);
  return filled;
}
