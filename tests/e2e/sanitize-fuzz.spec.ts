// A short fuzzing run of the note sanitiser in the browser: random and mutated clipboard HTML
// never comes out with script, handlers, unsafe styles, link targets or picture sources, comes
// out as without the sanitiser's shortcuts, and a second pass changes nothing.
// bench/web/fuzz-sanitize.mjs runs the long version.
import { expect, openPlanner, test } from './fixtures';
import { checkInPage, fuzzInput } from './sanitize-fuzz';

const SEED = 20260304;
const INPUTS = 4000;
const BATCH = 500;

test('sanitize: fuzzed clipboard HTML comes out safe and stable', async ({ page }) => {
  await openPlanner(page);
  const findings = [];
  for (let start = 0; start < INPUTS; start += BATCH) {
    const inputs = Array.from({ length: BATCH }, (_, i) => fuzzInput(SEED, start + i));
    findings.push(...await page.evaluate(checkInPage, inputs));
  }
  expect(findings.slice(0, 5)).toEqual([]);
});
