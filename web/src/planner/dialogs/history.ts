// Completed tasks: every done task (archived ones and those of parked projects too), newest
// completion first, filtered as the user types, each one reopenable.
import type { Task } from '../model/document';
import { completedTasks } from '../model/reports';
import { short } from '../model/dates';
import { completeTask } from '../commands/tasks';
import { pgName, S } from '../state/store';
import { btn, el } from '../ui/dom';
import { openModal } from './modal';

function entry(t: Task, reopen: (t: Task, from: HTMLElement) => void): HTMLElement {
  const item = el('li', 'history-entry');
  const line = el('div', 'history-line');
  const text = el('span', 'history-text', t.text);
  const button = btn('Reopen', () => reopen(t, item), 'outline');
  text.id = `history-${t.id}`;
  button.setAttribute('aria-describedby', text.id);
  line.append(text, button);
  const detail = `${pgName(t.page)} · ${short(t.completedAt)}${t.archived ? ' · Archived' : ''}`;
  item.append(line, el('div', 'history-detail', detail));
  return item;
}

export function historyDialog(): void {
  openModal('Completed tasks', (body) => {
    const search = el('input', 'history-search');
    search.type = 'search';
    search.placeholder = 'Search completed tasks';
    search.setAttribute('aria-label', 'Search completed tasks');
    search.dataset.autofocus = '';
    const wrap = el('div', 'field full');
    wrap.append(search);
    const list = el('ul', 'history-list');
    const empty = el('p', 'empty', 'No completed tasks.');
    body.append(wrap, list, empty);

    const reopen = (t: Task, item: HTMLElement) => {
      const at = [...list.children].indexOf(item);
      completeTask(t.id, false);
      refresh();
      // The entry is gone with its button: the one now in its place takes the focus, else the field.
      const next = list.children[Math.min(at, list.children.length - 1)]?.querySelector('button');
      (next ?? search).focus();
    };
    const refresh = () => {
      const found = completedTasks(S, search.value);
      list.replaceChildren(...found.map((t) => entry(t, reopen)));
      list.hidden = found.length === 0;
      empty.hidden = found.length > 0;
    };
    search.addEventListener('input', refresh);
    refresh();
  }, true);
}
