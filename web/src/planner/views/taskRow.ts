// The row of one task, the piece every task list is made of: completion box, badges, text,
// meta line with its links, and the actions button. Ordinary rows and Waiting-table rows.
//
// A busy dashboard draws several hundred rows on every change, so rows carry no listeners of
// their own: one set of document listeners finds the row (and its task) from the event.
import type { Task } from '../model/document';
import { short, today } from '../model/dates';
import { el } from '../ui/dom';
import { saveState } from '../state/persistence';
import { isDeferredEntry, REVIEW_SYSTEM, waitingLabel } from '../model/rules';
import { PALETTE } from '../model/document';
import { nav, pageBy, pgName, S, taskBy } from '../state/store';
import { REWARD_LABELS, validRating } from '../dialogs/ratings';
import { tagClass, tagName } from '../dialogs/tags';
import { taskDialog } from '../dialogs/taskDialog';
import { completeTask } from '../commands/tasks';
import { openPage, toggleSelected } from './navigation';
import { depColor } from '../model/colors';
import { dragEnded, dragStarted } from './drag';
import { jumpTask } from './jump';
import { taskMenu, taskMenuAt } from './taskMenu';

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

/** A piece of text of a row: a badge, a meta item or a link that jumps to another task. */
interface Piece {
  cls: string;
  text: string;
  title?: string;
  /** A link: the id of the task it jumps to, and the colour of the waiting item it concerns. */
  jump?: string;
  /** A link that shows a page: the page's id (its colour is `dep`). */
  open?: string;
  dep?: string;
  /** A rating badge: its accessible name. */
  label?: string;
}

/**
 * Everything a row shows, as plain values. A row is built from this alone, so two rows of equal
 * models are equal, and a row whose model has not changed since the last draw is reused as it is.
 */
interface RowModel {
  id: string;
  waitingRow: boolean;
  text: string;
  done: boolean;
  selected: boolean;
  highlight: boolean;
  badges: Piece[];
  /** "Alex · " before the text of a waiting item in an ordinary row. */
  personPrefix: string;
  meta: Piece[];
  /** Waiting-table rows: the person cell first, its text, and the page's name. */
  personFirst: boolean;
  person: string;
  pageName: string;
}

function badges(t: Task): Piece[] {
  const out: Piece[] = [];
  if (isDeferredEntry(t) && validRating(t.rating)) {
    const effort = String(Number(t.rating.effort));
    const label = `Effort ${effort} · ${REWARD_LABELS[t.rating.reward]}`;
    out.push({ cls: `tag rating ${t.rating.reward}`, text: effort, title: label, label });
  }
  for (const key of t.tags) out.push({ cls: tagClass(key), text: key, title: tagName(key) });
  return out;
}

/** A link that jumps to `target`, coloured after the waiting item it concerns. */
function link(label: string, target: Task, colourOf: string, tooltip?: string): Piece {
  const piece: Piece = { cls: 'task-link', text: label, jump: target.id, dep: depColor(colourOf) };
  if (tooltip) piece.title = tooltip;
  return piece;
}

function metaItems(t: Task, waitingRow: boolean, now: string): Piece[] {
  const items: Piece[] = [];
  if (t.sequence && t.seqIndex) items.push({ cls: 'seq-index', text: `#${t.seqIndex}` });
  if (nav.active === 'home' && !waitingRow && t.page !== 'home') items.push({ cls: 'page-name', text: pgName(t.page) });
  if (t.deadline) items.push({ cls: 'deadline', text: `⚑ ${short(t.deadline)}` });
  if (t.repeat) items.push({ cls: 'repeat', text: '↻', title: 'Repeats' });
  if (t.place === 'waiting' && t.follow) {
    const late = t.follow <= now && !t.done;
    items.push({ cls: late ? 'follow late' : 'follow', text: `Follow up ${short(t.follow)}` });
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
  if (nav.active !== 'home' && nav.active !== 'scheduled' && t.date) items.push({ cls: 'date', text: short(t.date) });
  if (t.system === REVIEW_SYSTEM) {
    const future = pageBy('future');
    items.push({ cls: 'task-link', text: 'Open Deferred Projects', open: 'future', dep: future?.color || PALETTE[0]! });
  }
  return items;
}

function rowModel(t: Task, waitingRow: boolean, now: string): RowModel {
  return {
    id: t.id,
    waitingRow,
    text: t.text,
    done: !!t.done,
    selected: nav.selected.has(t.id),
    highlight: !!t.highlight && !t.done,
    badges: badges(t),
    personPrefix: !waitingRow && t.place === 'waiting' && t.person ? `${t.person} · ` : '',
    meta: metaItems(t, waitingRow, now),
    personFirst: waitingRow && S.settings.waitingFirst !== 'task',
    person: waitingRow ? t.person : '',
    pageName: waitingRow ? pgName(t.page) : '',
  };
}

function pieceNode(p: Piece): HTMLElement {
  if (p.jump || p.open) {
    const node = el('button', p.cls, p.text);
    node.type = 'button';
    if (p.jump) node.dataset.jump = p.jump;
    else node.dataset.openPage = p.open!;
    node.tabIndex = -1;
    node.style.setProperty('--dep', p.dep!);
    if (p.title) node.title = p.title;
    return node;
  }
  const node = el('span', p.cls, p.text);
  if (p.title) node.title = p.title;
  if (p.label) {
    node.setAttribute('role', 'img');
    node.setAttribute('aria-label', p.label);
  }
  return node;
}

function textBlock(m: RowModel): HTMLElement {
  const block = el('div', 'task-body');
  const first = el('div', 'task-line');
  if (!m.waitingRow) first.append(...m.badges.map(pieceNode));
  if (m.personPrefix) first.append(el('span', 'task-person', m.personPrefix));
  first.append(el('span', 'task-text', m.text));
  block.append(first);
  if (m.meta.length) {
    const line = el('div', 'task-meta');
    line.append(...m.meta.map(pieceNode));
    block.append(line);
  }
  return block;
}

// Rows are cloned from two prototypes: a clone of a small tree is several times cheaper than
// making each element anew, and a busy dashboard makes hundreds of rows per redraw.
let prototypes: { row: HTMLElement; check: HTMLInputElement; more: HTMLButtonElement } | null = null;

function parts(): NonNullable<typeof prototypes> {
  if (prototypes) return prototypes;
  // Outside the Tab order: each list lets one row in, and the arrow keys move within it (ui/focus.ts).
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

function buildRow(m: RowModel): HTMLElement {
  const proto = parts();
  const row = proto.row.cloneNode() as HTMLElement;
  if (m.waitingRow) row.classList.add('waiting-row');
  if (m.done) row.classList.add('done');
  if (m.selected) row.classList.add('selected');
  if (m.highlight) row.classList.add('highlight');
  row.setAttribute('data-id', m.id);
  row.setAttribute('role', m.waitingRow ? 'row' : 'group');
  row.setAttribute('aria-label', m.text);
  const check = proto.check.cloneNode() as HTMLInputElement;
  check.checked = m.done;
  check.setAttribute('aria-label', `Complete ${m.text}`);
  const more = proto.more.cloneNode(true) as HTMLButtonElement;
  if (!m.waitingRow) {
    row.append(check, textBlock(m), more);
    return row;
  }
  const personCell = el('span', m.person ? 'task-person' : 'task-person muted', m.person || 'Unassigned');
  const body = textBlock(m);
  const c1 = el('div', 'cell c1');
  c1.append(check, ...m.badges.map(pieceNode), m.personFirst ? personCell : body);
  const c2 = el('div', 'cell c2');
  c2.append(m.personFirst ? body : personCell);
  const c3 = el('div', 'cell c3');
  const page = el('span', 'task-page', m.pageName);
  page.title = m.pageName;
  c3.append(page, more);
  for (const cell of [c1, c2, c3]) cell.setAttribute('role', 'cell');
  row.append(c1, c2, c3);
  return row;
}

/**
 * The rows of the last draw by task (and kind of row), with the model each was built from. A row
 * is taken again only when its model is unchanged and it has not been placed yet in this draw.
 * Rows hold no task record and no listener, so a row outlives undo and restore unharmed.
 */
const rows = new Map<string, { model: RowModel; node: HTMLElement; check: HTMLInputElement; pass: number }>();
let pass = 0;
/** Today's date, taken once a draw. */
let passDay = '';

/** Deep equality of plain values: strings, numbers, booleans, arrays and plain objects. */
function samePlain(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!samePlain(a[i], b[i])) return false;
    return true;
  }
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (!samePlain((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

/** Starts a draw's use of the rows: those the previous draw did not place are let go. */
export function beginRows(): void {
  for (const [key, entry] of rows) if (entry.pass < pass) rows.delete(key);
  pass++;
  passDay = today();
}

export function taskNode(t: Task, waitingRow = false): HTMLElement {
  wireRows();
  const model = rowModel(t, waitingRow, passDay || today());
  const key = `${waitingRow ? 'w' : 'r'}:${t.id}`;
  const cached = rows.get(key);
  if (cached && cached.pass !== pass && samePlain(cached.model, model)) {
    cached.pass = pass;
    // The box may have been ticked by hand while its change was refused or undone.
    if (cached.check.checked !== model.done) cached.check.checked = model.done;
    return cached.node;
  }
  const node = buildRow(model);
  if (!cached || cached.pass !== pass) rows.set(key, { model, node, check: node.querySelector<HTMLInputElement>('.check')!, pass });
  return node;
}

/** The row an event happened in, with its task, or null. Deferred-project entries have rows and
 * handlers of their own (deferredRows.ts). */
function rowOf(e: Event): { row: HTMLElement; t: Task } | null {
  const row = e.target instanceof Element ? e.target.closest<HTMLElement>('.task[data-id]:not(.project-entry)') : null;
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
  const open = target.closest<HTMLElement>('[data-open-page]');
  if (open) {
    openPage(pageBy(open.dataset.openPage!));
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
  if (hit) completeTask(hit.t.id, box.checked);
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
