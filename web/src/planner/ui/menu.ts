// The page's one context menu: a column of buttons placed at a point and kept inside the window.
import { hideContext } from './context-menu';
import { byId, el } from './dom';

/** A menu entry; an empty entry (null, or no label) draws a separator line. */
export type MenuItem = { label: string; action: () => void; style?: string } | null;

const EDGE = 4;
const MARGIN = 6;

/** Where a menu of `w` by `h` opened at (x, y) goes so that it stays inside a `winW` by `winH` window. */
export function placeMenu(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  return {
    left: Math.max(EDGE, Math.min(x, winW - w - MARGIN)),
    top: Math.max(EDGE, Math.min(y, winH - h - MARGIN)),
  };
}

let opener: HTMLElement | null = null;

function close(): void {
  hideContext();
  if (opener?.isConnected) opener.focus({ preventScroll: true });
}

function onMenuKey(e: KeyboardEvent): void {
  const menu = byId('context');
  const items = [...menu.querySelectorAll<HTMLButtonElement>('button')];
  const at = items.indexOf(document.activeElement as HTMLButtonElement);
  const step = e.key === 'ArrowDown' ? 1 : e.key === 'ArrowUp' ? -1 : 0;
  if (step && items.length) {
    e.preventDefault();
    items[(at + step + items.length) % items.length]!.focus();
  } else if (e.key === 'Home' || e.key === 'End') {
    e.preventDefault();
    items[e.key === 'Home' ? 0 : items.length - 1]?.focus();
  } else if (e.key === 'Escape' || e.key === 'Tab') {
    // Handled here so the focus goes back to where the menu came from.
    e.preventDefault();
    e.stopPropagation();
    close();
  }
}

let wired = false;

export function menuAt(x: number, y: number, items: MenuItem[]): void {
  const menu = byId('context');
  if (!wired) {
    wired = true;
    menu.setAttribute('role', 'menu');
    menu.addEventListener('keydown', onMenuKey);
  }
  opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body
    ? document.activeElement : null;
  menu.replaceChildren();
  for (const item of items) {
    if (!item || !item.label) {
      const line = el('div', 'separator');
      line.setAttribute('role', 'separator');
      menu.append(line);
      continue;
    }
    const button = el('button', item.style ? `menu-item ${item.style}` : 'menu-item', item.label);
    button.type = 'button';
    button.setAttribute('role', 'menuitem');
    button.addEventListener('click', (e) => {
      e.stopPropagation();
      // The focus goes back to where the menu came from first, so a dialog the entry opens
      // returns it there too.
      close();
      item.action();
    });
    menu.append(button);
  }
  menu.style.left = '0px';
  menu.style.top = '0px';
  menu.hidden = false;
  const { width, height } = menu.getBoundingClientRect();
  const { left, top } = placeMenu(x, y, width, height, window.innerWidth, window.innerHeight);
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  menu.querySelector<HTMLButtonElement>('button')?.focus({ preventScroll: true });
}
