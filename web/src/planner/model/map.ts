// The grid map of a notes page: its record, where a point on the grid lands, what each tool does
// there, the wall drag, and the dialog's undo history. No DOM: the dialog feeds it grid points.
import type { MapRecord } from './document';

export const MAP_W = 32;
export const MAP_H = 22;
export const MAP_CELL = 24;

export type Side = 'n' | 's' | 'e' | 'w';
export type EdgeValue = 'wall' | 'door' | 'secret';
export type MapTool =
  | 'floor' | 'wall' | 'door' | 'secret' | 'stairs' | 'pillar' | 'trap' | 'room' | 'special' | 'water' | 'curve' | 'erase';

/** A map as the dialog edits it: the three objects are always there. */
export interface GridMap extends MapRecord {
  cells: Record<string, unknown>;
  edges: Record<string, unknown>;
  symbols: Record<string, unknown>;
}

export interface Point { x: number; y: number }

/** Tools that draw on the edges between squares. */
export const EDGE_TOOLS: ReadonlySet<MapTool> = new Set(['wall', 'door', 'secret']);
/** Tools that paint along the whole stroke, not only where it starts. */
export const STROKE_TOOLS: ReadonlySet<MapTool> = new Set(['floor', 'water', 'erase']);

export function newMap(): GridMap {
  return { cells: {}, edges: {}, symbols: {} };
}

const plainObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A deep copy of a stored map (or a new one), with each of the three objects present. */
export function workingCopy(stored: unknown): GridMap {
  const copy: Record<string, unknown> = plainObject(stored) ? structuredClone(stored) : {};
  for (const key of ['cells', 'edges', 'symbols'] as const) if (!plainObject(copy[key])) copy[key] = {};
  return copy as GridMap;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A pointer offset inside a box of the given size, in grid units, kept on the grid. */
export function gridPoint(offsetX: number, offsetY: number, width: number, height: number): Point {
  return {
    x: clamp(width > 0 ? (offsetX * MAP_W) / width : 0, 0, MAP_W),
    y: clamp(height > 0 ? (offsetY * MAP_H) / height : 0, 0, MAP_H),
  };
}

export interface Nearest {
  /** The square's key, "x,y". */
  square: string;
  col: number;
  row: number;
  /** The key of the nearest side of the square, "x,y,h" or "x,y,v". */
  edge: string;
  side: Side;
  /** How far the point is from that side, in squares. */
  distance: number;
}

/** The square under a grid point and its side nearest to it (top, bottom, left, right on ties). */
export function nearest(p: Point): Nearest {
  const col = clamp(Math.floor(p.x), 0, MAP_W - 1);
  const row = clamp(Math.floor(p.y), 0, MAP_H - 1);
  const dx = p.x - col;
  const dy = p.y - row;
  const sides: [number, string, Side][] = [
    [dy, `${col},${row},h`, 'n'],
    [1 - dy, `${col},${row + 1},h`, 's'],
    [dx, `${col},${row},v`, 'w'],
    [1 - dx, `${col + 1},${row},v`, 'e'],
  ];
  let best = sides[0]!;
  for (const s of sides) if (s[0] < best[0]) best = s;
  return { square: `${col},${row}`, col, row, edge: best[1], side: best[2], distance: best[0] };
}

/** The side a curved end stamped at `p` opens to. */
export function curveSide(p: Point): Side {
  const n = nearest(p);
  return n.distance > 0.38 ? 's' : n.side;
}

/** Applies one tool at one grid point. */
export function stamp(map: GridMap, tool: MapTool, p: Point): void {
  const n = nearest(p);
  switch (tool) {
    case 'floor':
    case 'water':
      map.cells[n.square] = tool;
      break;
    case 'wall':
    case 'door':
    case 'secret':
      map.edges[n.edge] = tool;
      break;
    case 'erase':
      if (n.distance < 0.24) {
        delete map.edges[n.edge];
      } else {
        delete map.cells[n.square];
        delete map.symbols[n.square];
      }
      break;
    case 'curve':
      map.symbols[n.square] = { type: 'curve', open: curveSide(p) };
      break;
    case 'stairs':
    case 'pillar':
    case 'trap':
    case 'special':
      map.symbols[n.square] = tool;
      break;
    case 'room':
      break;
  }
}

/** The points a stroke from `from` to `to` is stamped at: at most a fifth of a square apart. */
export function strokePoints(from: Point, to: Point): Point[] {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const n = Math.max(1, Math.ceil(5 * Math.max(Math.abs(dx), Math.abs(dy))));
  const points: Point[] = [];
  for (let i = 1; i <= n; i++) points.push({ x: from.x + (dx * i) / n, y: from.y + (dy * i) / n });
  return points;
}

/** The movement under which a wall drag still counts as a press. */
export const WALL_DEAD_ZONE = 0.28;

export interface WallLock {
  axis: 'h' | 'v';
  /** The grid line the wall runs on. */
  line: number;
}

/** Locks a wall drag's axis once the pointer has left the dead zone; null while inside it. */
export function wallLock(start: Point, p: Point): WallLock | null {
  const dx = Math.abs(p.x - start.x);
  const dy = Math.abs(p.y - start.y);
  if (Math.max(dx, dy) < WALL_DEAD_ZONE) return null;
  return dx >= dy
    ? { axis: 'h', line: clamp(Math.round(start.y), 0, MAP_H) }
    : { axis: 'v', line: clamp(Math.round(start.x), 0, MAP_W) };
}

/** The map during a wall drag: the state before it, plus the wall the drag describes. */
export function wallPreview(before: string, start: Point, p: Point, lock: WallLock | null): GridMap {
  const map = JSON.parse(before) as GridMap;
  if (!lock) {
    map.edges[nearest(start).edge] = 'wall';
    return map;
  }
  const from = nearest(start);
  const to = nearest(p);
  const [a, b] = lock.axis === 'h' ? [from.col, to.col] : [from.row, to.row];
  for (let i = Math.min(a, b); i <= Math.max(a, b); i++) {
    map.edges[lock.axis === 'h' ? `${i},${lock.line},h` : `${lock.line},${i},v`] = 'wall';
  }
  return map;
}

/** A room label: 1 to 6 ASCII letters or digits. */
export function validRoomLabel(text: string): boolean {
  return /^[A-Za-z0-9]{1,6}$/.test(text.trim());
}

export const HISTORY_LIMIT = 40;

/** Earlier states of the map being edited, as serialised copies; the oldest goes first. */
export class MapHistory {
  private readonly states: string[] = [];

  get size(): number {
    return this.states.length;
  }

  push(state: string): void {
    this.states.push(state);
    if (this.states.length > HISTORY_LIMIT) this.states.splice(0, this.states.length - HISTORY_LIMIT);
  }

  /** The last state pushed, taken off; undefined when there is none. */
  pop(): GridMap | undefined {
    const state = this.states.pop();
    return state === undefined ? undefined : (JSON.parse(state) as GridMap);
  }
}
