// Deleting a task, with what points at it: dependencies and sequence member lists forget it.
import type { Task } from '../document';
import { el } from '../dom';
import { actions, closeModal, openModal } from '../modal';
import { change } from '../persistence';
import { nav, S } from '../store';
import { toast } from '../toast';

/** Removes the task and every dependency and sequence reference to it. Sequences keep their numbers. */
export function removeTask(id: string): void {
  S.tasks = S.tasks.filter((x) => x.id !== id);
  for (const x of S.tasks) {
    if (x.deps.includes(id)) x.deps = x.deps.filter((d) => d !== id);
  }
  for (const seq of S.sequences) {
    if (seq.ids.includes(id)) seq.ids = seq.ids.filter((d) => d !== id);
  }
  nav.selected.delete(id);
}

export function deleteTask(t: Task): void {
  openModal('Delete task?', (body) => {
    body.append(
      el('p', 'modal-subject', t.text),
      el('p', 'modal-note', 'Linked tasks will no longer be blocked by this item.'),
    );
    const row = actions(body, () => {
      change(() => removeTask(t.id));
      closeModal();
      toast('Task deleted · Undo available');
    }, 'Delete');
    row.lastElementChild!.classList.add('danger');
  });
}
