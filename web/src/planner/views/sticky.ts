// Sticky notes: a layer laid over the main area, one box per record, drawn on every full redraw
// and window resize. Between redraws the boxes are live: drags, resizes and typing write straight
// into their records, which the next save stores; so a box is kept through a draw while its
// record is the same object and holds what the box last stored.
import type { StickyRecord } from '../model/document';
import { btn, byId, el, syncChildren } from '../ui/dom';
import { openLink } from '../ui/editor';
import { addSticky, stickyMoved } from '../commands/stickies';
import { editorShows } from '../commands/notes';
import { wireNoteEditor } from './notes';
import { S } from '../state/store';
import { deleteStickyDialog } from '../dialogs/sticky';

const MIN_W = 170;
const MIN_H = 100;
const DEFAULT_W = 340;
const DEFAULT_H = 145;
const FOCUS_DELAY_MS = 10;

const size = (v: unknown, fallback: number, least: number) => Math.max(least, typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const place = (v: unknown) => Math.max(0, typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** Where a box of the given size may stand in a layer `width` × `height`: inside it, from 0. */
function inside(note: StickyRecord, box: { w: number; h: number }, width: number, height: number): void {
  note.x = Math.max(0, Math.min(place(note.x), width - box.w));
  note.y = Math.max(0, Math.min(place(note.y), height - box.h));
}

function limit(box: HTMLElement, width: number, height: number): void {
  box.style.maxWidth = `${width}px`;
  box.style.maxHeight = `${height}px`;
}

function moveBox(box: HTMLElement, note: StickyRecord): void {
  box.style.left = `${note.x}px`;
  box.style.top = `${note.y}px`;
}

/** Keeps a note's box inside the layer, and its record with it. */
export function clampSticky(box: HTMLElement, note: StickyRecord, layer: HTMLElement): void {
  const width = layer.clientWidth;
  const height = layer.clientHeight;
  if (!width || !height) return;
  limit(box, width, height);
  inside(note, { w: box.offsetWidth, h: box.offsetHeight }, width, height);
  moveBox(box, note);
}

/** A note's box on screen, kept across draws while its record is the same and holds what it shows. */
interface Drawn {
  box: HTMLElement;
  /** The box's editor, bound to the record. */
  body: HTMLElement;
  /** The size last drawn or measured: only a change from it is the user's (or the clamp's) doing. */
  seen: { w: number; h: number };
  observer: ResizeObserver | null;
}

let drawn = new Map<StickyRecord, Drawn>();

function dragByHeader(head: HTMLElement, box: HTMLElement, note: StickyRecord, layer: HTMLElement): void {
  let drag: { pointer: number; x: number; y: number; noteX: number; noteY: number } | null = null;
  head.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || drag || (e.target instanceof Element && e.target.closest('button'))) return;
    e.preventDefault();
    drag = { pointer: e.pointerId, x: e.clientX, y: e.clientY, noteX: place(note.x), noteY: place(note.y) };
    head.setPointerCapture(e.pointerId);
  });
  head.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    note.x = Math.max(0, drag.noteX + e.clientX - drag.x);
    note.y = Math.max(0, drag.noteY + e.clientY - drag.y);
    box.style.left = `${note.x}px`;
    box.style.top = `${note.y}px`;
    clampSticky(box, note, layer);
  });
  const end = (e: PointerEvent) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    drag = null;
    if (head.hasPointerCapture(e.pointerId)) head.releasePointerCapture(e.pointerId);
    stickyMoved();
  };
  head.addEventListener('pointerup', end);
  head.addEventListener('pointercancel', end);
  head.addEventListener('lostpointercapture', end);
}

/** Follows the user's resizing of the box. */
function observeSize(d: Drawn, note: StickyRecord, layer: HTMLElement): void {
  const { box } = d;
  const observer = new ResizeObserver(() => {
    if (!box.isConnected) {
      observer.disconnect();
      return;
    }
    const w = box.offsetWidth;
    const h = box.offsetHeight;
    if (w === d.seen.w && h === d.seen.h) return;
    d.seen = { w, h };
    if (w < MIN_W || h < MIN_H || (w === note.w && h === note.h)) return;
    note.w = w;
    note.h = h;
    clampSticky(box, note, layer);
    stickyMoved();
  });
  observer.observe(box);
  d.observer = observer;
}

/** A sticky note edits as every note does; Ctrl/Meta-click on a link opens it. */
function wireNote(body: HTMLElement, note: StickyRecord): void {
  wireNoteEditor(body, note, null);
  body.addEventListener('click', (e) => openLink(e, body));
}

/** The box at the record's place and size, with the least size and the defaults. */
function placeBox(box: HTMLElement, note: StickyRecord): void {
  box.style.left = `${place(note.x)}px`;
  box.style.top = `${place(note.y)}px`;
  box.style.width = `${size(note.w, DEFAULT_W, MIN_W)}px`;
  box.style.height = `${size(note.h, DEFAULT_H, MIN_H)}px`;
}

function noteBox(note: StickyRecord, layer: HTMLElement): { box: HTMLElement; body: HTMLElement } {
  const box = el('div', 'note sticky floating');
  box.dataset.id = note.id;
  placeBox(box, note);

  const head = el('div', 'sticky-head');
  const remove = btn('⌫', () => deleteStickyDialog(note.id), 'sticky-delete icon-button');
  remove.title = 'Delete note';
  remove.setAttribute('aria-label', 'Delete note');
  head.append(el('span', 'sticky-title', 'Sticky note'), el('span', 'spacer'), remove);

  const body = el('div', 'sticky-body');
  body.setAttribute('role', 'textbox');
  body.setAttribute('aria-multiline', 'true');
  body.setAttribute('aria-label', 'Note content');
  wireNote(body, note);

  box.append(head, body);
  dragByHeader(head, box, note, layer);
  return { box, body };
}

/**
 * Lays the layer over the main area and draws every sticky note on it, later ones on top. A box
 * whose record is the same object and holds what the box shows is kept, with its caret and focus;
 * the others are made anew.
 */
export function renderStickies(): void {
  const layer = byId('stickyLayer');
  const main = byId('main').getBoundingClientRect();
  layer.style.left = `${main.left}px`;
  layer.style.top = `${main.top}px`;
  layer.style.width = `${main.width}px`;
  layer.style.height = `${main.height}px`;
  const next = new Map<StickyRecord, Drawn>();
  const made: [Drawn, StickyRecord][] = [];
  for (const note of S.stickies) {
    const kept = drawn.get(note);
    if (kept && !next.has(note) && editorShows(kept.body, note)) {
      placeBox(kept.box, note);
      next.set(note, kept);
    } else if (!next.has(note)) {
      const d: Drawn = { ...noteBox(note, layer), seen: { w: 0, h: 0 }, observer: null };
      next.set(note, d);
      made.push([d, note]);
    }
  }
  for (const [note, d] of drawn) if (next.get(note) !== d) d.observer?.disconnect();
  drawn = next;
  const entries = [...next.entries()];
  syncChildren(layer, entries.map(([, d]) => d.box));
  // Clamped as clampSticky does, but with every size read before any box moves: one layout for
  // all the notes instead of one each.
  const width = layer.clientWidth;
  const height = layer.clientHeight;
  if (width && height) for (const [, d] of entries) limit(d.box, width, height);
  for (const [, d] of entries) d.seen = { w: d.box.offsetWidth, h: d.box.offsetHeight };
  for (const [note, d] of entries) {
    if (width && height) {
      inside(note, d.seen, width, height);
      moveBox(d.box, note);
    }
  }
  for (const [d, note] of made) observeSize(d, note, layer);
}

/** Puts the ribbon's sticky button under the header's capture button, as wide as it. */
export function alignSticky(): void {
  const button = byId('globalSticky');
  const capture = byId('capture').getBoundingClientRect();
  const ribbon = byId('ribbon').getBoundingClientRect();
  button.style.left = `${Math.max(0, capture.left - ribbon.left)}px`;
  button.style.width = `${capture.width}px`;
}

/** The sticky button: a new note at the next place of the cascade, its text area focused. */
export function newStickyNote(): void {
  const layer = byId('stickyLayer');
  const noteId = addSticky(layer.clientWidth || window.innerWidth);
  setTimeout(() => {
    layer.querySelector<HTMLElement>(`.sticky[data-id="${CSS.escape(noteId)}"] .sticky-body`)?.focus();
  }, FOCUS_DELAY_MS);
}
