// The ribbon: menu buttons above, the tools of the selected menu below. A tool whose action does
// not exist yet is left out rather than drawn dead.
import { backup, restore } from '../dialogs/backup';
import { btn, byId, el } from '../ui/dom';
import { undo } from '../state/persistence';
import { quit } from '../dialogs/quit';
import { nav } from '../state/store';
import { addFutureTask } from './future';
import { openFutureTasks } from './navigation';

type Menu = typeof nav.menu;

/** A ribbon button: glyph (when given) and label; the tooltip is `tooltip`, else the label. */
export function toolButton(label: string, glyph: string, action: () => void, tooltip?: string): HTMLButtonElement {
  const node = btn('', action, 'tool');
  if (glyph) node.append(el('span', 'glyph', glyph));
  if (label) node.append(el('span', 'tool-label', label));
  node.title = tooltip ?? label;
  // Redraws rebuild the tools; the key lets the focus find the same tool again.
  node.dataset.focus = `tool:${label || tooltip || glyph}`;
  if (!label) node.setAttribute('aria-label', tooltip ?? glyph);
  return node;
}

/** Marks the button of the view or page being shown. */
function current(node: HTMLButtonElement, on: boolean): HTMLButtonElement {
  node.classList.toggle('current', on);
  node.setAttribute('aria-pressed', String(on));
  return node;
}

export function divider(): HTMLElement {
  const node = el('span', 'divider');
  node.setAttribute('aria-hidden', 'true');
  return node;
}

/** The tools of each menu in groups, in order; dividers stand between non-empty groups. */
function menuGroups(menu: Menu): HTMLElement[][] {
  const futureView = nav.active === 'scheduled';
  if (futureView && (menu === 'home' || menu === 'insert')) return [[toolButton('Future task', '＋', addFutureTask)]];
  switch (menu) {
    case 'home':
      return [[toolButton('Undo', '↶', undo)]];
    case 'tools':
      return [[
        toolButton('Export backup', '↓', backup),
        toolButton('Restore backup', '↑', restore),
        toolButton('Exit', '×', quit),
      ]];
    case 'other':
      return [[current(toolButton('Future Tasks', '◷', openFutureTasks), futureView)]];
    default:
      return [];
  }
}

export function selectMenu(menu: Menu): void {
  nav.menu = menu;
  renderRibbon();
}

/** What the tools row on the page shows. */
let drawn = '';

export function renderRibbon(): void {
  const sig = `${nav.menu}|${nav.active === 'scheduled'}`;
  if (sig === drawn) return;
  drawn = sig;
  for (const button of byId('ribbon').querySelectorAll<HTMLButtonElement>('[data-menu]')) {
    const on = button.dataset.menu === nav.menu;
    button.classList.toggle('active', on);
    button.setAttribute('aria-pressed', String(on));
  }
  const groups = menuGroups(nav.menu).filter((group) => group.length > 0);
  byId('tools').replaceChildren(...groups.flatMap((group, i) => (i ? [divider(), ...group] : group)));
}
