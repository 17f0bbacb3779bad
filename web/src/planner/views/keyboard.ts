// The keyboard beyond the browser's own. In the task lists: the arrow keys move between the items
// of a list (its task rows, and a cell's "+"), and across the planner grid from day to day and
// from row to row; Home and End go to a list's first and last item; Space completes or reopens
// the focused task (Enter opens it, taskRow.ts). In an open dialog, Tab and Shift+Tab go round
// its controls and never reach the page behind it. Outside text fields and notes, "?" shows the
// sheet of every shortcut. Nothing here changes what the mouse does or what the screen shows.
import { byId } from '../ui/dom';
import { pageClosed } from '../ui/lifecycle';
import { modalOpen } from '../dialogs/modal';
import { showShortcuts } from '../dialogs/shortcuts';
import { taskBy } from '../state/store';
import { completeTask } from '../commands/tasks';
import { itemOf, itemsOf, listOf, trackFocus } from '../ui/focus';

const NOT_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

/** Where a typed character belongs to the control: notes, text fields, text areas and lists. */
function takesCharacters(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && !NOT_TEXT_INPUTS.has(target.type);
}

const TABBABLE = 'a[href], button, input, select, textarea, [tabindex], [contenteditable="true"]';

/** The controls of `root` that Tab reaches, in order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((node) => node.tabIndex >= 0
    && !(node as HTMLButtonElement).disabled
    && !(node instanceof HTMLInputElement && node.type === 'hidden')
    && node.checkVisibility());
}

/** Tab and Shift+Tab inside the open dialog: past its last control to its first, and back. */
function keepTabInDialog(e: KeyboardEvent): void {
  const frame = byId('modal');
  const controls = tabbables(frame);
  const active = document.activeElement;
  if (!controls.length) {
    e.preventDefault();
    frame.focus();
    return;
  }
  const first = controls[0]!;
  const last = controls[controls.length - 1]!;
  const inside = active instanceof HTMLElement && active !== frame && frame.contains(active);
  if (!inside || (e.shiftKey ? active === first : active === last)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
}

/** The grid's cells in reading order, with the number of days per row. */
function gridCells(area: HTMLElement): { cells: HTMLElement[]; days: number } {
  const cells = [...area.querySelectorAll<HTMLElement>('[data-task-list]')];
  return { cells, days: new Set(cells.map((c) => c.dataset.date)).size || 1 };
}

/**
 * The item an arrow key leads to from `item`, or null at an edge. In a list: the previous or next
 * item. In the grid, on from a cell's ends into the cell above or below (the "+" closes a cell),
 * and Left and Right to the same row's cell of the day before or after, at the same position (a
 * task to a task where the other day has one, the "+" to the "+").
 */
function target(item: HTMLElement, key: string): HTMLElement | null {
  const list = listOf(item)!;
  const items = itemsOf(list);
  const at = items.indexOf(item);
  if (key === 'Home') return items[0] ?? null;
  if (key === 'End') return items[items.length - 1] ?? null;
  const area = list.closest<HTMLElement>('[data-task-area]');
  if (key === 'ArrowUp' || key === 'ArrowDown') {
    const step = key === 'ArrowUp' ? -1 : 1;
    const next = items[at + step];
    if (next || !area) return next ?? null;
    const { cells, days } = gridCells(area);
    const cell = cells[cells.indexOf(list) + step * days];
    const there = cell ? itemsOf(cell) : [];
    return (step < 0 ? there[there.length - 1] : there[0]) ?? null;
  }
  if (!area) return null;
  const { cells, days } = gridCells(area);
  const index = cells.indexOf(list);
  const column = index % days;
  const step = key === 'ArrowLeft' ? -1 : 1;
  if (column + step < 0 || column + step >= days) return null;
  const there = itemsOf(cells[index + step]!);
  const isAdd = (node: HTMLElement | undefined) => !!node?.matches('.cell-add');
  if (isAdd(item)) return there[there.length - 1] ?? null;
  const rows = there.filter((node) => !isAdd(node));
  return rows[Math.min(at, rows.length - 1)] ?? there[there.length - 1] ?? null;
}

const MOVES = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End']);

function onListKey(e: KeyboardEvent): void {
  if (e.ctrlKey || e.metaKey || e.altKey || !(e.target instanceof HTMLElement) || takesCharacters(e.target)) return;
  const item = itemOf(e.target);
  if (!item) return;
  if (MOVES.has(e.key) && !e.shiftKey) {
    const next = target(item, e.key);
    // At an edge the key does nothing, rather than scroll the page under the focus.
    e.preventDefault();
    if (!next) return;
    next.focus({ preventScroll: true });
    next.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    return;
  }
  // Deferred-project entries have no box to tick.
  if (e.key === ' ' && e.target === item && item.matches('.task[data-id]:not(.project-entry)')) {
    e.preventDefault();
    const t = taskBy(item.dataset.id!);
    if (t) completeTask(t.id, !t.done);
  }
}

function onKeyDown(e: KeyboardEvent): void {
  if (pageClosed()) return;
  if (e.key === 'Tab' && modalOpen) {
    keepTabInDialog(e);
    return;
  }
  if (modalOpen || !byId('context').hidden) return;
  if (e.key === '?' && !e.ctrlKey && !e.metaKey && !e.altKey && !takesCharacters(e.target)) {
    e.preventDefault();
    showShortcuts();
    return;
  }
  onListKey(e);
}

/** A focus that lands behind an open dialog (a script, a click that got through) goes back into it. */
function onFocusIn(e: FocusEvent): void {
  if (pageClosed() || !modalOpen || !(e.target instanceof Node)) return;
  if (byId('modalBackdrop').contains(e.target)) return;
  (tabbables(byId('modal'))[0] ?? byId('modal')).focus();
}

let wired = false;

export function wireKeyboard(): void {
  if (wired) return;
  wired = true;
  trackFocus();
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('focusin', onFocusIn);
}
