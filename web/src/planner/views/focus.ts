// Every redraw replaces the screen, and the focused control goes with it. Controls in the views
// carry a focus key (`data-focus`); the key of the last one focused is remembered, and when the
// focus has fallen back to the page body after a redraw or a closed dialog, the control with the
// same key in the new screen takes it again. Keyboard users keep their place.
import { byId } from '../dom';
import { modalOpen } from '../modal';

let lastKey: string | null = null;
let wired = false;

export function focusKey<T extends HTMLElement>(node: T, key: string): T {
  node.dataset.focus = key;
  return node;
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
  const node = byId('workspace').querySelector<HTMLElement>(`[data-focus="${CSS.escape(lastKey)}"]`);
  node?.focus({ preventScroll: true });
}

/** Installed once, by the first view drawn. */
export function watchFocus(): void {
  if (wired) return;
  wired = true;
  byId('workspace').addEventListener('focusin', (e) => {
    const holder = (e.target as HTMLElement).closest<HTMLElement>('[data-focus]');
    if (holder) lastKey = holder.dataset.focus!;
  });
  // A dialog closed by any of its ways (buttons, Escape, backdrop) hands the focus back.
  new MutationObserver(() => {
    if (byId('modalBackdrop').hidden) requestAnimationFrame(restoreFocus);
  }).observe(byId('modalBackdrop'), { attributes: true, attributeFilter: ['hidden'] });
}
