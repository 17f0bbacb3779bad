// Where the keyboard focus is, in terms that outlive a redraw. Every redraw replaces the controls
// of the workspace and the ribbon, so the focus is remembered as a place: the control's key (its
// `data-focus` key, or for the parts of a task row the part and the task id), the task list it
// sat in and its position there. Putting the focus back at a place tries, in order: the same
// control (or, when its task moved to another list, that task's row), then the item now at the
// same position of the same list, then that list's add button.
//
// Task lists are containers marked `data-task-list` (a grid cell, a panel, the Future Tasks
// list); their items are the task rows and a cell's "+" button. Lists inside an element marked
// `data-task-area` (the planner grid) share one Tab stop; every other list is a Tab stop of its
// own. Within a Tab stop the arrow keys move (keyboard.ts), so reaching any day of the week
// takes one Tab and a few arrows instead of a Tab per control.

export interface FocusPlace {
  key: string | null;
  list: string | null;
  index: number;
}

const ITEMS = '.task[data-id], .cell-add';
/** The items that are in the Tab order now. */
const HELD = '.task[data-id][tabindex="0"], .cell-add[tabindex="0"]';
const ROW_PARTS: readonly [string, string][] = [['check', '.check'], ['more', '.ellipsis']];
/** Controls inside a row; only the rows that hold their list's Tab stop keep them in the Tab order. */
const ROW_CONTROLS = 'button, input, select, textarea, a[href]';

export function focusKey<T extends HTMLElement>(node: T, key: string): T {
  node.dataset.focus = key;
  return node;
}

export function rowFocusKey(row: HTMLElement, part = 'row'): string {
  return `${part}@${row.dataset.id}`;
}

export function keyOf(node: Element): string | null {
  const own = node.closest<HTMLElement>('[data-focus]');
  if (own) return own.dataset.focus!;
  const row = node.closest<HTMLElement>('.task[data-id]');
  if (row) {
    if (node instanceof HTMLElement && node.dataset.jump) return rowFocusKey(row, `jump:${node.dataset.jump}`);
    const part = ROW_PARTS.find(([, selector]) => node.matches(selector));
    return rowFocusKey(row, part ? part[0] : 'row');
  }
  return null;
}

/** The element with `key` on the screen now, or null. */
export function find(key: string): HTMLElement | null {
  const at = key.indexOf('@');
  if (at < 0) return document.querySelector<HTMLElement>(`[data-focus="${CSS.escape(key)}"]`);
  const workspace = document.getElementById('workspace');
  const row = workspace?.querySelector<HTMLElement>(`.task[data-id="${CSS.escape(key.slice(at + 1))}"]`);
  const part = key.slice(0, at);
  if (!row || part === 'row') return row ?? null;
  if (part.startsWith('jump:')) return row.querySelector<HTMLElement>(`[data-jump="${CSS.escape(part.slice(5))}"]`) ?? row;
  const selector = ROW_PARTS.find(([name]) => name === part)?.[1];
  return (selector && row.querySelector<HTMLElement>(selector)) || row;
}

export function listOf(node: Element): HTMLElement | null {
  return node.closest<HTMLElement>('[data-task-list]');
}

export function itemsOf(list: HTMLElement): HTMLElement[] {
  return [...list.querySelectorAll<HTMLElement>(ITEMS)];
}

/** The row or "+" button that `node` is or sits in, when that is a list's item. */
export function itemOf(node: Element): HTMLElement | null {
  const item = node.closest<HTMLElement>(ITEMS);
  return item && listOf(item) ? item : null;
}

export function placeOf(node: Element | null): FocusPlace | null {
  if (!node || node === document.body || !node.isConnected) return null;
  const key = keyOf(node);
  if (!key) return null;
  const item = itemOf(node);
  const list = item && listOf(item);
  return { key, list: list?.dataset.taskList ?? null, index: list ? itemsOf(list).indexOf(item) : -1 };
}

function findList(id: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-task-list="${CSS.escape(id)}"]`);
}

/** The element that stands for `place` on the screen now, or null. */
export function resolve(place: FocusPlace): HTMLElement | null {
  const same = place.key ? find(place.key) : null;
  if (same) {
    // A part of a row whose task went to another list: the row itself shows where it went.
    const row = same.closest<HTMLElement>('.task[data-id]');
    const list = row && listOf(row);
    return row && same !== row && list && list.dataset.taskList !== place.list ? row : same;
  }
  if (!place.list) return null;
  const list = findList(place.list);
  if (!list) return null;
  const items = itemsOf(list);
  if (items.length) return items[Math.min(Math.max(place.index, 0), items.length - 1)]!;
  return list.dataset.taskListAdd ? find(list.dataset.taskListAdd) : null;
}

function usable(node: HTMLElement): boolean {
  return node.isConnected && node.checkVisibility() && !(node as HTMLButtonElement).disabled;
}

/** Focuses `node` without a jump; a stand-in for a control that is gone is brought into view. */
function focusOn(node: HTMLElement, standIn: boolean): void {
  node.focus({ preventScroll: true });
  if (standIn) node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// --- The place of the focus across redraws ------------------------------------------------

/** The place of the last control with a place that took the focus, while the focus is there. */
let last: FocusPlace | null = null;
let tracking = false;

/**
 * Puts the focus back on `opener`, or failing that at its place, or failing that (an opener
 * without a place, such as the selection bar's buttons) at the last place the focus had. True
 * when something took it.
 */
export function returnFocus(opener: HTMLElement | null, place: FocusPlace | null): boolean {
  if (opener && usable(opener)) {
    focusOn(opener, false);
    return true;
  }
  for (const at of [place, last]) {
    const target = at && resolve(at);
    if (target && usable(target)) {
      focusOn(target, true);
      return true;
    }
  }
  return false;
}

function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

/** Starts remembering the place of every control that takes the focus. Installed once. */
export function trackFocus(): void {
  if (tracking) return;
  tracking = true;
  document.addEventListener('focusin', (e) => {
    if (!(e.target instanceof Element)) return;
    // Only controls with a place are remembered; a dialog's fields have none and are not redrawn.
    const place = placeOf(e.target);
    if (place) last = place;
    const item = itemOf(e.target);
    if (item) holdTabStop(item);
  });
  // The focus left for nothing (a click on the page's background): there is nothing to come back
  // to. A control a redraw removed is gone before this runs, and keeps its place for its successor.
  document.addEventListener('focusout', (e) => {
    const from = e.target;
    if (e.relatedTarget || !(from instanceof Element)) return;
    queueMicrotask(() => {
      if (from.isConnected && document.activeElement === document.body) last = null;
    });
  });
}

// --- Tab stops --------------------------------------------------------------------------

/** Per Tab stop (an area, or a list outside any area): the key of the item that holds it. */
const stops = new Map<string, string>();

function stopOf(list: HTMLElement): { id: string; root: HTMLElement } {
  const area = list.closest<HTMLElement>('[data-task-area]');
  return area ? { id: `area:${area.dataset.taskArea}`, root: area } : { id: `list:${list.dataset.taskList}`, root: list };
}

// Every draw passes here for every Tab stop; a kept row already in the right state is not written
// to, so it costs the next frame no style work.
function setTabIndex(node: HTMLElement, value: number): void {
  if (node.tabIndex !== value) node.tabIndex = value;
}

function setTabbable(item: HTMLElement, on: boolean): void {
  setTabIndex(item, on ? 0 : -1);
  if (!item.matches('.task')) return;
  for (const control of item.querySelectorAll<HTMLElement>(ROW_CONTROLS)) setTabIndex(control, on ? 0 : -1);
}

/** Makes `item` the one Tab stop of its list or area, in place of the one before it. */
export function holdTabStop(item: HTMLElement): void {
  const list = listOf(item);
  if (!list) return;
  const { id, root } = stopOf(list);
  const key = keyOf(item);
  for (const other of root.querySelectorAll<HTMLElement>(HELD)) if (other !== item) setTabbable(other, false);
  setTabbable(item, true);
  if (key) stops.set(id, key);
}

/** The item that takes a Tab stop nobody has held yet: the first of today's cell, else the first. */
function firstItem(root: HTMLElement): HTMLElement | null {
  const today = root.querySelector<HTMLElement>('[data-task-list].today');
  return (today && itemsOf(today)[0]) ?? root.querySelector<HTMLElement>(ITEMS);
}

/**
 * After a redraw: every item was drawn outside the Tab order; one per Tab stop goes back into it,
 * the one that held it before the redraw when it is still there.
 */
export function applyTabStops(): void {
  const seen = new Set<string>();
  for (const list of document.querySelectorAll<HTMLElement>('#workspace [data-task-list]')) {
    const { id, root } = stopOf(list);
    if (seen.has(id)) continue;
    seen.add(id);
    for (const cellAdd of root.querySelectorAll<HTMLElement>('.cell-add')) setTabIndex(cellAdd, -1);
    const key = stops.get(id);
    const held = key ? find(key) : null;
    const item = held && root.contains(held) ? itemOf(held) : firstItem(root);
    // Rows a redraw kept may still be in the Tab order from before.
    for (const other of root.querySelectorAll<HTMLElement>(HELD)) if (other !== item) setTabbable(other, false);
    if (item) setTabbable(item, true);
  }
}

/** After a redraw: a control that had the focus and was replaced hands it to its successor. */
export function settleFocus(modalOpen: boolean): void {
  applyTabStops();
  if (modalOpen || !last || !focusLost()) return;
  const target = resolve(last);
  if (target && usable(target)) target.focus({ preventScroll: true });
}
