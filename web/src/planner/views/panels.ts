// The Inbox and Waiting panels of the dashboard. Their open state, the Waiting sort and the
// column order are view preferences: saved with `touch`, never undoable.
import type { Task } from '../model/document';
import { btn, el, keep, syncChildren, type Kept } from '../ui/dom';
import { flipSetting, sortWaitingBy, swapWaitingColumns, type WaitingColumn } from '../commands/view';
import { isListed } from '../model/rules';
import { pgName, S } from '../state/store';
import { quickCapture } from '../dialogs/quickCapture';
import { taskDialog } from '../dialogs/taskDialog';
import { dropTarget } from './drag';
import { focusKey } from '../ui/focus';
import { orderTasks, sortWaiting } from '../model/order';
import { taskNode } from './taskRow';

type Kind = 'inbox' | 'waiting';
type Column = WaitingColumn;

const PANEL = {
  inbox: { name: 'Inbox', icon: '▣', open: 'inboxOpen', add: 'Add inbox item', empty: 'Nothing in your inbox.' },
  waiting: { name: 'Waiting', icon: '◷', open: 'waitingOpen', add: 'Add waiting item', empty: 'Nothing outstanding.' },
} as const;

const COLUMN_LABELS: Readonly<Record<Column, string>> = { person: 'Waiting on', task: 'Task', page: 'Projects' };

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
    const sort = btn(on ? `${label} ${S.settings.waitingAsc ? '↑' : '↓'}` : label, () => sortWaitingBy(column),
      on ? 'sort current' : 'sort');
    sort.title = `Sort by ${label.toLowerCase()}`;
    focusKey(sort, `sort:${column}`);
    cell.append(sort);
    head.append(cell);
  }
  return head;
}

/** The parts of a panel kept across draws; see the dashboard. */
interface PanelParts {
  section: HTMLElement;
  head: Kept<HTMLElement>;
  body: HTMLElement;
  empty: HTMLElement;
  /** Waiting only. */
  table?: HTMLElement;
  sortHead?: Kept<HTMLElement>;
  swap?: HTMLElement;
}

const parts: Partial<Record<Kind, PanelParts>> = {};

function partsOf(kind: Kind): PanelParts {
  const known = parts[kind];
  if (known) return known;
  const body = el('div', 'panel-body');
  dropTarget(body, { place: kind });
  body.dataset.kind = kind;
  body.dataset.taskList = kind;
  body.dataset.taskListAdd = `add:${kind}`;
  body.addEventListener('scroll', () => { scrolled[kind] = body.scrollTop; }, { passive: true });
  const made: PanelParts = { section: el('section'), head: {}, body, empty: el('p', 'empty', PANEL[kind].empty) };
  if (kind === 'waiting') {
    made.table = el('div', 'waiting-table');
    made.table.setAttribute('role', 'table');
    made.table.setAttribute('aria-label', 'Waiting');
    made.sortHead = {};
    made.swap = btn('⇄ Swap columns', swapWaitingColumns, 'swap-columns');
    made.swap.title = 'Reverse the first two columns';
    focusKey(made.swap, 'swap-columns');
  }
  parts[kind] = made;
  return made;
}

function waitingBody(p: PanelParts, tasks: Task[]): HTMLElement[] {
  const table = p.table!;
  table.classList.toggle('task-first', S.settings.waitingFirst === 'task');
  table.classList.toggle('person-first', S.settings.waitingFirst !== 'task');
  const head = keep(p.sortHead!, `${S.settings.waitingFirst}|${S.settings.waitingSort}|${S.settings.waitingAsc}`, sortHeader);
  sortWaiting(tasks, S.settings, pgName);
  syncChildren(table, [head, ...tasks.map((t) => taskNode(t, true))]);
  return tasks.length ? [table, p.swap!] : [table, p.empty, p.swap!];
}

function panelHead(kind: Kind, open: boolean, count: number): HTMLElement {
  const meta = PANEL[kind];
  const head = el('div', 'panel-head');

  // Named by what it shows, "Inbox 3", so that the name holds the visible text; the icon is decoration.
  const toggle = btn('', () => flipSetting(meta.open), 'panel-toggle');
  toggle.setAttribute('aria-expanded', String(open));
  const icon = el('span', 'panel-icon', meta.icon);
  icon.setAttribute('aria-hidden', 'true');
  toggle.append(
    icon,
    el('span', 'panel-name', meta.name),
    el('span', 'panel-count', String(count)),
  );
  focusKey(toggle, `toggle:${kind}`);

  const add = btn('+ Add', () => {
    if (kind === 'inbox') quickCapture();
    else taskDialog(undefined, { place: 'waiting' });
  }, 'panel-add');
  add.setAttribute('aria-label', meta.add);
  focusKey(add, `add:${kind}`);

  const collapseLabel = `${open ? 'Collapse' : 'Expand'} ${meta.name}`;
  const collapse = btn(open ? '⌃' : '⌄', () => flipSetting(meta.open), 'panel-collapse icon-button');
  collapse.title = collapseLabel;
  collapse.setAttribute('aria-label', collapseLabel);
  focusKey(collapse, `collapse:${kind}`);

  head.append(toggle, add, collapse);
  return head;
}

export function panel(kind: Kind): HTMLElement {
  const meta = PANEL[kind];
  const p = partsOf(kind);
  const tasks = orderTasks(S.tasks.filter((t) => t.place === kind && isListed(S, t)));
  const open = !!S.settings[meta.open];
  const count = tasks.filter((t) => !t.done).length;
  p.section.className = `panel ${kind}${open ? ' open' : ' closed'}`;
  const head = keep(p.head, `${open}|${count}`, () => panelHead(kind, open, count));
  if (!open) {
    syncChildren(p.section, [head]);
    return p.section;
  }
  if (kind === 'waiting') syncChildren(p.body, waitingBody(p, tasks));
  else syncChildren(p.body, tasks.length ? tasks.map((t) => taskNode(t)) : [p.empty]);
  syncChildren(p.section, [head, p.body]);
  return p.section;
}

// The panels scroll on their own. A panel body is kept across draws, but one closed and opened
// again, or taken off the page by another view, comes back scrolled where it was.
const scrolled: Record<Kind, number> = { inbox: 0, waiting: 0 };

/** After the panels are on the page: scrolls them back to where they were. */
export function restorePanelScroll(root: HTMLElement): void {
  for (const body of root.querySelectorAll<HTMLElement>('.panel-body[data-kind]')) {
    const top = scrolled[body.dataset.kind as Kind];
    if (top && body.scrollTop !== top) body.scrollTop = top;
  }
}
