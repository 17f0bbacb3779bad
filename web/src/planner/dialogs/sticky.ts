// Asking before a sticky note goes.
import { actions, closeModal, openModal } from './modal';
import { deleteSticky } from '../commands/stickies';

export function deleteStickyDialog(noteId: string): void {
  openModal('Delete note?', (body) => {
    const row = actions(body, () => {
      deleteSticky(noteId);
      closeModal();
    }, 'Delete');
    row.lastElementChild!.classList.add('danger');
  });
}
