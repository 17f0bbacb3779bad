// Task actions shared by rows, menus and dialogs.
import type { Task } from '../document';
import { today } from '../dates';
import { draw } from '../draw';
import { change, touch } from '../persistence';
import { dueItems, setTaskCompletion } from '../rules';
import { nav, S } from '../store';

/** Completes or reopens a task as one undoable change; nothing at all when already so. */
export function finish(t: Task, state: boolean): void {
  if (!!t.done === state) return;
  change(() => setTaskCompletion(S, t, state, today()));
}

export function toggleSelected(t: Task): void {
  if (!nav.selected.delete(t.id)) nav.selected.add(t.id);
  draw();
}

/** Due processing on the live document; true when it created anything (saved, not undoable). */
export function runDueItems(): boolean {
  if (!dueItems(S, today())) return false;
  touch();
  return true;
}
