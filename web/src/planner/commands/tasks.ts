// The changes of tasks that views and dialogs ask for. Each is one `change` (undoable) or one
// `touch` (saved, not undoable); views and dialogs never call either themselves. Tasks are looked
// up by id inside the change: an undo while a dialog was open replaces every task record.
import { today } from '../model/dates';
import type { Rating, TagKey, Task } from '../model/document';
import {
  applyPlace, createSequence, createTask, dissolveSequence, dueItems, removeTask, setTaskCompletion, toggleTag,
} from '../model/rules';
import { change, touch } from '../state/persistence';
import { nav, S, taskBy } from '../state/store';
import { requestDraw } from '../ui/render';

/** Due processing on the live document; true when it created anything (saved, not undoable). */
export function runDue(): boolean {
  if (!dueItems(S, today())) return false;
  touch();
  return true;
}

/** Completes or reopens a task as one undoable change; nothing at all when already so. */
export function completeTask(id: string, state: boolean): void {
  const t = taskBy(id);
  if (!t || !!t.done === state) return;
  change(() => setTaskCompletion(S, t, state, today()));
}

/** A new Inbox task from one line of text. */
export function captureTask(text: string): void {
  change(() => { S.tasks.push(createTask(text, {}, today())); });
}

/**
 * Stores what the task dialog holds: `values` over the task edited (`original`), or a new task.
 * Due processing follows at once, so a task saved with a repeat or follow-up already due gets it.
 */
export function saveTask(original: Task | undefined, values: Partial<Task>, now: string): void {
  change(() => {
    const current = original && taskBy(original.id);
    if (current) Object.assign(current, values);
    else S.tasks.push(original ? { ...structuredClone(original), ...values } : createTask(values.text!, values, now));
  }, false);
  runDue();
  requestDraw();
}

/** Moves a task to another place (keeping the place rules) and ends the selection. */
export function moveTask(id: string, props: Partial<Task>): void {
  change(() => {
    const current = taskBy(id);
    if (current) applyPlace(current, props);
    nav.selected.clear();
  });
}

export function deleteTaskById(id: string): void {
  change(() => {
    removeTask(S, id);
    nav.selected.delete(id);
  });
}

/** A new sequence of the tasks `ids` (those still there), in that order; ends the selection. */
export function makeSequence(ids: string[]): void {
  change(() => {
    createSequence(S, ids.filter((x) => taskBy(x)));
    nav.selected.clear();
  });
}

export function removeSequence(t: Task): void {
  change(() => dissolveSequence(S, taskBy(t.id) ?? t));
}

/** Sets (or, with null, clears) the rating of each of the tasks `ids`. */
export function rateTasks(ids: string[], rating: Rating | null): void {
  change(() => {
    for (const x of ids) {
      const current = taskBy(x);
      if (current) current.rating = rating ? { ...rating } : null;
    }
  });
}

/** Gives each of the tasks `ids` the tag `key`, or takes it away from one that has it; ends the selection. */
export function tagTasks(ids: string[], key: TagKey): void {
  change(() => {
    for (const x of ids) {
      const current = taskBy(x);
      if (current) current.tags = toggleTag(current.tags ?? [], key);
    }
    nav.selected.clear();
  });
}
