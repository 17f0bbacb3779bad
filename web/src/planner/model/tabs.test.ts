import { describe, expect, test } from 'vitest';
import { moveTabItem } from './tabs';

const items = () => ['A', 'B', 'C', 'D'].map((id) => ({ id }));

describe('moveTabItem on A, B, C, D', () => {
  test.each([
    ['A', 'C', true, 'BCAD'],
    ['D', 'B', false, 'ADBC'],
    ['A', 'D', true, 'BCDA'],
    ['D', 'A', false, 'DABC'],
    ['C', 'A', true, 'ACBD'],
    ['B', 'D', false, 'ACBD'],
  ])('%s %s %s (after: %s) gives %s', (source, target, after, order) => {
    const list = items();
    expect(moveTabItem(list, source, target, after)).toBe(true);
    expect(list.map((i) => i.id).join('')).toBe(order);
  });

  test.each([
    ['B', 'C', false, 'already before C'],
    ['B', 'A', true, 'already after A'],
    ['B', 'B', true, 'onto itself'],
    ['X', 'B', true, 'an unknown source'],
    ['B', 'X', false, 'an unknown target'],
  ])('%s to %s (after: %s), %s: no change reported, order kept', (source, target, after) => {
    const list = items();
    const before = [...list];
    expect(moveTabItem(list, source, target, after)).toBe(false);
    expect(list).toEqual(before);
  });
});
