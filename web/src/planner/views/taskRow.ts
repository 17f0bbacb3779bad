// The row of one task, the piece every task list is made of: completion box, badges, text,
// meta line with its links, and the actions button. Ordinary rows and Waiting-table rows.
//
// A busy dashboard draws several hundred rows on every change, so rows carry no listeners of
// their own: one set of document listeners finds the row (and its task) from the event.
import type { Task } from '../document';
import { short, today } from '../dates';
import { el } from '../dom';
import { saveState } from '../persistence';
import { waitingLabel } from '../rules';
import { nav, S, taskBy } from '../store';
import { ratingNode } from '../dialogs/ratings';
import { tagNode } from '../dialogs/tags';
import { taskDialog } from '../dialogs/taskDialog';
import { finish, toggleSelected } from './actions';
import { depColor } from './colors';
import { dragEnded, dragStarted } from './drag';
import { jumpTask } from './jump';
import { pgName } from './names';
import { taskMenu, taskMenuAt } from './taskMenu';

export const isDeferredEntry = (t: Task) => t.page === 'future' && t.place === 'project';

/** The tasks that list each waiting item among their dependencies, for the current document. */
let blockers: { doc: typeof S; rev: number; tasks: number; map: Map<string, Task[]> } | null = null;

function blockersOf(id: string): Task[] {
  // Every change of the document goes through change or touch, which raise `rev`; undo and
  // restore replace the document itself. So the index holds until one of those moves.
  if (!blockers || blockers.doc !== S || blockers.rev !== saveState.rev || blockers.tasks !== S.tasks.length) {
    const map = new Map<string, Task[]>();
    for (const x of S.tasks) {
      if (x.archived) continue;
      for (const d of x.deps) {
        const list = map.get(d);
        if (list) list.push(x);
        else map.set(d, [x]);
      }
    }
    blockers = { doc: S, rev: saveState.rev, tasks: S.tasks.length, map };
  }
  return blockers.map.get(id) ?? [];
}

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
  const node = el('button', 'task-link', label);
  node.type = 'button';
  node.dataset.jump = target.id;
  node.tabIndex = -1;
  node.style.setProperty('--dep', depColor(colourOf));
  if (tooltip) node.title = tooltip;
  return node;
}

function metaLine(t: Task, waitingRow: boolean, now: string): HTMLElement | null {
  const items: HTMLElement[] = [];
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
    for (const x of blockersOf(t.id)) items.push(link(`↗ ${x.text}`, x, t.id));
  }
  if (nav.active !== 'home' && nav.active !== 'scheduled' && t.date) items.push(el('span', 'date', short(t.date)));
  if (!items.length) return null;
  const line = el('div', 'task-meta');
  line.append(...items);
  return line;
}

function textBlock(t: Task, waitingRow: boolean, now: string): HTMLElement {
  const block = el('div', 'task-body');
  const first = el('div', 'task-line');
  if (!waitingRow) first.append(...badges(t));
  if (!waitingRow && t.place === 'waiting' && t.person) first.append(el('span', 'task-person', `${t.person} · `));
  first.append(el('span', 'task-text', t.text));
  block.append(first);
  const meta = metaLine(t, waitingRow, now);
  if (meta) block.append(meta);
  return block;
}

// Rows are cloned from two prototypes: a clone of a small tree is several times cheaper than
// making each element anew, and a busy dashboard makes hundreds of rows per redraw.
let prototypes: { row: HTMLElement; check: HTMLInputElement; more: HTMLButtonElement } | null = null;

function parts(): NonNullable<typeof prototypes> {
  if (prototypes) return prototypes;
  // Outside the Tab order: each list lets one row in, and the arrow keys move within it (focus.ts).
  const row = el('div', 'task');
  row.tabIndex = -1;
  row.draggable = true;
  const check = el('input', 'check');
  check.type = 'checkbox';
  check.tabIndex = -1;
  const more = el('button', 'ellipsis', '⋯');
  more.type = 'button';
  more.tabIndex = -1;
  more.title = 'Task actions';
  more.setAttribute('aria-label', 'Task actions');
  more.setAttribute('aria-haspopup', 'menu');
  prototypes = { row, check, more };
  return prototypes;
}

export function taskNode(t: Task, waitingRow = false): HTMLElement {
  wireRows();
  const now = today();
  const proto = parts();
  const row = proto.row.cloneNode() as HTMLElement;
  if (waitingRow) row.classList.add('waiting-row');
  if (t.done) row.classList.add('done');
  if (nav.selected.has(t.id)) row.classList.add('selected');
  if (t.highlight && !t.done) row.classList.add('highlight');
  row.setAttribute('data-id', t.id);
  row.setAttribute('role', waitingRow ? 'row' : 'group');
  row.setAttribute('aria-label', t.text);

  const check = proto.check.cloneNode() as HTMLInputElement;
  check.checked = !!t.done;
  check.setAttribute('aria-label', `Complete ${t.text}`);
  const more = proto.more.cloneNode(true) as HTMLButtonElement;

  if (!waitingRow) {
    row.append(check, textBlock(t, false, now), more);
    return row;
  }
  const personFirst = S.settings.waitingFirst !== 'task';
  const personCell = el('span', t.person ? 'task-person' : 'task-person muted', t.person || 'Unassigned');
  const body = textBlock(t, true, now);
  const c1 = el('div', 'cell c1');
  c1.append(check, ...badges(t), personFirst ? personCell : body);
  const c2 = el('div', 'cell c2');
  c2.append(personFirst ? body : personCell);
  const c3 = el('div', 'cell c3');
  const page = el('span', 'task-page', pgName(t.page));
  page.title = page.textContent!;
  c3.append(page, more);
  for (const cell of [c1, c2, c3]) cell.setAttribute('role', 'cell');
  row.append(c1, c2, c3);
  return row;
}

/** The row an event happened in, with its task, or null. */
function rowOf(e: Event): { row: HTMLElement; t: Task } | null {
  const row = e.target instanceof Element ? e.target.closest<HTMLElement>('.task[data-id]') : null;
  const t = row ? taskBy(row.dataset.id!) : undefined;
  return row && t ? { row, t } : null;
}

function onClick(e: MouseEvent): void {
  const hit = rowOf(e);
  if (!hit) return;
  const { row, t } = hit;
  const target = e.target as Element;
  const more = target.closest<HTMLElement>('.ellipsis');
  if (more) {
    // Kept from the page's click-outside handler, which would close the menu again at once.
    e.stopImmediatePropagation();
    const r = more.getBoundingClientRect();
    taskMenuAt(t, r.left, r.bottom);
    return;
  }
  const jump = target.closest<HTMLElement>('[data-jump]');
  if (jump) {
    jumpTask(taskBy(jump.dataset.jump!));
    return;
  }
  if (target.closest('button, input, select, textarea, a')) return;
  // Ordinary rows open from their text block; Waiting rows from any of their cells.
  if (!target.closest(row.classList.contains('waiting-row') ? '.cell' : '.task-body')) return;
  if (e.ctrlKey || e.metaKey || e.shiftKey) {
    // Shift toggles one task too: there is no range selection.
    e.preventDefault();
    toggleSelected(t);
    return;
  }
  taskDialog(t);
}

function onChange(e: Event): void {
  const box = e.target;
  if (!(box instanceof HTMLInputElement) || !box.classList.contains('check')) return;
  const hit = rowOf(e);
  if (hit) finish(hit.t, box.checked);
}

function onKey(e: KeyboardEvent): void {
  if (e.key !== 'Enter' || !(e.target instanceof HTMLElement) || !e.target.matches('.task[data-id]')) return;
  const hit = rowOf(e);
  if (!hit) return;
  e.preventDefault();
  taskDialog(hit.t);
}

function onMenu(e: MouseEvent): void {
  const hit = rowOf(e);
  if (!hit) return;
  e.preventDefault();
  taskMenu(hit.t, e);
}

let wired = false;

function wireRows(): void {
  if (wired) return;
  wired = true;
  document.addEventListener('click', onClick);
  document.addEventListener('change', onChange);
  document.addEventListener('keydown', onKey);
  document.addEventListener('contextmenu', onMenu);
  document.addEventListener('dragstart', (e) => {
    const hit = rowOf(e);
    if (hit && e.target === hit.row) dragStarted(hit.row, hit.t.id, e);
  });
}
