import { describe, expect, test } from 'vitest';
import { newMap, type GridMap } from '../model/map';
import { paintMap } from './mapPaint';

const INK = '#24496c';
const PAPER = '#f6efdb';

/** A 2D context that writes down every call and every property set, numbers rounded to 0.01. */
function recorder(): { canvas: HTMLCanvasElement; ops: string[] } {
  const ops: string[] = [];
  const show = (v: unknown) => (typeof v === 'number' ? String(Math.round(v * 100) / 100) : String(v));
  const ctx = new Proxy({}, {
    get: (_, name) => (...args: unknown[]) => { ops.push(`${String(name)}(${args.map(show).join(',')})`); },
    set: (_, name, value) => {
      ops.push(`${String(name)}=${show(value)}`);
      return true;
    },
  });
  return { canvas: { getContext: () => ctx } as unknown as HTMLCanvasElement, ops };
}

/** What is painted after the paper and the grid, without the settings made for every layer. */
function painted(map: Partial<GridMap>): string[] {
  const { canvas, ops } = recorder();
  paintMap(canvas, { ...newMap(), ...map });
  const gridEnd = ops.lastIndexOf('lineTo(768,528.5)') + 2;
  return ops.slice(gridEnd, -1).filter((op) => !/^(strokeStyle=#397ca2|lineWidth=1.5|lineCap=(round|square)|lineJoin=round)$/.test(op));
}

test('paper first, then terrain, then the grid in its colour and width', () => {
  const { canvas, ops } = recorder();
  paintMap(canvas, { ...newMap(), cells: { '2,1': 'floor', '3,1': 'water', '4,1': 'lava' } });
  expect(ops.slice(0, 9)).toEqual([
    'save()', `fillStyle=${PAPER}`, 'fillRect(0,0,768,528)',
    'fillStyle=#cddce3', 'fillRect(48,24,24,24)',
    'fillStyle=#b9ddeb', 'fillRect(72,24,24,24)',
    'strokeStyle=#a6bac5', 'lineWidth=0.8',
  ]);
  const grid = ops.slice(10, ops.indexOf('stroke()'));
  expect(grid.filter((op) => op.startsWith('moveTo'))).toHaveLength(33 + 23);
  expect(grid.slice(0, 2)).toEqual(['moveTo(0.5,0)', 'lineTo(0.5,528)']);
  expect(grid).toContain('moveTo(768.5,0)');
  expect(grid.slice(-2)).toEqual(['moveTo(0,528.5)', 'lineTo(768,528.5)']);
  expect(ops.at(-1)).toBe('restore()');
});

describe('stamps', () => {
  test('water ripples: two waves of two curves each', () => {
    const ops = painted({ cells: { '1,2': 'water' } });
    expect(ops).toEqual([
      'beginPath()', 'moveTo(27,56)', 'quadraticCurveTo(31,53,36,56)', 'quadraticCurveTo(41,59,45,56)', 'stroke()',
      'beginPath()', 'moveTo(27,64)', 'quadraticCurveTo(31,61,36,64)', 'quadraticCurveTo(41,67,45,64)', 'stroke()',
    ]);
  });

  test.each([
    ['wall', '2,3,h', ['beginPath()', 'moveTo(48,72)', 'lineTo(72,72)', 'stroke()']],
    ['wall', '2,3,v', ['beginPath()', 'moveTo(48,72)', 'lineTo(48,96)', 'stroke()']],
    ['door', '2,3,h', ['beginPath()', 'moveTo(48,72)', 'lineTo(72,72)', 'stroke()', `fillStyle=${PAPER}`, 'fillRect(53,68,14,8)', 'strokeRect(53,68,14,8)']],
    ['door', '2,3,v', ['beginPath()', 'moveTo(48,72)', 'lineTo(48,96)', 'stroke()', `fillStyle=${PAPER}`, 'fillRect(44,77,8,14)', 'strokeRect(44,77,8,14)']],
    ['secret', '2,3,h', [
      'beginPath()', 'moveTo(48,72)', 'lineTo(53.28,72)', 'stroke()',
      'beginPath()', 'moveTo(66.72,72)', 'lineTo(72,72)', 'stroke()',
      'font=bold 16px Arial, sans-serif', 'textAlign=center', 'textBaseline=middle',
      'lineWidth=3.5', `strokeStyle=${PAPER}`, 'strokeText(S,60,72)', `fillStyle=${INK}`, 'fillText(S,60,72)',
    ]],
  ])('%s on %s', (kind, key, drawn) => {
    expect(painted({ edges: { [key]: kind } })).toEqual([`strokeStyle=${INK}`, 'lineWidth=3', ...drawn]);
  });

  const symbolStart = [`strokeStyle=${INK}`, `fillStyle=${INK}`, 'textAlign=center', 'textBaseline=middle'];
  const symbolOps = (value: unknown) => painted({ symbols: { '1,1': value } }).slice(symbolStart.length);

  test('stairs, pillar and trap', () => {
    expect(symbolOps('stairs')).toEqual(['beginPath()',
      'moveTo(28,29)', 'lineTo(44,29)', 'moveTo(28,34)', 'lineTo(42,34)', 'moveTo(28,39)', 'lineTo(40,39)', 'moveTo(28,44)', 'lineTo(38,44)', 'stroke()']);
    expect(symbolOps('pillar')).toEqual(['beginPath()', 'arc(36,36,5,0,6.28)', 'fill()']);
    expect(symbolOps('trap')).toEqual(['font=bold 16px Georgia, serif', 'fillText(×,36,36)']);
  });

  test.each([['7', 14], ['12', 14], ['A12', 10], ['B2C4', 8], ['ABCDEF', 8]])('room %s is labelled at %spx within 16px', (label, size) => {
    expect(symbolOps({ type: 'room', label })).toEqual([
      'beginPath()', 'arc(36,36,9.6,0,6.28)', `fillStyle=${PAPER}`, 'fill()', 'stroke()',
      `font=bold ${size}px Arial, sans-serif`, `fillStyle=${INK}`, `fillText(${label},36,36,16)`,
    ]);
  });

  test('special: a ten-point star from straight up, and a circle at its centre', () => {
    const ops = symbolOps('special');
    expect(ops.slice(0, 4)).toEqual(['beginPath()', 'moveTo(36,25.6)', 'lineTo(38.82,32.12)', 'lineTo(45.89,32.79)']);
    expect(ops.filter((op) => op.startsWith('lineTo'))).toHaveLength(9);
    expect(ops.slice(11)).toEqual(['closePath()', `fillStyle=${PAPER}`, 'fill()', 'stroke()', 'beginPath()', 'arc(36,36,2.6,0,6.28)', 'stroke()']);
  });

  test.each([['s', 0], ['w', 1.57], ['n', 3.14], ['e', -1.57], ['up', 0]])('a curve open to %s is turned by %s', (open, turn) => {
    expect(symbolOps({ type: 'curve', open })).toEqual([
      'save()', 'translate(36,36)', `rotate(${turn})`, 'lineWidth=3',
      'beginPath()', 'moveTo(-12,12)', 'lineTo(-12,0)', 'arc(0,0,12,3.14,6.28)', 'lineTo(12,12)', 'stroke()', 'restore()',
    ]);
  });

  test('unknown values and malformed keys paint nothing', () => {
    expect(painted({ symbols: { '1,1': 'dragon', '2,2': { type: 'lair' }, x: 'stairs' }, edges: { '1,1,d': 'wall', '1,1': 'wall', '2,2,h': 'lava' } })
      .filter((op) => !op.includes('=')))
      .toEqual([]);
  });
});

test('an area repaints its squares and what reaches into them from next door, nothing further', () => {
  const { canvas, ops } = recorder();
  paintMap(canvas, {
    cells: { '5,5': 'water', '7,5': 'floor', '9,5': 'floor' },
    edges: { '7,5,v': 'wall', '8,5,v': 'wall', '9,5,v': 'wall' },
    symbols: { '4,4': 'pillar', '2,2': 'pillar' },
  }, { x0: 5, y0: 5, x1: 6, y1: 5 });
  expect(ops.slice(0, 7)).toEqual(['save()', 'beginPath()', 'rect(112,112,64,40)', 'clip()', `fillStyle=${PAPER}`, 'fillRect(112,112,64,40)', 'fillStyle=#b9ddeb']);
  expect(ops.filter((op) => op.startsWith('fillRect'))).toEqual(['fillRect(112,112,64,40)', 'fillRect(120,120,24,24)', 'fillRect(168,120,24,24)']);
  expect(ops).toContain('moveTo(168,120)');
  expect(ops).not.toContain('moveTo(192,120)');
  expect(ops).toContain('arc(108,108,5,0,6.28)');
  expect(ops).not.toContain('arc(60,60,5,0,6.28)');
});
