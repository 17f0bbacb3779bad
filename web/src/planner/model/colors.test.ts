import { describe, expect, test } from 'vitest';
import { depColor, inkFor } from './colors';

test.each([
  ['abc', '#b94c78'],
  ['b', '#3976b8'],
  // Its hash, 4103219908, lies above 2^31: signed arithmetic would pick another colour.
  ['00000000-0000-4000-8000-000000000000', '#2c8a91'],
  ['', '#3976b8'],
])('depColor(%j) is %s', (id, want) => {
  expect(depColor(id)).toBe(want);
});

describe('ink for paper of its own colour', () => {
  test.each<[string, string | null]>([
    ['#fffdfa', '#1c2433'], ['#fff4d6', '#1c2433'], ['#101523', '#f4f1ea'], ['#2055a5', '#f4f1ea'], ['white', null], ['#fff', null],
  ])('%s', (paper, ink) => {
    expect(inkFor(paper)?.ink ?? null).toBe(ink);
  });
});
