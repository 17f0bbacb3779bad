import { byId } from './dom';

/** Hides the page's one context menu. */
export function hideContext(): void {
  const menu = byId('context');
  menu.hidden = true;
  menu.replaceChildren();
}
