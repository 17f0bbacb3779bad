// Painting a grid map, and the palette icons cut from real stamps so the palette shows the same
// ink on the same paper.
import { EDGE_TOOLS, MAP_CELL as Z, MAP_H, MAP_W, newMap, type GridMap, type MapTool } from '../model/map';

const INK = '#24496c';
const PAPER = '#f6efdb';
const FLOOR = '#cddce3';
const WATER = '#b9ddeb';
const GRID = '#a6bac5';
const RIPPLE = '#397ca2';
export const MAP_WIDTH_PX = MAP_W * Z;
export const MAP_HEIGHT_PX = MAP_H * Z;

/** The numbers of a key "x,y" or "x,y,h"; null when it is not one. */
function keyNumbers(key: string, parts: number): number[] | null {
  const bits = key.split(',');
  if (bits.length !== parts) return null;
  const numbers = bits.slice(0, 2).map(Number);
  return numbers.every(Number.isFinite) ? numbers : null;
}

const objectOf = (v: unknown): Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

function ripples(ctx: CanvasRenderingContext2D, a: number, b: number): void {
  for (const down of [8, 16]) {
    const y = b + down;
    ctx.beginPath();
    ctx.moveTo(a + 3, y);
    ctx.quadraticCurveTo(a + 7, y - 3, a + 12, y);
    ctx.quadraticCurveTo(a + 17, y + 3, a + 21, y);
    ctx.stroke();
  }
}

function segment(ctx: CanvasRenderingContext2D, x0: number, y0: number, x1: number, y1: number): void {
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

function edge(ctx: CanvasRenderingContext2D, x: number, y: number, horizontal: boolean, kind: unknown): void {
  const x0 = x * Z;
  const y0 = y * Z;
  const x1 = horizontal ? x0 + Z : x0;
  const y1 = horizontal ? y0 : y0 + Z;
  const mx = (x0 + x1) / 2;
  const my = (y0 + y1) / 2;
  ctx.strokeStyle = INK;
  ctx.lineWidth = 3;
  if (kind === 'wall') {
    segment(ctx, x0, y0, x1, y1);
  } else if (kind === 'door') {
    segment(ctx, x0, y0, x1, y1);
    const [w, h] = horizontal ? [14, 8] : [8, 14];
    ctx.fillStyle = PAPER;
    ctx.fillRect(mx - w / 2, my - h / 2, w, h);
    ctx.strokeRect(mx - w / 2, my - h / 2, w, h);
  } else if (kind === 'secret') {
    const at = (t: number): [number, number] => [x0 + (x1 - x0) * t, y0 + (y1 - y0) * t];
    segment(ctx, x0, y0, ...at(0.22));
    segment(ctx, ...at(0.78), x1, y1);
    ctx.font = 'bold 16px Arial, sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.lineWidth = 3.5;
    ctx.strokeStyle = PAPER;
    ctx.strokeText('S', mx, my);
    ctx.fillStyle = INK;
    ctx.fillText('S', mx, my);
  }
}

const CURVE_TURN: Readonly<Record<string, number>> = { s: 0, w: Math.PI / 2, n: Math.PI, e: -Math.PI / 2 };

function symbol(ctx: CanvasRenderingContext2D, a: number, b: number, value: unknown): void {
  const cx = a + Z / 2;
  const cy = b + Z / 2;
  ctx.strokeStyle = INK;
  ctx.fillStyle = INK;
  ctx.lineWidth = 1.5;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  if (value === 'stairs') {
    ctx.beginPath();
    [20, 18, 16, 14].forEach((end, i) => {
      ctx.moveTo(a + 4, b + 5 * (i + 1));
      ctx.lineTo(a + end, b + 5 * (i + 1));
    });
    ctx.stroke();
  } else if (value === 'pillar') {
    ctx.beginPath();
    ctx.arc(cx, cy, 5, 0, Math.PI * 2);
    ctx.fill();
  } else if (value === 'trap') {
    ctx.font = 'bold 16px Georgia, serif';
    ctx.fillText('×', cx, cy);
  } else if (value === 'special') {
    ctx.beginPath();
    for (let i = 0; i < 10; i++) {
      const r = i % 2 === 0 ? 10.4 : 4.8;
      const angle = -Math.PI / 2 + (i * Math.PI) / 5;
      const px = cx + r * Math.cos(angle);
      const py = cy + r * Math.sin(angle);
      if (i === 0) ctx.moveTo(px, py);
      else ctx.lineTo(px, py);
    }
    ctx.closePath();
    ctx.lineJoin = 'round';
    ctx.fillStyle = PAPER;
    ctx.fill();
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(cx, cy, 2.6, 0, Math.PI * 2);
    ctx.stroke();
  } else if (typeof value === 'object' && value !== null) {
    const s = value as { type?: unknown; label?: unknown; open?: unknown };
    if (s.type === 'room') {
      ctx.beginPath();
      ctx.arc(cx, cy, 9.6, 0, Math.PI * 2);
      ctx.fillStyle = PAPER;
      ctx.fill();
      ctx.stroke();
      const label = typeof s.label === 'string' ? s.label : '';
      const size = label.length <= 2 ? 14 : label.length === 3 ? 10 : 8;
      ctx.font = `bold ${size}px Arial, sans-serif`;
      ctx.fillStyle = INK;
      ctx.fillText(label, cx, cy, 16);
    } else if (s.type === 'curve') {
      ctx.save();
      ctx.translate(cx, cy);
      ctx.rotate(CURVE_TURN[typeof s.open === 'string' ? s.open : ''] ?? 0);
      ctx.lineWidth = 3;
      ctx.lineCap = 'square';
      ctx.beginPath();
      ctx.moveTo(-Z / 2, Z / 2);
      ctx.lineTo(-Z / 2, 0);
      ctx.arc(0, 0, Z / 2, Math.PI, Math.PI * 2);
      ctx.lineTo(Z / 2, Z / 2);
      ctx.stroke();
      ctx.restore();
    }
  }
}

/** Squares from column x0 to x1 and row y0 to y1, inclusive. */
export interface MapArea { x0: number; y0: number; x1: number; y1: number }

/** What reaches past a square's side (a wall's width, the outlined S of a secret door) stays this close. */
const SPILL = 8;

/**
 * Draws `map` on a 768 × 528 canvas; with `area`, only the pixels of those squares (and a few
 * around them) are drawn again, from everything that reaches into them, in the same order: what
 * a full paint makes, but for the smoothing of curves cut by the area's edge.
 */
export function paintMap(canvas: HTMLCanvasElement, map: GridMap, area?: MapArea): void {
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const cells = objectOf(map.cells);
  const edges = objectOf(map.edges);
  const symbols = objectOf(map.symbols);
  // Things of squares next to the area can reach into it; those further away cannot.
  const near = area
    ? (x: number, y: number) => x >= area.x0 - 1 && x <= area.x1 + 1 && y >= area.y0 - 1 && y <= area.y1 + 1
    : () => true;
  ctx.save();
  if (area) {
    ctx.beginPath();
    ctx.rect(area.x0 * Z - SPILL, area.y0 * Z - SPILL, (area.x1 - area.x0 + 1) * Z + 2 * SPILL, (area.y1 - area.y0 + 1) * Z + 2 * SPILL);
    ctx.clip();
  }
  ctx.fillStyle = PAPER;
  if (area) ctx.fillRect(area.x0 * Z - SPILL, area.y0 * Z - SPILL, (area.x1 - area.x0 + 1) * Z + 2 * SPILL, (area.y1 - area.y0 + 1) * Z + 2 * SPILL);
  else ctx.fillRect(0, 0, MAP_WIDTH_PX, MAP_HEIGHT_PX);

  const water: [number, number][] = [];
  for (const [key, value] of Object.entries(cells)) {
    const at = keyNumbers(key, 2);
    if (!at || (value !== 'floor' && value !== 'water') || !near(at[0]!, at[1]!)) continue;
    ctx.fillStyle = value === 'floor' ? FLOOR : WATER;
    ctx.fillRect(at[0]! * Z, at[1]! * Z, Z, Z);
    if (value === 'water') water.push([at[0]! * Z, at[1]! * Z]);
  }

  ctx.strokeStyle = GRID;
  ctx.lineWidth = 0.8;
  ctx.beginPath();
  // All of them, also with an area: the clip keeps them out of the rest, and they cost little.
  for (let x = 0; x <= MAP_W; x++) {
    ctx.moveTo(x * Z + 0.5, 0);
    ctx.lineTo(x * Z + 0.5, MAP_HEIGHT_PX);
  }
  for (let y = 0; y <= MAP_H; y++) {
    ctx.moveTo(0, y * Z + 0.5);
    ctx.lineTo(MAP_WIDTH_PX, y * Z + 0.5);
  }
  ctx.stroke();

  ctx.strokeStyle = RIPPLE;
  ctx.lineWidth = 1.5;
  ctx.lineCap = 'round';
  for (const [a, b] of water) ripples(ctx, a, b);

  ctx.lineCap = 'square';
  ctx.lineJoin = 'round';
  for (const [key, value] of Object.entries(edges)) {
    const at = keyNumbers(key, 3);
    const dir = key.slice(key.lastIndexOf(',') + 1);
    if (!at || (dir !== 'h' && dir !== 'v') || !near(at[0]!, at[1]!)) continue;
    edge(ctx, at[0]!, at[1]!, dir === 'h', value);
  }

  for (const [key, value] of Object.entries(symbols)) {
    const at = keyNumbers(key, 2);
    if (at && near(at[0]!, at[1]!)) symbol(ctx, at[0]! * Z, at[1]! * Z, value);
  }
  ctx.restore();
}

const ICON = 48;

/** The scratch map whose square (1, 1) shows a tool's stamp. */
function stampMap(tool: MapTool): GridMap {
  const map = newMap();
  if (tool === 'floor' || tool === 'water') map.cells['1,1'] = tool;
  else if (EDGE_TOOLS.has(tool)) map.edges['1,1,h'] = tool;
  else if (tool === 'room') map.symbols['1,1'] = { type: 'room', label: '1' };
  else if (tool === 'curve') map.symbols['1,1'] = { type: 'curve', open: 's' };
  else map.symbols['1,1'] = tool;
  return map;
}

/** Line drawings of the tools that stamp nothing. */
function drawAction(ctx: CanvasRenderingContext2D, tool: 'erase' | 'undo' | 'clear'): void {
  ctx.fillStyle = PAPER;
  ctx.fillRect(0, 0, ICON, ICON);
  ctx.strokeStyle = INK;
  ctx.lineWidth = 2.5;
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  ctx.beginPath();
  if (tool === 'erase') {
    // A tilted block with a stroke between its rubber and its sleeve.
    ctx.moveTo(10, 30); ctx.lineTo(26, 14); ctx.lineTo(38, 26); ctx.lineTo(22, 42); ctx.closePath();
    ctx.moveTo(17, 23); ctx.lineTo(29, 35);
    ctx.moveTo(22, 42); ctx.lineTo(40, 42);
  } else if (tool === 'undo') {
    // A backward arrow hooked round from the right.
    ctx.moveTo(15, 20); ctx.lineTo(30, 20);
    ctx.arc(30, 28, 8, -Math.PI / 2, Math.PI / 2);
    ctx.lineTo(18, 36);
    ctx.moveTo(21, 13); ctx.lineTo(14, 20); ctx.lineTo(21, 27);
  } else {
    // A waste bin: lid with a handle, the can, two ribs.
    ctx.moveTo(12, 15); ctx.lineTo(36, 15);
    ctx.moveTo(20, 15); ctx.lineTo(20, 11); ctx.lineTo(28, 11); ctx.lineTo(28, 15);
    ctx.moveTo(15, 19); ctx.lineTo(17, 39); ctx.lineTo(31, 39); ctx.lineTo(33, 19);
    ctx.moveTo(21, 23); ctx.lineTo(21, 34);
    ctx.moveTo(27, 23); ctx.lineTo(27, 34);
  }
  ctx.stroke();
}

let scratch: HTMLCanvasElement | null = null;

/** A 48 × 48 palette icon: a real stamp cut from a painted map, or a line drawing. */
export function mapToolIcon(tool: MapTool | 'undo' | 'clear'): HTMLCanvasElement {
  const icon = document.createElement('canvas');
  icon.width = ICON;
  icon.height = ICON;
  icon.setAttribute('aria-hidden', 'true');
  icon.className = 'map-tool-icon';
  const ctx = icon.getContext('2d');
  if (!ctx) return icon;
  if (tool === 'erase' || tool === 'undo' || tool === 'clear') {
    drawAction(ctx, tool);
    return icon;
  }
  scratch ??= Object.assign(document.createElement('canvas'), { width: MAP_WIDTH_PX, height: MAP_HEIGHT_PX });
  paintMap(scratch, stampMap(tool));
  const top = EDGE_TOOLS.has(tool) ? 8 : 20;
  ctx.drawImage(scratch, 20, top, 32, 32, 0, 0, ICON, ICON);
  return icon;
}
