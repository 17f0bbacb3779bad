// The page side of the sanitiser's long fuzzing run: inputs are made and checked in the browser,
// so that only the findings cross over to the runner.
import { sanitize, sanitizeWithoutShortcuts } from '../../web/src/planner/ui/sanitize';
import { checkInPage, fuzzInput, type FuzzFinding } from '../../tests/e2e/sanitize-fuzz';

declare global {
  interface Window {
    fuzzBatch?: (seed: number, start: number, count: number) => { findings: FuzzFinding[]; bytes: number };
  }
}

(window as unknown as { korvelTest: { sanitize: typeof sanitize; sanitizeWithoutShortcuts: typeof sanitize } }).korvelTest = { sanitize, sanitizeWithoutShortcuts };
window.fuzzBatch = (seed, start, count) => {
  const inputs = Array.from({ length: count }, (_, i) => fuzzInput(seed, start + i));
  return { findings: checkInPage(inputs), bytes: inputs.reduce((n, s) => n + s.length, 0) };
};
