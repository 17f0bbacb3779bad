import { byId } from './dom';

const TOAST_MS = 3100;
let hideTimer: ReturnType<typeof setTimeout> | undefined;

/** Shows `text` for 3.1 s; a new toast replaces the text and starts the time again. */
export function toast(text: string): void {
  const node = byId('toast');
  node.textContent = text;
  node.hidden = false;
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => { node.hidden = true; }, TOAST_MS);
}
