import { describe, expect, test } from 'vitest';
import { readSemiHidden, subpageMotion, tabPages } from './tabs';
import type { Page } from '../model/document';

describe('the stored semi-hidden set', () => {
  test.each([
    [null, []],
    ['', []],
    ['not json', []],
    ['{"p1":true}', []],
    ['"p1"', []],
    ['["p1", 2, null, {"id":"p3"}, "p4"]', ['p1', 'p4']],
  ])('%j reads as %j', (stored, ids) => {
    expect([...readSemiHidden(stored)]).toEqual(ids);
  });
});

test('the sub-page group opens to 44 px a row plus 10, its buttons 35 ms apart up to the sixth', () => {
  expect(subpageMotion(1)).toEqual({ height: 98, delays: [0, 35] });
  expect(subpageMotion(7)).toEqual({ height: 362, delays: [0, 35, 70, 105, 140, 175, 175, 175] });
});

test('tabs: home first, then projects in order; a parked one only while revealed', () => {
  const page = (id: string, dormant = false) => ({ id, name: id, color: '', notes: [], rules: 'none', dormant }) as Page;
  const pages = [page('p1'), page('future'), page('home'), page('parked', true), page('reference'), page('p2')];
  expect(tabPages(pages, new Set()).map((p) => p.id)).toEqual(['home', 'p1', 'p2']);
  expect(tabPages(pages, new Set(['parked'])).map((p) => p.id)).toEqual(['home', 'p1', 'parked', 'p2']);
});
