// Every redraw replaces the screen, and the focused control goes with it. The last control
// focused in the workspace is remembered by a key: its `data-focus` key, or for the parts of a
// task row the part and the task id. When the focus has fallen back to the page body after a
// redraw or a closed dialog, the control with the same key in the new screen takes it again,
// so keyboard users keep their place.
import { byId } from '../ui/dom';
import { modalOpen } from '../dialogs/modal';

let lastKey: string | null = null;
let wired = false;

const ROW_PARTS: readonly [string, string][] = [['check', '.check'], ['more', '.ellipsis']];

export function focusKey<T extends HTMLElement>(node: T, key: string): T {
  node.dataset.focus = key;
  return node;
}

export function rowFocusKey(row: HTMLElement, part = 'row'): string {
  return `${part}@${row.dataset.id}`;
}

function keyOf(node: HTMLElement): string | null {
  const own = node.closest<HTMLElement>('[data-focus]');
  if (own) return own.dataset.focus!;
  const row = node.closest<HTMLElement>('.task[data-id]');
  if (!row) return null;
  if (node.dataset.jump) return rowFocusKey(row, `jump:${node.dataset.jump}`);
  const part = ROW_PARTS.find(([, selector]) => node.matches(selector));
  return rowFocusKey(row, part ? part[0] : 'row');
}

function find(key: string): HTMLElement | null {
  const area = byId('workspace');
  const at = key.indexOf('@');
  if (at < 0) return area.querySelector<HTMLElement>(`[data-focus="${CSS.escape(key)}"]`);
  const part = key.slice(0, at);
  const row = area.querySelector<HTMLElement>(`.task[data-id="${CSS.escape(key.slice(at + 1))}"]`);
  if (!row || part === 'row') return row;
  if (part.startsWith('jump:')) {
    return row.querySelector<HTMLElement>(`[data-jump="${CSS.escape(part.slice(5))}"]`) ?? row;
  }
  const selector = ROW_PARTS.find(([name]) => name === part)?.[1];
  return (selector && row.querySelector<HTMLElement>(selector)) || row;
}

/** Makes `key` the control to return to, for example the row a dialog was opened from. */
export function returnFocusTo(key: string): void {
  lastKey = key;
}

function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

/** Puts the focus back on the remembered control when nothing else holds it. */
export function restoreFocus(): void {
  if (!lastKey || modalOpen || !focusLost()) return;
  find(lastKey)?.focus({ preventScroll: true });
}

/** Installed once, by the first view drawn. */
export function watchFocus(): void {
  if (wired) return;
  wired = true;
  byId('workspace').addEventListener('focusin', (e) => {
    const key = e.target instanceof HTMLElement ? keyOf(e.target) : null;
    if (key) lastKey = key;
  });
  // A dialog closed by any of its ways (buttons, Escape, backdrop) hands the focus back.
  new MutationObserver(() => {
    if (byId('modalBackdrop').hidden) requestAnimationFrame(restoreFocus);
  }).observe(byId('modalBackdrop'), { attributes: true, attributeFilter: ['hidden'] });
}
