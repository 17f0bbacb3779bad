// Quick capture: one line of thought into the Inbox, from anywhere.
import { today } from '../dates';
import { el } from '../dom';
import { actions, closeModal, openModal } from '../modal';
import { change } from '../persistence';
import { createTask } from '../rules';
import { S } from '../store';
import { toast } from '../toast';

export function quickCapture(): void {
  openModal('Quick Capture', (body) => {
    const text = el('textarea', 'capture-text');
    text.rows = 3;
    text.placeholder = 'What’s on your mind?';
    text.setAttribute('aria-label', 'What’s on your mind?');
    text.dataset.autofocus = '';
    body.append(text);
    const save = () => {
      if (!text.value.trim()) return;
      change(() => { S.tasks.push(createTask(text.value, {}, today())); });
      closeModal();
      toast('Added to Inbox');
    };
    text.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        save();
      }
    });
    actions(body, save, 'Add to Inbox');
  });
}
