// The row of one task, the piece every task list is made of: completion box, badges, text,
// meta line with its links, and the actions button. Ordinary rows and Waiting-table rows.
import type { Task } from '../document';
import { short, today } from '../dates';
import { btn, el } from '../dom';
import { waitingLabel } from '../rules';
import { nav, S, taskBy } from '../store';
import { ratingNode } from '../dialogs/ratings';
import { tagNode } from '../dialogs/tags';
import { taskDialog } from '../dialogs/taskDialog';
import { finish, toggleSelected } from './actions';
import { depColor } from './colors';
import { dragSource } from './drag';
import { focusKey, returnFocusTo } from './focus';
import { jumpTask } from './jump';
import { pgName } from './names';
import { taskMenu, taskMenuAt } from './taskMenu';

export const isDeferredEntry = (t: Task) => t.page === 'future' && t.place === 'project';

function badges(t: Task): HTMLElement[] {
  const out: HTMLElement[] = [];
  if (isDeferredEntry(t)) {
    const rating = ratingNode(t.rating);
    if (rating) out.push(rating);
  }
  for (const key of t.tags) out.push(tagNode(key));
  return out;
}

/** A link button that jumps to `target`, coloured after the waiting item it concerns. */
function link(label: string, target: Task, colourOf: string, tooltip?: string): HTMLButtonElement {
  const node = btn(label, (e) => {
    e.stopPropagation();
    jumpTask(target);
  }, 'task-link');
  node.style.setProperty('--dep', depColor(colourOf));
  if (tooltip) node.title = tooltip;
  return node;
}

function metaLine(t: Task, waitingRow: boolean): HTMLElement | null {
  const items: HTMLElement[] = [];
  const now = today();
  if (t.sequence && t.seqIndex) items.push(el('span', 'seq-index', `#${t.seqIndex}`));
  if (nav.active === 'home' && !waitingRow && t.page !== 'home') items.push(el('span', 'page-name', pgName(t.page)));
  if (t.deadline) items.push(el('span', 'deadline', `⚑ ${short(t.deadline)}`));
  if (t.repeat) {
    const mark = el('span', 'repeat', '↻');
    mark.title = 'Repeats';
    items.push(mark);
  }
  if (t.place === 'waiting' && t.follow) {
    const late = t.follow <= now && !t.done;
    items.push(el('span', late ? 'follow late' : 'follow', `Follow up ${short(t.follow)}`));
  }
  if (t.followOf) {
    const item = taskBy(t.followOf);
    if (item) items.push(link('↗ Waiting', item, item.id, waitingLabel(item)));
  }
  for (const depId of t.deps) {
    const dep = taskBy(depId);
    if (dep) items.push(link(dep.done ? '↗ Ready' : '↗ Blocked', dep, dep.id, waitingLabel(dep)));
  }
  if (t.place === 'waiting') {
    for (const x of S.tasks) {
      if (!x.archived && x.deps.includes(t.id)) items.push(link(`↗ ${x.text}`, x, t.id));
    }
  }
  if (nav.active !== 'home' && nav.active !== 'scheduled' && t.date) items.push(el('span', 'date', short(t.date)));
  if (!items.length) return null;
  const line = el('div', 'task-meta');
  line.append(...items);
  return line;
}

function textBlock(t: Task, waitingRow: boolean): HTMLElement {
  const block = el('div', 'task-body');
  const first = el('div', 'task-line');
  if (!waitingRow) first.append(...badges(t));
  if (!waitingRow && t.place === 'waiting' && t.person) first.append(el('span', 'task-person', `${t.person} · `));
  first.append(el('span', 'task-text', t.text));
  block.append(first);
  const meta = metaLine(t, waitingRow);
  if (meta) block.append(meta);
  return block;
}

/** A click that lands on a button or a field belongs to that control, not to the row. */
function onControl(e: Event): boolean {
  return e.target instanceof Element && !!e.target.closest('button, input, select, textarea, a');
}

function openFromClick(t: Task, e: MouseEvent): void {
  if (onControl(e)) return;
  if (e.ctrlKey || e.metaKey || e.shiftKey) {
    // Shift toggles one task too: there is no range selection.
    e.preventDefault();
    toggleSelected(t);
    return;
  }
  returnFocusTo(`row:${t.id}`);
  taskDialog(t);
}

export function taskNode(t: Task, waitingRow = false): HTMLElement {
  const row = el('div', 'task');
  if (waitingRow) row.classList.add('waiting-row');
  if (t.done) row.classList.add('done');
  if (nav.selected.has(t.id)) row.classList.add('selected');
  if (t.highlight && !t.done) row.classList.add('highlight');
  row.dataset.id = t.id;
  row.tabIndex = 0;
  row.setAttribute('role', waitingRow ? 'row' : 'group');
  row.setAttribute('aria-label', t.text);
  focusKey(row, `row:${t.id}`);
  dragSource(row, t);

  const check = el('input', 'check');
  check.type = 'checkbox';
  check.checked = !!t.done;
  check.setAttribute('aria-label', `Complete ${t.text}`);
  focusKey(check, `check:${t.id}`);
  check.addEventListener('click', (e) => e.stopPropagation());
  check.addEventListener('change', () => finish(t, check.checked));

  const more = btn('⋯', (e) => {
    e.stopPropagation();
    const r = more.getBoundingClientRect();
    taskMenuAt(t, r.left, r.bottom);
  }, 'ellipsis');
  more.title = 'Task actions';
  more.setAttribute('aria-label', 'Task actions');
  more.setAttribute('aria-haspopup', 'menu');
  focusKey(more, `more:${t.id}`);

  if (!waitingRow) {
    const body = textBlock(t, false);
    body.addEventListener('click', (e) => openFromClick(t, e));
    row.append(check, body, more);
  } else {
    const personFirst = S.settings.waitingFirst !== 'task';
    const personCell = el('span', t.person ? 'task-person' : 'task-person muted', t.person || 'Unassigned');
    const body = textBlock(t, true);
    const lead = personFirst ? personCell : body;
    const second = personFirst ? body : personCell;
    const c1 = el('div', 'cell c1');
    c1.append(check, ...badges(t), lead);
    const c2 = el('div', 'cell c2');
    c2.append(second);
    const c3 = el('div', 'cell c3');
    const page = el('span', 'task-page', pgName(t.page));
    page.title = pgName(t.page);
    c3.append(page, more);
    for (const cell of [c1, c2, c3]) {
      cell.setAttribute('role', 'cell');
      cell.addEventListener('click', (e) => openFromClick(t, e));
    }
    row.append(c1, c2, c3);
  }

  row.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target === row) {
      e.preventDefault();
      returnFocusTo(`row:${t.id}`);
      taskDialog(t);
    }
  });
  row.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    taskMenu(t, e);
  });
  return row;
}
