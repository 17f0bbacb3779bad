// The sequence dialog: the chosen tasks in an order the user sets, made one action sequence.
import type { Task } from '../model/document';
import { btn, el } from '../ui/dom';
import { actions, closeModal, openModal } from './modal';
import { makeSequence } from '../commands/tasks';
import { taskBy } from '../state/store';
import { toast } from '../ui/toast';

export const TOO_FEW = 'Ctrl-click two or more tasks first';

export function seqDialog(ids: string[]): void {
  const tasks = ids.map((x) => taskBy(x)).filter((t): t is Task => !!t);
  if (tasks.length < 2) {
    toast(TOO_FEW);
    return;
  }
  openModal('Action sequence', (body) => {
    const list = el('ol', 'sequence-list');
    body.append(list);
    const swap = (i: number, j: number, focusAt: string) => {
      if (j < 0 || j >= tasks.length) return;
      [tasks[i], tasks[j]] = [tasks[j]!, tasks[i]!];
      paint();
      list.querySelectorAll<HTMLButtonElement>(focusAt)[j]?.focus();
    };
    const paint = () => {
      list.replaceChildren(...tasks.map((t, i) => {
        const row = el('li', 'sequence-row');
        const up = btn('↑', () => swap(i, i - 1, '.seq-up'), 'icon-button seq-up');
        up.title = 'Move up';
        up.setAttribute('aria-label', `Move up: ${t.text}`);
        const down = btn('↓', () => swap(i, i + 1, '.seq-down'), 'icon-button seq-down');
        down.title = 'Move down';
        down.setAttribute('aria-label', `Move down: ${t.text}`);
        row.append(el('span', 'seq-position', String(i + 1)), el('span', 'seq-text', t.text), up, down);
        return row;
      }));
    };
    paint();
    actions(body, () => {
      makeSequence(tasks.map((t) => t.id));
      closeModal();
    }, 'Create sequence');
  });
}
