// Quick capture: one line of thought into the Inbox, from anywhere.
import { el } from '../ui/dom';
import { actions, closeModal, openModal } from './modal';
import { captureTask } from '../commands/tasks';
import { toast } from '../ui/toast';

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
      captureTask(text.value);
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
