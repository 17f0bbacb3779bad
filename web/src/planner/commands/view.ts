// View preferences stored in the document: saved with `touch`, never undoable.
import type { Place } from '../model/document';
import { touch } from '../state/persistence';
import { S } from '../state/store';
import { requestDraw } from '../ui/render';

type Flag = 'inboxOpen' | 'waitingOpen' | 'waitingAsc';
export type WaitingColumn = 'person' | 'task' | 'page';

export function flipSetting(key: Flag): void {
  S.settings[key] = !S.settings[key];
  touch();
  requestDraw();
}

/** Sorts the Waiting table by `column`: ascending when newly chosen, reversed when chosen again. */
export function sortWaitingBy(column: WaitingColumn): void {
  if (S.settings.waitingSort === column) {
    flipSetting('waitingAsc');
    return;
  }
  S.settings.waitingSort = column;
  S.settings.waitingAsc = true;
  touch();
  requestDraw();
}

export function swapWaitingColumns(): void {
  S.settings.waitingFirst = S.settings.waitingFirst === 'task' ? 'person' : 'task';
  touch();
  requestDraw();
}

/** Opens the Inbox or Waiting panel so that a task there can be shown; no redraw of its own. */
export function openPanelOf(place: Place): void {
  const key = place === 'inbox' ? 'inboxOpen' : place === 'waiting' ? 'waitingOpen' : null;
  if (!key || S.settings[key]) return;
  S.settings[key] = true;
  touch();
}

/** The tutorial was seen, whichever way it closed. */
export function markTutorialSeen(): void {
  S.settings.tutorialSeen = true;
  touch();
}
