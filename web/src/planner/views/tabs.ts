// The tab strip: a bar across the top, or a sidebar in the vertical layout. Made anew on a draw
// when what it shows has changed since the last one.
import { PALETTE, type Page } from '../model/document';
import { btn, byId, el } from '../ui/dom';
import { nav, pageBy, S } from '../state/store';
import { displayPageName } from '../model/names';
import { openPage } from './navigation';

/** The page the workspace shows: the active one, else home; none while the Future Tasks view shows. */
function shownPageId(): string | null {
  if (nav.active === 'scheduled') return null;
  return pageBy(nav.active) ? nav.active : 'home';
}

function pageTab(p: Page, active: boolean): HTMLButtonElement {
  const name = displayPageName(p);
  const tab = btn('', () => openPage(p), 'tab');
  tab.dataset.page = p.id;
  tab.title = name;
  tab.style.setProperty('--tab-color', p.color || PALETTE[0]!);
  tab.append(el('span', 'tab-dot'), el('span', 'tab-name', name));
  if (p.id === 'home') tab.classList.add('taskmaster');
  tab.classList.toggle('active', active);
  if (active) tab.setAttribute('aria-current', 'page');
  return tab;
}

/** What the strip on the page shows. */
let drawn = '';

export function renderTabs(): void {
  const layout = byId('layout');
  layout.classList.toggle('vertical', S.settings.layout === 'vertical');
  layout.classList.toggle('nested-layout', S.settings.subpageLayout === 'indented');

  // Only tabs whose page can be shown are drawn. Project pages have no page view yet, so their
  // tabs, the new-project button and the reordering come with it: a tab that opened an empty
  // workspace would be one more dead end.
  const shown = shownPageId();
  const home = pageBy('home');
  const sig = JSON.stringify([shown, home && [displayPageName(home), home.color]]);
  if (sig === drawn) return;
  drawn = sig;
  const tabs = home ? [pageTab(home, shown === 'home')] : [];

  const list = el('ul', 'tab-list');
  list.append(...tabs.map((tab) => {
    const item = el('li');
    item.append(tab);
    return item;
  }));
  const strip = byId('tabs');
  // A tab chosen from the keyboard is replaced by this rebuild; its successor keeps the focus.
  const focused = document.activeElement instanceof HTMLElement && strip.contains(document.activeElement)
    ? document.activeElement.closest<HTMLElement>('[data-page]')?.dataset.page
    : undefined;
  strip.replaceChildren(list);
  if (focused) list.querySelector<HTMLElement>(`[data-page="${CSS.escape(focused)}"]`)?.focus({ preventScroll: true });
}
