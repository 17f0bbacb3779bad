// The task menu: everything that can be done to a task, or to the selection it belongs to.
import type { Task } from '../model/document';
import { nav, S, taskBy } from '../state/store';
import { deleteTask } from '../dialogs/deleteTask';
import { move } from '../dialogs/move';
import { editRatings } from '../dialogs/ratings';
import { schedule } from '../dialogs/schedule';
import { seqDialog } from '../dialogs/sequence';
import { completeTask, removeSequence } from '../commands/tasks';
import { isDeferredEntry } from '../model/rules';
import { taskDialog } from '../dialogs/taskDialog';
import { toggleSelected } from './navigation';
import { menuAt, type MenuItem } from '../ui/menu';

/** The selected tasks when `t` is one of them, else `t` alone. */
function targetsOf(t: Task): Task[] {
  if (!nav.selected.has(t.id)) return [t];
  return [...nav.selected].map((x) => taskBy(x)).filter((x): x is Task => !!x);
}

export function taskMenuItems(t: Task): MenuItem[] {
  const targets = targetsOf(t);
  const items: MenuItem[] = [
    { label: 'Edit task', action: () => taskDialog(t) },
    { label: 'Schedule…', action: () => schedule(t) },
    { label: 'Schedule for future…', action: () => schedule(t, true) },
    { label: 'Move to Inbox', action: () => move(t, { place: 'inbox' }) },
    { label: 'Move to Waiting', action: () => taskDialog(t, { place: 'waiting' }) },
    { label: 'Tags / deadline / repeat…', action: () => taskDialog(t) },
  ];
  if (isDeferredEntry(t)) {
    items.push({ label: 'Effort and reward…', action: () => editRatings(targets.filter(isDeferredEntry)) });
  }
  items.push(null, {
    label: targets.length > 1 ? `Create sequence (${targets.length})` : 'Create sequence',
    action: () => seqDialog(targets.map((x) => x.id)),
  });
  if (t.sequence) {
    const seq = S.sequences.find((s) => s.id === t.sequence);
    items.push(
      { label: 'Reorder sequence', action: () => seqDialog(seq ? [...seq.ids] : targets.map((x) => x.id)) },
      { label: 'Remove sequence', action: () => removeSequence(t) },
    );
  }
  items.push({ label: 'Select / deselect', action: () => toggleSelected(t) });
  if (t.done) items.push({ label: 'Reopen', action: () => completeTask(t.id, false) });
  items.push(null, { label: 'Delete', action: () => deleteTask(t), style: 'danger' });
  return items;
}

export function taskMenuAt(t: Task, x: number, y: number): void {
  menuAt(x, y, taskMenuItems(t));
}

/** The task menu at the event's pointer position. */
export function taskMenu(t: Task, event: MouseEvent): void {
  taskMenuAt(t, event.clientX, event.clientY);
}
