import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { rangeLabel } from './range';

// Node's default locale is the machine's; the labels below are the English ones.
const original = Date.prototype.toLocaleDateString;
beforeEach(() => {
  vi.spyOn(Date.prototype, 'toLocaleDateString').mockImplementation(function (this: Date, _l, o) {
    return original.call(this, 'en-US', o);
  });
});
afterEach(() => vi.restoreAllMocks());

test.each([
  ['2026-03-01', 'March 1–7, 2026'],
  ['2026-03-29', 'Mar 29 – Apr 4, 2026'],
  ['2026-12-28', 'Dec 28 – Jan 3, 2027'],
  ['2026-02-22', 'February 22–28, 2026'],
])('the week from %s is %s', (w, want) => {
  expect(rangeLabel(w)).toBe(want);
});
