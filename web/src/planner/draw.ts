// The render routine: every view is made again from `S` and the navigation state. The shell
// installs it in ui/render.ts, which runs it (never inside itself); nothing else imports it.
import { restoreAppearance } from './state/appearance';
import { btn, byId, el } from './ui/dom';
import { requestDraw } from './ui/render';
import { renderRibbon } from './views/ribbon';
import { modalOpen } from './dialogs/modal';
import { nav, pageBy } from './state/store';
import { writePending } from './state/persistence';
import { seqDialog } from './dialogs/sequence';
import { dashboard } from './views/dashboard';
import { pageView } from './views/pageView';
import { settleFocus } from './ui/focus';
import { showFutureTasks } from './views/future';
import { renderTabs } from './views/tabs';
import { beginRows } from './views/taskRow';
import { forgetLostNote } from './commands/notes';
import { alignSticky, renderStickies } from './views/sticky';

export function draw(): void {
  // Whatever is drawn from the notes, or compared with an editor kept on screen, reads them whole.
  writePending();
  beginRows();
  // A theme previewed and not saved never survives a redraw.
  restoreAppearance();
  renderTabs();
  renderRibbon();
  renderWorkspace();
  renderSelectionBar();
  renderStickies();
  alignSticky();
  // A note being edited keeps its element, caret and focus through a draw (views/notes.ts,
  // views/sticky.ts).
  forgetLostNote();
  settleFocus(modalOpen);
}

function renderWorkspace(): void {
  const area = byId('workspace');
  if (nav.active === 'scheduled') {
    area.replaceChildren();
    showFutureTasks(area);
    return;
  }
  const page = pageBy(nav.active) ?? pageBy('home')!;
  area.dataset.page = page.id;
  if (page.id === 'home') dashboard(area);
  else pageView(area, page);
}

function renderSelectionBar(): void {
  if (nav.selected.size === 0) return;
  const bar = el('div', 'selection-bar');
  bar.append(
    el('span', 'selection-count', `${nav.selected.size} selected`),
    btn('Create sequence', () => seqDialog([...nav.selected]), 'outline'),
    btn('Clear', () => {
      nav.selected.clear();
      requestDraw();
    }, 'outline'),
  );
  byId('workspace').prepend(bar);
}
