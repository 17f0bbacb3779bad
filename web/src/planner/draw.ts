// The screen rebuild: every view is made again from `S` and the navigation state. It is the only
// writer of the workspace area and refuses to run inside itself.
import { restoreAppearance } from './appearance';
import { btn, byId, el } from './dom';
import { modalOpen } from './modal';
import { renderRibbon } from './ribbon';
import { nav, pageBy } from './store';
import { seqDialog } from './dialogs/sequence';
import { dashboard } from './views/dashboard';
import { settleFocus } from './views/focus';
import { showFutureTasks } from './views/future';
import { renderTabs } from './views/tabs';

let drawing = false;

export function draw(): void {
  if (drawing) {
    console.error('draw() called while drawing; ignored');
    return;
  }
  drawing = true;
  try {
    // A theme previewed and not saved never survives a redraw.
    restoreAppearance();
    renderTabs();
    renderRibbon();
    renderWorkspace();
    renderSelectionBar();
    settleFocus(modalOpen);
  } finally {
    drawing = false;
  }
}

function renderWorkspace(): void {
  const area = byId('workspace');
  area.replaceChildren();
  if (nav.active === 'scheduled') {
    showFutureTasks(area);
    return;
  }
  const page = pageBy(nav.active) ?? pageBy('home')!;
  area.dataset.page = page.id;
  if (page.id === 'home') dashboard(area);
}

function renderSelectionBar(): void {
  if (nav.selected.size === 0) return;
  const bar = el('div', 'selection-bar');
  bar.append(
    el('span', 'selection-count', `${nav.selected.size} selected`),
    btn('Create sequence', () => seqDialog([...nav.selected]), 'outline'),
    btn('Clear', () => {
      nav.selected.clear();
      draw();
    }, 'outline'),
  );
  byId('workspace').prepend(bar);
}
