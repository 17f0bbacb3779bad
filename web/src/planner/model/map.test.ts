import { describe, expect, test } from 'vitest';
import {
  MapHistory, curveSide, gridPoint, nearest, newMap, stamp, strokePoints, validRoomLabel, wallLock, wallPreview, workingCopy,
} from './map';

describe('nearest place of a grid point', () => {
  test.each([
    // point, square, edge, side
    [3.5, 2.1, '3,2', '3,2,h', 'n'],
    [3.5, 2.9, '3,2', '3,3,h', 's'],
    [3.1, 2.5, '3,2', '3,2,v', 'w'],
    [3.9, 2.5, '3,2', '4,2,v', 'e'],
    // A tie goes to the first of top, bottom, left, right.
    [3.5, 2.5, '3,2', '3,2,h', 'n'],
    [3.2, 2.8, '3,2', '3,3,h', 's'],
    // The far edges of the grid belong to the last square.
    [32, 22, '31,21', '31,22,h', 's'],
    [32, 10.5, '31,10', '32,10,v', 'e'],
    [0, 0, '0,0', '0,0,h', 'n'],
  ])('(%s, %s) is in square %s, nearest %s', (x, y, square, edge, side) => {
    expect(nearest({ x, y })).toMatchObject({ square, edge, side });
  });

  test.each([
    [7.5, 7.5, 's'],
    [7.8, 7.5, 'e'],
    [7.61, 7.5, 's'],
    [7.5, 7.1, 'n'],
    [7.3, 7.5, 'w'],
    [7.5, 7.85, 's'],
  ])('a curve at (%s, %s) opens to %s', (x, y, side) => {
    expect(curveSide({ x, y })).toBe(side);
  });
});

test('pointer offsets scale by the box and stay on the grid', () => {
  expect(gridPoint(384, 264, 768, 528)).toEqual({ x: 16, y: 11 });
  expect(gridPoint(192, 132, 384, 264)).toEqual({ x: 16, y: 11 });
  expect(gridPoint(-5, 900, 768, 528)).toEqual({ x: 0, y: 22 });
  expect(gridPoint(10, 10, 0, 0)).toEqual({ x: 0, y: 0 });
});

describe('stamping', () => {
  const sample = () => {
    const map = newMap();
    map.cells['5,5'] = 'floor';
    map.edges['5,5,h'] = 'wall';
    map.edges['5,6,h'] = 'door';
    map.symbols['5,5'] = 'pillar';
    return map;
  };

  test('erase takes the edge within 0.24 of it, else the square\'s terrain and symbol', () => {
    const map = sample();
    stamp(map, 'erase', { x: 5.5, y: 5.1 });
    expect(map).toEqual({ cells: { '5,5': 'floor' }, edges: { '5,6,h': 'door' }, symbols: { '5,5': 'pillar' } });
    stamp(map, 'erase', { x: 5.5, y: 5.5 });
    expect(map).toEqual({ cells: {}, edges: { '5,6,h': 'door' }, symbols: {} });
    // Just outside the edge zone the square goes, not the edge.
    const other = sample();
    stamp(other, 'erase', { x: 5.5, y: 5.74 });
    expect(other.edges).toEqual({ '5,5,h': 'wall', '5,6,h': 'door' });
    expect(other.cells).toEqual({});
  });

  test('each tool writes its own kind of value; the room tool stamps nothing', () => {
    const map = newMap();
    stamp(map, 'water', { x: 1.5, y: 1.5 });
    stamp(map, 'floor', { x: 2.5, y: 1.5 });
    stamp(map, 'secret', { x: 1.5, y: 1.9 });
    stamp(map, 'stairs', { x: 1.5, y: 1.5 });
    stamp(map, 'curve', { x: 3.9, y: 1.5 });
    stamp(map, 'room', { x: 4.5, y: 1.5 });
    expect(map).toEqual({
      cells: { '1,1': 'water', '2,1': 'floor' },
      edges: { '1,2,h': 'secret' },
      symbols: { '1,1': 'stairs', '3,1': { type: 'curve', open: 'e' } },
    });
  });

  test('a stroke is stamped at most a fifth of a square apart, ending at the pointer', () => {
    const points = strokePoints({ x: 0.5, y: 0.5 }, { x: 31.5, y: 3.5 });
    expect(points).toHaveLength(155);
    expect(points.at(-1)).toEqual({ x: 31.5, y: 3.5 });
    let last = { x: 0.5, y: 0.5 };
    for (const p of points) {
      expect(Math.max(Math.abs(p.x - last.x), Math.abs(p.y - last.y))).toBeLessThanOrEqual(0.2 + 1e-9);
      last = p;
    }
    expect(strokePoints({ x: 1, y: 1 }, { x: 1, y: 1 })).toEqual([{ x: 1, y: 1 }]);
  });
});

describe('wall drag', () => {
  const empty = JSON.stringify(newMap());
  const keys = (m: { edges: Record<string, unknown> }) => Object.keys(m.edges).sort((a, b) => a.localeCompare(b, 'en', { numeric: true }));

  test('inside the dead zone the wall is the side nearest the start', () => {
    const start = { x: 3.2, y: 5.1 };
    expect(wallLock(start, { x: 3.47, y: 5.37 })).toBeNull();
    expect(keys(wallPreview(empty, start, { x: 3.47, y: 5.37 }, null))).toEqual(['3,5,h']);
  });

  test('the axis locks on the first real movement, on the grid line nearest the start', () => {
    const start = { x: 3.2, y: 5.1 };
    expect(wallLock(start, { x: 3.5, y: 5.3 })).toEqual({ axis: 'h', line: 5 });
    expect(wallLock(start, { x: 3.3, y: 5.4 })).toEqual({ axis: 'v', line: 3 });
    expect(wallLock({ x: 31.9, y: 21.9 }, { x: 31.9, y: 21.5 })).toEqual({ axis: 'v', line: 32 });
  });

  test('a locked drag runs from the start square to the pointer\'s, and leaves nothing behind when it turns back', () => {
    const start = { x: 3.2, y: 5.1 };
    const lock = { axis: 'h' as const, line: 5 };
    expect(keys(wallPreview(empty, start, { x: 9.7, y: 5.3 }, lock))).toEqual(['3,5,h', '4,5,h', '5,5,h', '6,5,h', '7,5,h', '8,5,h', '9,5,h']);
    expect(keys(wallPreview(empty, start, { x: 1.4, y: 5.2 }, lock))).toEqual(['1,5,h', '2,5,h', '3,5,h']);
    // Off the grid it stops at the last column; what was there before stays.
    const before = JSON.stringify({ ...newMap(), edges: { '0,0,v': 'door' } });
    expect(keys(wallPreview(before, start, { x: 40, y: 9 }, lock))).toHaveLength(30);
    expect(wallPreview(before, { x: 2.6, y: 1.5 }, { x: 2.6, y: 3.5 }, { axis: 'v', line: 3 }).edges)
      .toEqual({ '0,0,v': 'door', '3,1,v': 'wall', '3,2,v': 'wall', '3,3,v': 'wall' });
  });
});

test.each([
  ['A12', true], [' 7 ', true], ['abcdef', true], ['ABCDEFG', false], ['A-1', false], ['', false], ['Ä1', false], ['١', false],
])('room label %j valid: %s', (label, valid) => {
  expect(validRoomLabel(label)).toBe(valid);
});

test('the history keeps the last 40 states', () => {
  const history = new MapHistory();
  for (let i = 0; i < 41; i++) history.push(JSON.stringify({ ...newMap(), cells: { [`${i},0`]: 'floor' } }));
  expect(history.size).toBe(40);
  let last;
  for (let state = history.pop(); state; state = history.pop()) last = state;
  expect(last!.cells).toEqual({ '1,0': 'floor' });
  expect(history.pop()).toBeUndefined();
});

test('a working copy is deep, and fills what a stored map lacks', () => {
  const stored = { cells: { '1,1': 'floor' }, edges: 'broken', extra: 1 };
  const copy = workingCopy(stored);
  expect(copy).toEqual({ cells: { '1,1': 'floor' }, edges: {}, symbols: {}, extra: 1 });
  copy.cells['2,2'] = 'water';
  expect(stored.cells).toEqual({ '1,1': 'floor' });
  expect(workingCopy(null)).toEqual(newMap());
  expect(workingCopy([1, 2])).toEqual(newMap());
});
