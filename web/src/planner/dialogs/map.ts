// The map maker: a palette of stamps over a canvas, editing a private copy of a notes record's
// map with an undo history of its own. "Save map" writes the copy back in one undoable change;
// closing the dialog any other way drops it.
import type { Page, SubpageRecord } from '../model/document';
import {
  MAP_H, MAP_W, MapHistory, STROKE_TOOLS, gridPoint, nearest, newMap, stamp, strokePoints, validRoomLabel,
  wallLock, wallPreview, workingCopy, type GridMap, type MapTool, type Point, type WallLock,
} from '../model/map';
import { btn, byId, el } from '../ui/dom';
import { downloadURL } from '../ui/files';
import { toast } from '../ui/toast';
import { mapOwnerOf, saveMap } from '../commands/map';
import { MAP_HEIGHT_PX, MAP_WIDTH_PX, mapToolIcon, paintMap } from './mapPaint';
import { actions, closeModal, openModal } from './modal';

export const EXPORT_NAME = 'Dungeon-Map.png';

/** The palette's stamp tools in order, with their labels and the tooltips that differ from them. */
const TOOLS: readonly (readonly [MapTool, string, string?])[] = [
  ['floor', 'Floor'],
  ['wall', 'Wall'],
  ['door', 'Door'],
  ['secret', 'Secret door'],
  ['stairs', 'Stairs'],
  ['pillar', 'Pillar'],
  ['trap', 'Trap'],
  ['room', 'Room label', 'Click a square to enter a room number or letter'],
  ['special', 'Special'],
  ['water', 'Water', 'Click or drag to paint water'],
  ['curve', 'Curved end', 'Click near the side that opens into the corridor'],
  ['erase', 'Erase'],
];

interface Gesture {
  pointer: number;
  tool: MapTool;
  start: Point;
  last: Point;
  /** The map before the gesture, serialised. */
  before: string;
  lock: WallLock | null;
}

function paletteButton(icon: HTMLCanvasElement, label: string, tooltip: string, action: () => void): HTMLButtonElement {
  const node = btn('', action, 'map-tool');
  node.append(icon, el('span', 'map-tool-label', label));
  node.title = tooltip;
  return node;
}

/** Asks for a room label until the answer is usable; null when cancelled or left blank. */
function askRoomLabel(current: string): string | null {
  let answer = window.prompt('Room number or letter', current);
  while (answer !== null && answer.trim() !== '' && !validRoomLabel(answer)) {
    answer = window.prompt('Enter 1–6 letters or numbers', answer);
  }
  return answer === null || answer.trim() === '' ? null : answer.trim();
}

/** What the map maker shows, while it shows. */
export interface MapMakerState {
  map: GridMap;
  history: number;
  tool: MapTool;
}

let shown: (() => MapMakerState) | null = null;

/** The open map maker's working copy, history depth and tool; null when it is not open. */
export function mapMakerState(): MapMakerState | null {
  return shown && byId('modal').classList.contains('map') && !byId('modalBackdrop').hidden ? shown() : null;
}

/** Opens the map maker for `record`, the notes record of `page` that owns (or will own) the map. */
export function mapDialog(page: Page, record: Page | SubpageRecord): void {
  const owner = mapOwnerOf(page, record);
  let map: GridMap = workingCopy(record.map);
  let tool: MapTool = 'floor';
  const history = new MapHistory();
  let gesture: Gesture | null = null;
  shown = () => ({ map: structuredClone(map), history: history.size, tool });

  openModal('Map maker', (body) => {
    const canvas = el('canvas', 'map-canvas');
    canvas.width = MAP_WIDTH_PX;
    canvas.height = MAP_HEIGHT_PX;
    canvas.tabIndex = 0;
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', 'Dungeon grid map');
    const repaint = () => paintMap(canvas, map);

    const palette = el('div', 'map-palette');
    palette.setAttribute('role', 'group');
    palette.setAttribute('aria-label', 'Map tools');
    const toolButtons = new Map<MapTool, HTMLButtonElement>();
    const select = (next: MapTool) => {
      tool = next;
      for (const [t, node] of toolButtons) {
        node.classList.toggle('active', t === tool);
        node.setAttribute('aria-pressed', String(t === tool));
      }
    };
    const undoStroke = () => {
      if (gesture) return;
      const previous = history.pop();
      if (!previous) return;
      map = previous;
      repaint();
    };
    const clear = () => {
      if (gesture) return;
      history.push(JSON.stringify(map));
      map = newMap();
      repaint();
    };
    for (const [t, label, tooltip] of TOOLS) {
      const node = paletteButton(mapToolIcon(t), label, tooltip ?? label, () => select(t));
      toolButtons.set(t, node);
      palette.append(node);
    }
    toolButtons.get('floor')!.dataset.autofocus = '';
    palette.append(
      paletteButton(mapToolIcon('undo'), 'Undo', 'Undo', undoStroke),
      paletteButton(mapToolIcon('clear'), 'Clear', 'Clear', clear),
    );
    select(tool);

    const point = (e: PointerEvent): Point => {
      const box = canvas.getBoundingClientRect();
      return gridPoint(e.clientX - box.left, e.clientY - box.top, box.width, box.height);
    };

    const roomLabel = (p: Point) => {
      const square = nearest(p).square;
      const held = map.symbols[square] as { type?: unknown; label?: unknown } | undefined;
      const current = typeof held === 'object' && held?.type === 'room' && typeof held.label === 'string' ? held.label : '';
      const label = askRoomLabel(current);
      if (label === null || (typeof held === 'object' && held?.type === 'room' && held.label === label)) return;
      history.push(JSON.stringify(map));
      map.symbols[square] = { type: 'room', label };
      repaint();
    };

    /** Stamps along a stroke and paints again only the squares it touched. */
    const strokeTo = (g: Gesture, points: Point[]) => {
      const area = { x0: MAP_W, y0: MAP_H, x1: -1, y1: -1 };
      for (const q of points) {
        stamp(map, g.tool, q);
        const { col, row } = nearest(q);
        area.x0 = Math.min(area.x0, col);
        area.y0 = Math.min(area.y0, row);
        area.x1 = Math.max(area.x1, col);
        area.y1 = Math.max(area.y1, row);
      }
      paintMap(canvas, map, area);
    };

    const moveTo = (g: Gesture, p: Point) => {
      if (g.tool === 'wall') {
        g.lock ??= wallLock(g.start, p);
        map = wallPreview(g.before, g.start, p, g.lock);
        repaint();
      } else if (STROKE_TOOLS.has(g.tool)) {
        strokeTo(g, strokePoints(g.last, p));
      }
      g.last = p;
    };

    canvas.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || gesture) return;
      e.preventDefault();
      canvas.focus({ preventScroll: true });
      const p = point(e);
      if (tool === 'room') {
        roomLabel(p);
        return;
      }
      gesture = { pointer: e.pointerId, tool, start: p, last: p, before: JSON.stringify(map), lock: null };
      canvas.setPointerCapture(e.pointerId);
      if (STROKE_TOOLS.has(tool)) {
        strokeTo(gesture, [p]);
      } else {
        stamp(map, tool, p);
        repaint();
      }
    });
    canvas.addEventListener('pointermove', (e) => {
      if (gesture && e.pointerId === gesture.pointer) moveTo(gesture, point(e));
    });
    canvas.addEventListener('pointerup', (e) => {
      const g = gesture;
      if (!g || e.pointerId !== g.pointer) return;
      moveTo(g, point(e));
      if (JSON.stringify(map) !== g.before) history.push(g.before);
      gesture = null;
      if (canvas.hasPointerCapture(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
    });
    const abandon = (e: PointerEvent) => {
      const g = gesture;
      if (!g || e.pointerId !== g.pointer) return;
      gesture = null;
      map = JSON.parse(g.before) as GridMap;
      repaint();
    };
    canvas.addEventListener('pointercancel', abandon);
    canvas.addEventListener('lostpointercapture', abandon);

    const scroll = el('div', 'map-scroll');
    scroll.append(canvas);
    const maker = el('div', 'map-maker');
    maker.append(palette, scroll);
    // Inside the map maker the undo keys take back strokes, never the document's last change.
    maker.addEventListener('keydown', (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== 'z') return;
      e.preventDefault();
      e.stopPropagation();
      undoStroke();
    });
    body.append(maker);
    repaint();

    const row = actions(body, () => {
      if (saveMap(owner, map)) closeModal();
      else toast('The notes of this map are gone; export it as PNG instead');
    }, 'Save map');
    row.append(btn('Export PNG', () => downloadURL(canvas.toDataURL('image/png'), EXPORT_NAME), 'outline'));
  }, true);
  byId('modal').classList.add('map');
  byId('modalBackdrop').classList.add('map');
}
