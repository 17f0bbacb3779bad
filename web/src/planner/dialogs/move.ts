// Moving a task to another place, from drops, menus and the schedule dialog. A task that is to
// start waiting goes through the task dialog first, where the person is entered.
import type { Task } from '../model/document';
import { moveTask } from '../commands/tasks';
import { taskDialog } from './taskDialog';

export function move(t: Task, props: Partial<Task>): void {
  if (props.place === 'waiting' && t.place !== 'waiting') {
    taskDialog(t, { ...props, place: 'waiting' });
    return;
  }
  moveTask(t.id, props);
}
