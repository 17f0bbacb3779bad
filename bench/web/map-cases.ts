// The map maker with a busy map (every square floor or water, walls round every room, a symbol in
// every fourth square): one pointer move of a water stroke as the browser delivers it, with its
// stamps and the repaint, which must stay within 4 ms (a quarter of a frame) so that continuous
// strokes keep 60 frames a second; and the PNG export of that canvas, which must stay under
// 200 ms. Sticky notes: the draw of 20 notes, made anew and kept as they are.
import { MAP_H, MAP_W, newMap } from '../../web/src/planner/model/map';
import type { Page } from '../../web/src/planner/model/document';
import { mapDialog } from '../../web/src/planner/dialogs/map';
import { closeModal } from '../../web/src/planner/dialogs/modal';
import { replaceDocument, S } from '../../web/src/planner/state/store';
import { defaults } from '../../web/src/planner/model/document';
import { renderStickies } from '../../web/src/planner/views/sticky';
import type { BenchCase } from './cases';

function busyMap() {
  const map = newMap();
  const symbols = ['stairs', 'pillar', 'trap', 'special', { type: 'room', label: 'A12' }, { type: 'curve', open: 'e' }];
  for (let x = 0; x < MAP_W; x++) {
    for (let y = 0; y < MAP_H; y++) {
      map.cells[`${x},${y}`] = (x + y) % 3 ? 'floor' : 'water';
      if (y % 4 === 0) map.edges[`${x},${y},h`] = x % 5 === 2 ? 'door' : 'wall';
      if (x % 4 === 0) map.edges[`${x},${y},v`] = y % 5 === 2 ? 'secret' : 'wall';
      if ((x * 7 + y) % 4 === 0) map.symbols[`${x},${y}`] = symbols[(x + y) % symbols.length];
    }
  }
  return map;
}

let canvas: HTMLCanvasElement | undefined;
let step = 0;

function pointer(type: string, x: number, y: number): void {
  if (!canvas) throw new Error('the map maker is not open');
  const box = canvas.getBoundingClientRect();
  canvas.dispatchEvent(new PointerEvent(type, {
    pointerId: 1, button: 0, buttons: 1, bubbles: true, cancelable: true,
    clientX: box.left + (x * box.width) / MAP_W, clientY: box.top + (y * box.height) / MAP_H,
  }));
}

function openBusyMap(): void {
  replaceDocument(defaults());
  const future = S.pages.find((p) => p.id === 'future') as Page;
  future.map = busyMap();
  mapDialog(future, future);
  canvas = document.querySelector<HTMLCanvasElement>('#modal canvas.map-canvas')!;
  document.querySelector<HTMLButtonElement>('#modal .map-tool[title="Click or drag to paint water"]')!.click();
  pointer('pointerdown', 1.5, 1.5);
}

export const mapCases: BenchCase[] = [
  {
    name: 'map: one pointer move of a water stroke (target: 4 ms)',
    runs: 60,
    setup: openBusyMap,
    // A move of about a square and a half, as a fast hand makes: eight stamps, then the repaint.
    run: () => {
      step++;
      pointer('pointermove', 1.5 + ((step * 1.5) % 29), 1.5 + ((step * 0.7) % 19));
    },
  },
  {
    name: 'map: Export PNG of that canvas (target: 200 ms)',
    continues: true,
    runs: 9,
    run: () => {
      if (!canvas!.toDataURL('image/png').startsWith('data:image/png;base64,')) throw new Error('no PNG');
    },
  },
  {
    name: 'sticky notes: 20 drawn anew, as after an undo',
    setup: () => {
      // The map maker is open when the map cases ran before.
      if (canvas?.isConnected) {
        pointer('pointerup', 2, 2);
        closeModal();
      }
      replaceDocument(defaults());
      for (let i = 0; i < 20; i++) {
        S.stickies.push({ id: `n${i}`, type: 'sticky', x: i * 30, y: i * 12, w: 270, h: 145, html: `<p>Note <b>${i}</b></p><ul><li>one</li><li>two</li></ul>` });
      }
    },
    // An undo replaces every record, so no box can be kept.
    before: () => { S.stickies = structuredClone(S.stickies); },
    run: () => {
      renderStickies();
      document.getElementById('stickyLayer')!.getBoundingClientRect();
    },
  },
  {
    name: '  redraw, nothing changed',
    run: () => {
      renderStickies();
      document.getElementById('stickyLayer')!.getBoundingClientRect();
    },
  },
];
