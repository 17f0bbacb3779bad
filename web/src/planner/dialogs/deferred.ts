// The dialogs of the Deferred Projects page: a deferred-project entry added or edited, the effort
// and reward of a parked project, and discarding a parked project.
import type { Page, Task } from '../model/document';
import { displayPageName } from '../model/names';
import { el } from '../ui/dom';
import { toast } from '../ui/toast';
import { discardParkedNow, saveDeferredEntry, setParkedRating } from '../commands/pages';
import { pageBy } from '../state/store';
import { actions, closeModal, field, openModal } from './modal';
import { deleteTask } from './deleteTask';
import { HALF_RATED, ratingFields } from './ratings';

/** Adds a deferred-project entry, or edits entry `t`. */
export function futureProjectDialog(t?: Task): void {
  openModal(t ? 'Edit deferred project' : 'Add deferred project', (body) => {
    const text = el('textarea');
    text.rows = 3;
    text.value = t?.text ?? '';
    text.dataset.autofocus = '';
    field(body, 'Project', text, true);
    const rating = ratingFields(body, t?.rating);
    const save = () => {
      const trimmed = text.value.trim();
      if (!trimmed) {
        text.focus();
        return;
      }
      if (!rating.valid()) {
        toast(HALF_RATED);
        rating.focus();
        return;
      }
      saveDeferredEntry(t, trimmed, rating.rating());
      closeModal();
    };
    text.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        save();
      }
    });
    actions(body, save, t ? 'Save' : 'Add deferred project', t ? () => deleteTask(t) : undefined);
  });
}

/** The effort and reward of parked project `p`. */
export function parkedRating(p: Page): void {
  openModal('Effort and reward', (body) => {
    const fields = ratingFields(body, (pageBy(p.id) ?? p).rating);
    actions(body, () => {
      if (!fields.valid()) {
        toast(HALF_RATED);
        fields.focus();
        return;
      }
      setParkedRating(p, fields.rating());
      closeModal();
    });
  });
}

/** Asks before discarding parked project `p` with its notes; its unfinished tasks go to the Inbox. */
export function discardParked(p: Page): void {
  openModal('Discard deferred project?', (body) => {
    body.append(
      el('p', 'modal-subject', displayPageName(p)),
      el('p', 'modal-note', 'Notes, attachments and maps on this project will be removed. Unfinished tasks move to Inbox.'),
    );
    const row = actions(body, () => {
      discardParkedNow(p);
      closeModal();
      toast('Project discarded · Undo available');
    }, 'Discard');
    row.lastElementChild!.classList.add('danger');
  });
}
