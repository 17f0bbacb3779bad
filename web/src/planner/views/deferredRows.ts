// The two kinds of rows of the Deferred Projects page: deferred-project entries (tasks, so they
// are focusable, draggable and walked by the arrow keys like task rows) and parked projects.
//
// Entry rows carry no listeners of their own, as task rows do not: one set of document listeners
// finds the row and its entry from the event. taskRow.ts leaves these rows to this module.
import type { Page, Task } from '../model/document';
import { isDormant } from '../model/document';
import { displayPageName } from '../model/names';
import { btn, el } from '../ui/dom';
import { menuAt, type MenuItem } from '../ui/menu';
import { focusKey } from '../ui/focus';
import { activatePage } from '../commands/pages';
import { nav, pageBy, taskBy } from '../state/store';
import { deleteTask } from '../dialogs/deleteTask';
import { discardParked, futureProjectDialog, parkedRating } from '../dialogs/deferred';
import { move } from '../dialogs/move';
import { editRatings, ratingNode } from '../dialogs/ratings';
import { tagNode } from '../dialogs/tags';
import { dragStarted } from './drag';
import { hideFutureTab, openPage, toggleSelected } from './navigation';

/** The style class that tells an entry row from a task row. */
const ENTRY_CLASS = 'project-entry';

/** The context menu of deferred-project entry `t` at (x, y). */
export function projectContext(t: Task, x: number, y: number): void {
  menuAt(x, y, [
    { label: 'Edit deferred project', action: () => futureProjectDialog(t) },
    { label: 'Effort and reward…', action: () => editRatings([t]) },
    {
      label: 'Move to Inbox',
      action: () => {
        move(t, { place: 'inbox', page: 'home' });
        openPage(pageBy('home'));
      },
    },
    { label: 'Discard', action: () => deleteTask(t), style: 'danger' },
  ]);
}

/** What an entry row shows; a row is made again only when this changes. */
function entrySig(t: Task): string {
  return JSON.stringify([t.text, !!t.done, nav.selected.has(t.id), t.rating ?? null, t.tags]);
}

const entries = new Map<string, { sig: string; node: HTMLElement; generation: number }>();
let generation = 0;

/** Starts a draw of the entry rows: those the previous draw did not show are let go. */
export function beginEntryRows(): void {
  for (const [key, entry] of entries) if (entry.generation < generation) entries.delete(key);
  generation++;
}

function buildEntry(t: Task): HTMLElement {
  const row = el('div', `task ${ENTRY_CLASS}`);
  row.tabIndex = -1;
  row.draggable = true;
  row.dataset.id = t.id;
  row.setAttribute('role', 'group');
  row.setAttribute('aria-label', t.text);
  if (t.done) row.classList.add('done');
  if (nav.selected.has(t.id)) row.classList.add('selected');
  const body = el('div', 'task-body');
  const line = el('div', 'task-line');
  const rating = ratingNode(t.rating);
  if (rating) line.append(rating);
  line.append(...t.tags.map(tagNode), el('span', 'task-text', t.text));
  body.append(line);
  const more = el('button', 'ellipsis', '⋯');
  more.type = 'button';
  more.tabIndex = -1;
  more.title = 'Project actions';
  more.setAttribute('aria-label', 'Project actions');
  more.setAttribute('aria-haspopup', 'menu');
  row.append(body, more);
  return row;
}

/** The row of deferred-project entry `t`. */
export function futureProjectNode(t: Task): HTMLElement {
  wireEntries();
  const sig = entrySig(t);
  const known = entries.get(t.id);
  if (known && known.sig === sig && known.generation !== generation) {
    known.generation = generation;
    return known.node;
  }
  const node = buildEntry(t);
  entries.set(t.id, { sig, node, generation });
  return node;
}

/** The menu of parked project `p` at (x, y). */
function parkedMenu(p: Page, x: number, y: number): void {
  const revealed = nav.shownFutureTabs.has(p.id);
  const items: MenuItem[] = [{ label: 'Show tab', action: () => openPage(pageBy(p.id)) }];
  if (revealed) items.push({ label: 'Hide tab', action: () => hideFutureTab(p) });
  items.push(
    { label: 'Make active', action: () => activatePage(p) },
    { label: 'Effort and reward…', action: () => parkedRating(p) },
    null,
    { label: 'Discard', action: () => discardParked(p), style: 'danger' },
  );
  menuAt(x, y, items);
}

/** The row of parked project `p`: not draggable; its buttons show the tab and open its menu. */
export function parkedProjectNode(p: Page): HTMLElement {
  const name = displayPageName(p);
  const row = el('div', 'parked-project');
  row.dataset.page = p.id;
  row.setAttribute('role', 'group');
  row.setAttribute('aria-label', name);
  row.style.setProperty('--tab-color', p.color);
  const rating = ratingNode(p.rating);
  if (rating) row.append(rating);
  row.append(el('span', 'parked-name', name));
  const show = btn(nav.shownFutureTabs.has(p.id) ? '(Open tab)' : '(Show tab)', () => openPage(pageBy(p.id)), 'link-button');
  show.title = 'Show the saved project tab';
  focusKey(show, `parked-show:${p.id}`);
  const more = btn('⋯', (e) => {
    // Kept from the page's click-outside handler, which would close the menu again at once.
    e.stopImmediatePropagation();
    const r = more.getBoundingClientRect();
    parkedMenu(p, r.left, r.bottom);
  }, 'ellipsis');
  more.title = 'Project actions';
  more.setAttribute('aria-label', 'Project actions');
  more.setAttribute('aria-haspopup', 'menu');
  focusKey(more, `parked-more:${p.id}`);
  row.append(show, more);
  row.addEventListener('contextmenu', (e) => {
    const current = pageBy(p.id);
    if (!isDormant(current)) return;
    e.preventDefault();
    parkedMenu(current!, e.clientX, e.clientY);
  });
  return row;
}

/** The entry row an event happened in, with its entry, or null. */
function entryOf(e: Event): { row: HTMLElement; t: Task } | null {
  const row = e.target instanceof Element ? e.target.closest<HTMLElement>(`.${ENTRY_CLASS}[data-id]`) : null;
  const t = row ? taskBy(row.dataset.id!) : undefined;
  return row && t ? { row, t } : null;
}

function onClick(e: MouseEvent): void {
  const hit = entryOf(e);
  if (!hit) return;
  const target = e.target as Element;
  const more = target.closest<HTMLElement>('.ellipsis');
  if (more) {
    e.stopImmediatePropagation();
    const r = more.getBoundingClientRect();
    projectContext(hit.t, r.left, r.bottom);
    return;
  }
  if (target.closest('button, input, select, textarea, a')) return;
  if (e.ctrlKey || e.metaKey || e.shiftKey) {
    // As on task rows, so that entries can be rated together from the Tags dialog.
    e.preventDefault();
    toggleSelected(hit.t);
    return;
  }
  futureProjectDialog(hit.t);
}

function onKey(e: KeyboardEvent): void {
  if (e.key !== 'Enter' || !(e.target instanceof HTMLElement) || !e.target.matches(`.${ENTRY_CLASS}[data-id]`)) return;
  const hit = entryOf(e);
  if (!hit) return;
  e.preventDefault();
  futureProjectDialog(hit.t);
}

function onMenu(e: MouseEvent): void {
  const hit = entryOf(e);
  if (!hit) return;
  e.preventDefault();
  projectContext(hit.t, e.clientX, e.clientY);
}

let wired = false;

function wireEntries(): void {
  if (wired) return;
  wired = true;
  document.addEventListener('click', onClick);
  document.addEventListener('keydown', onKey);
  document.addEventListener('contextmenu', onMenu);
  document.addEventListener('dragstart', (e) => {
    const hit = entryOf(e);
    if (hit && e.target === hit.row) dragStarted(hit.row, hit.t.id, e);
  });
}
