// Showing a page or the Future Tasks view, and the selection. Never a document change, except
// that the notes of the home page go to a page of their own (`notePage`).
import type { Page, Task } from '../model/document';
import { requestDraw } from '../ui/render';
import { closeModal, modalOpen } from '../dialogs/modal';
import { showPage } from '../commands/pages';
import { notesPageFor } from '../model/pages';
import { nav, S } from '../state/store';

/** Shows page `p`, revealing its tab when it is parked; see `showPage`. */
export function openPage(p: Page | null | undefined): void {
  showPage(p);
}

/**
 * Hides the revealed tab of parked project `p`. When `p` was showing, the Deferred Projects page
 * shows instead, with the Other menu it is reached from.
 */
export function hideFutureTab(p: Page): void {
  nav.shownFutureTabs.delete(p.id);
  if (nav.active === p.id) {
    nav.active = 'future';
    nav.menu = 'other';
  }
  nav.selected.clear();
  requestDraw();
}

/**
 * The page whose notes stand for `p`: `p` itself, or for the home page the "Planner Notes" page,
 * made when missing and made the active page. The caller takes the undo checkpoint and marks the
 * document changed.
 */
export function notePage(p: Page): Page {
  if (p.id !== 'home') return p;
  const notes = notesPageFor(S, p);
  nav.active = notes.id;
  return notes;
}

export function openFutureTasks(): void {
  if (modalOpen) closeModal();
  nav.active = 'scheduled';
  nav.menu = 'other';
  nav.selected.clear();
  requestDraw();
}

export function toggleSelected(t: Task): void {
  if (!nav.selected.delete(t.id)) nav.selected.add(t.id);
  requestDraw();
}
