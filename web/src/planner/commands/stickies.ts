// Sticky notes: creating and deleting one are undo steps; moves, resizes and typing are saved
// without one (the views write those straight into the records, then call `stickyMoved`).
import type { StickyRecord } from '../model/document';
import { id } from '../model/dates';
import { change, touch } from '../state/persistence';
import { S } from '../state/store';

export const STICKY_NEW_W = 270;
export const STICKY_NEW_H = 145;

/** Where the next note goes in a layer `width` wide: down and left along a cascade that repeats. */
export function cascadePosition(count: number, width: number): { x: number; y: number } {
  const s = (count * 24) % 180;
  return { x: Math.max(0, width - STICKY_NEW_W - 20 - s), y: 12 + s };
}

/** Appends a new empty sticky note in one undoable change; returns its id. */
export function addSticky(layerWidth: number): string {
  const note: StickyRecord = { id: id(), type: 'sticky', x: 0, y: 0, w: STICKY_NEW_W, h: STICKY_NEW_H, html: '' };
  change(() => {
    Object.assign(note, cascadePosition(S.stickies.length, layerWidth));
    S.stickies.push(note);
  });
  return note.id;
}

export function deleteSticky(noteId: string): void {
  if (!S.stickies.some((n) => n.id === noteId)) return;
  change(() => {
    S.stickies = S.stickies.filter((n) => n.id !== noteId);
  });
}

/** A note's position or size was written into its record. */
export function stickyMoved(): void {
  touch();
}
