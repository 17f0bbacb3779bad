// Deleting a task, once confirmed; what points at it forgets it (see `removeTask`).
import type { Task } from '../model/document';
import { el } from '../ui/dom';
import { actions, closeModal, openModal } from './modal';
import { deleteTaskById } from '../commands/tasks';
import { toast } from '../ui/toast';

export function deleteTask(t: Task): void {
  openModal('Delete task?', (body) => {
    body.append(
      el('p', 'modal-subject', t.text),
      el('p', 'modal-note', 'Linked tasks will no longer be blocked by this item.'),
    );
    const row = actions(body, () => {
      deleteTaskById(t.id);
      closeModal();
      toast('Task deleted · Undo available');
    }, 'Delete');
    row.lastElementChild!.classList.add('danger');
  });
}
