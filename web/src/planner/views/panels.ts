// The Inbox and Waiting panels of the dashboard. Their open state, the Waiting sort and the
// column order are view preferences: saved with `touch`, never undoable.
import type { Task } from '../document';
import { btn, el } from '../dom';
import { draw } from '../draw';
import { touch } from '../persistence';
import { isListed } from '../rules';
import { S } from '../store';
import { quickCapture } from '../dialogs/quickCapture';
import { taskDialog } from '../dialogs/taskDialog';
import { dropTarget } from './drag';
import { focusKey } from './focus';
import { pgName } from './names';
import { orderTasks, sortWaiting } from './order';
import { taskNode } from './taskRow';

type Kind = 'inbox' | 'waiting';
type Column = 'person' | 'task' | 'page';

const PANEL = {
  inbox: { name: 'Inbox', icon: '▣', open: 'inboxOpen', add: 'Add inbox item', empty: 'Nothing in your inbox.' },
  waiting: { name: 'Waiting', icon: '◷', open: 'waitingOpen', add: 'Add waiting item', empty: 'Nothing outstanding.' },
} as const;

const COLUMN_LABELS: Readonly<Record<Column, string>> = { person: 'Waiting on', task: 'Task', page: 'Projects' };

function flip(key: 'inboxOpen' | 'waitingOpen' | 'waitingAsc'): void {
  S.settings[key] = !S.settings[key];
  touch();
  draw();
}

function sortHeader(): HTMLElement {
  const head = el('div', 'waiting-head');
  head.setAttribute('role', 'row');
  const columns: Column[] = S.settings.waitingFirst === 'task' ? ['task', 'person', 'page'] : ['person', 'task', 'page'];
  const current = S.settings.waitingSort;
  for (const column of columns) {
    const label = COLUMN_LABELS[column];
    const on = column === current;
    const cell = el('div', `cell col-${column}`);
    cell.setAttribute('role', 'columnheader');
    if (on) cell.setAttribute('aria-sort', S.settings.waitingAsc ? 'ascending' : 'descending');
    const sort = btn(on ? `${label} ${S.settings.waitingAsc ? '↑' : '↓'}` : label, () => {
      if (on) {
        flip('waitingAsc');
        return;
      }
      S.settings.waitingSort = column;
      S.settings.waitingAsc = true;
      touch();
      draw();
    }, on ? 'sort current' : 'sort');
    sort.title = `Sort by ${label.toLowerCase()}`;
    focusKey(sort, `sort:${column}`);
    cell.append(sort);
    head.append(cell);
  }
  return head;
}

function waitingBody(tasks: Task[]): HTMLElement[] {
  const table = el('div', 'waiting-table');
  table.setAttribute('role', 'table');
  table.setAttribute('aria-label', 'Waiting');
  table.classList.add(S.settings.waitingFirst === 'task' ? 'task-first' : 'person-first');
  table.append(sortHeader());
  sortWaiting(tasks, S.settings, pgName);
  table.append(...tasks.map((t) => taskNode(t, true)));
  const out: HTMLElement[] = [table];
  if (!tasks.length) out.push(el('p', 'empty', PANEL.waiting.empty));
  const swap = btn('⇄ Swap columns', () => {
    S.settings.waitingFirst = S.settings.waitingFirst === 'task' ? 'person' : 'task';
    touch();
    draw();
  }, 'swap-columns');
  swap.title = 'Reverse the first two columns';
  focusKey(swap, 'swap-columns');
  out.push(swap);
  return out;
}

export function panel(kind: Kind): HTMLElement {
  const meta = PANEL[kind];
  const tasks = orderTasks(S.tasks.filter((t) => t.place === kind && isListed(S, t)));
  const open = !!S.settings[meta.open];
  const section = el('section', `panel ${kind}${open ? ' open' : ' closed'}`);
  const head = el('div', 'panel-head');

  // Named by what it shows, "Inbox 3", so that the name holds the visible text; the icon is decoration.
  const toggle = btn('', () => flip(meta.open), 'panel-toggle');
  toggle.setAttribute('aria-expanded', String(open));
  const icon = el('span', 'panel-icon', meta.icon);
  icon.setAttribute('aria-hidden', 'true');
  toggle.append(
    icon,
    el('span', 'panel-name', meta.name),
    el('span', 'panel-count', String(tasks.filter((t) => !t.done).length)),
  );
  focusKey(toggle, `toggle:${kind}`);

  const add = btn('+ Add', () => {
    if (kind === 'inbox') quickCapture();
    else taskDialog(undefined, { place: 'waiting' });
  }, 'panel-add');
  add.setAttribute('aria-label', meta.add);
  focusKey(add, `add:${kind}`);

  const collapseLabel = `${open ? 'Collapse' : 'Expand'} ${meta.name}`;
  const collapse = btn(open ? '⌃' : '⌄', () => flip(meta.open), 'panel-collapse icon-button');
  collapse.title = collapseLabel;
  collapse.setAttribute('aria-label', collapseLabel);
  focusKey(collapse, `collapse:${kind}`);

  head.append(toggle, add, collapse);
  section.append(head);
  if (!open) return section;

  const body = el('div', 'panel-body');
  if (kind === 'waiting') body.append(...waitingBody(tasks));
  else if (!tasks.length) body.append(el('p', 'empty', meta.empty));
  else body.append(...tasks.map((t) => taskNode(t)));
  dropTarget(body, { place: kind });
  body.dataset.kind = kind;
  body.dataset.taskList = kind;
  body.dataset.taskListAdd = `add:${kind}`;
  body.addEventListener('scroll', () => { scrolled[kind] = body.scrollTop; }, { passive: true });
  section.append(body);
  return section;
}

// The panels scroll on their own; a redraw makes them anew, so each keeps where it was scrolled.
const scrolled: Record<Kind, number> = { inbox: 0, waiting: 0 };

/** After the panels are on the page: scrolls them back to where they were. */
export function restorePanelScroll(root: HTMLElement): void {
  for (const body of root.querySelectorAll<HTMLElement>('.panel-body[data-kind]')) {
    const top = scrolled[body.dataset.kind as Kind];
    if (top) body.scrollTop = top;
  }
}
