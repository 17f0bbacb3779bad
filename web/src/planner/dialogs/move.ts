// Moving a task to another place keeps the place rules: a date and a repeat only while planned,
// a person and a follow-up only while waiting, the highlight only while in the Inbox.
import type { Task } from '../document';
import { change } from '../persistence';
import { nav, taskBy } from '../store';
import { taskDialog } from './taskDialog';

/** Lays `props` over the task and clears what its new place does not keep. */
export function applyPlace(t: Task, props: Partial<Task>): void {
  Object.assign(t, props);
  if (t.place !== 'planned') {
    t.date = '';
    t.repeat = '';
  }
  if (t.place !== 'waiting') {
    t.follow = '';
    t.followMode = '';
    t.person = '';
  }
  if (t.place !== 'inbox') t.highlight = false;
}

/**
 * Used by drops, menus and the schedule dialog. A task that is to start waiting goes through the
 * task dialog first, where the person is entered.
 */
export function move(t: Task, props: Partial<Task>): void {
  if (props.place === 'waiting' && t.place !== 'waiting') {
    taskDialog(t, { ...props, place: 'waiting' });
    return;
  }
  change(() => {
    const current = taskBy(t.id);
    if (current) applyPlace(current, props);
    nav.selected.clear();
  });
}
