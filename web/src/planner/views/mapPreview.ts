// The map above a record's notes, once the record has one.
import type { Page, SubpageRecord } from '../model/document';
import { workingCopy } from '../model/map';
import { btn, el, keep, type Kept } from '../ui/dom';
import { mapDialog } from '../dialogs/map';
import { MAP_HEIGHT_PX, MAP_WIDTH_PX, paintMap } from '../dialogs/mapPaint';

/** A block with the heading, "Edit map" on pages whose lines are not the grid, and the map. */
export function mapPreview(page: Page, record: Page | SubpageRecord): HTMLElement {
  const block = el('section', 'map-preview');
  block.setAttribute('aria-label', 'Dungeon map');
  const head = el('div', 'map-preview-head');
  head.append(el('h3', 'notes-title', 'Dungeon map'));
  if (record.rules !== 'grid') {
    // The dialog names its owner by ids, so a preview kept across an undo saves onto today's record.
    head.append(btn('Edit map', () => mapDialog(page, record), 'outline'));
  }
  const canvas = el('canvas', 'map-preview-canvas');
  canvas.width = MAP_WIDTH_PX;
  canvas.height = MAP_HEIGHT_PX;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', 'Dungeon map');
  paintMap(canvas, workingCopy(record.map));
  block.append(head, canvas);
  return block;
}

const kept: Kept<HTMLElement> = {};

/** The preview of `record`'s map, kept while the record, its lines and its map are unchanged. */
export function keptMapPreview(page: Page, record: Page | SubpageRecord): HTMLElement {
  return keep(kept, JSON.stringify([page.id, record.id, record.rules, record.map]), () => mapPreview(page, record));
}
