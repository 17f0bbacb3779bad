// The tab strip: a bar across the top, or a sidebar in the vertical layout, with the active
// project's sub-pages indented under it when sub-pages are listed there. Made anew on a draw when
// what it shows has changed since the last one. Project tabs, sub-pages and Reference tabs are
// reordered by dragging or by Alt and the arrow keys, each kind only among its own group.
import { isDormant, isProjectPage, PALETTE, type Page, type SubpageRecord } from '../model/document';
import { btn, byId, el } from '../ui/dom';
import { hideContext } from '../ui/context-menu';
import { menuAt, type MenuItem } from '../ui/menu';
import { placeStop, rovingGroup } from '../ui/roving';
import { toast } from '../ui/toast';
import { nav, pageBy, S } from '../state/store';
import { displayPageName } from '../model/names';
import { reorderTab, type TabGroup } from '../commands/tabs';
import { activatePage, parkPage, selectSubpage } from '../commands/pages';
import { ensureProjectTabs } from '../model/migrations';
import { pageDialog, projectTabDialog } from '../dialogs/pages';
import { hideFutureTab, openPage } from './navigation';

// --- Semi-hidden sidebar projects ------------------------------------------------------------

/** A display preference of this browser, outside the document: no undo, backup or sync. */
const SEMI_HIDDEN_KEY = 'korvel.sidebar.semiHidden.v1';
const SEMI_HIDDEN_FAILED = 'This display change will last until you close Korvel.';

/** The ids stored under `SEMI_HIDDEN_KEY`; anything unreadable counts as none. */
export function readSemiHidden(stored: string | null): Set<string> {
  try {
    const value: unknown = JSON.parse(stored ?? 'null');
    return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
  } catch {
    return new Set();
  }
}

function storedSemiHidden(): string | null {
  try {
    return localStorage.getItem(SEMI_HIDDEN_KEY);
  } catch {
    return null;
  }
}

/** Read once, when the page script starts. */
const semiHidden = readSemiHidden(storedSemiHidden());

const vertical = () => S.settings.layout === 'vertical';
const indented = () => S.settings.subpageLayout === 'indented';

/** The set applies to the sidebar only; across the top every name shows. */
export function isSemiHidden(p: Page | null | undefined): boolean {
  return vertical() && isProjectPage(p) && semiHidden.has(p!.id);
}

/**
 * Hides or shows a sidebar project's name. Only the strip is made again: it keeps its scroll
 * position and the project's tab keeps the focus.
 */
export function toggleProjectName(p: Page): void {
  if (!isProjectPage(p) || !vertical()) return;
  if (!semiHidden.delete(p.id)) semiHidden.add(p.id);
  try {
    localStorage.setItem(SEMI_HIDDEN_KEY, JSON.stringify([...semiHidden]));
  } catch {
    toast(SEMI_HIDDEN_FAILED);
  }
  const strip = byId('tabs');
  const scroll = strip.scrollTop;
  renderTabs();
  strip.scrollTop = scroll;
  tabOf(p.id)?.focus({ preventScroll: true });
}

// --- Reordering --------------------------------------------------------------------------

const SORT_HINT = 'Drag to reorder, or use Alt and the arrow keys.';
const TAB_TYPE = 'application/x-korvel-tab';
const DROP_MARKS = ['tab-drop-before', 'tab-drop-after'] as const;

/** The tab drag under way: its group and the dragged item's id. */
export let tabDrag: { group: TabGroup; id: string } | null = null;

function clearDropMarks(): void {
  for (const node of document.querySelectorAll(`.${DROP_MARKS.join(', .')}`)) node.classList.remove(...DROP_MARKS);
}

function endTabDrag(): void {
  tabDrag = null;
  clearDropMarks();
  for (const node of document.querySelectorAll('.tab-dragging')) node.classList.remove('tab-dragging');
}

/** The sortable nodes of `group` on the screen, in screen order. */
function groupNodes(group: TabGroup): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('[data-tab-group]')].filter((n) => n.dataset.tabGroup === group);
}

function sortableNode(group: TabGroup, id: string): HTMLElement | undefined {
  return groupNodes(group).find((n) => n.dataset.tabItem === id);
}

/** The drop goes after `node` when the pointer is past its middle along the axis. */
function dropsAfter(node: HTMLElement, e: DragEvent, verticalAxis: boolean): boolean {
  const box = node.getBoundingClientRect();
  return verticalAxis ? e.clientY > box.top + box.height / 2 : e.clientX > box.left + box.width / 2;
}

/** The key that moves a tab one place back (-1) or forward (1), or 0 for any other key. */
function tabStep(e: Pick<KeyboardEvent, 'key' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey'>, verticalAxis: boolean): -1 | 0 | 1 {
  if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return 0;
  const [back, forward] = verticalAxis ? ['ArrowUp', 'ArrowDown'] : ['ArrowLeft', 'ArrowRight'];
  return e.key === back ? -1 : e.key === forward ? 1 : 0;
}

/**
 * Makes `node` reorderable within `group` along one axis, by dragging and by Alt and the arrow
 * keys. Tab drags carry a type of their own and never reach the task drop targets around them.
 */
export function sortableTab(node: HTMLElement, group: TabGroup, item: string, verticalAxis: boolean): void {
  node.draggable = true;
  node.dataset.tabGroup = group;
  node.dataset.tabItem = item;
  node.dataset.tabAxis = verticalAxis ? 'y' : 'x';
  node.classList.add('sortable-tab');
  node.setAttribute('aria-description', SORT_HINT);
  const accepts = () => !!tabDrag && tabDrag.group === group && tabDrag.id !== item;

  node.addEventListener('dragstart', (e) => {
    if (!e.dataTransfer) return;
    endTabDrag();
    tabDrag = { group, id: item };
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData(TAB_TYPE, JSON.stringify({ group, id: item }));
    node.classList.add('tab-dragging');
    hideContext();
    e.stopPropagation();
  });
  node.addEventListener('dragend', endTabDrag);
  const over = (e: DragEvent) => {
    if (!accepts()) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
    clearDropMarks();
    node.classList.add(dropsAfter(node, e, verticalAxis) ? 'tab-drop-after' : 'tab-drop-before');
  };
  node.addEventListener('dragenter', over);
  node.addEventListener('dragover', over);
  node.addEventListener('dragleave', (e) => {
    if (!(e.relatedTarget instanceof Node && node.contains(e.relatedTarget))) node.classList.remove(...DROP_MARKS);
  });
  node.addEventListener('drop', (e) => {
    if (!accepts()) return;
    e.preventDefault();
    e.stopPropagation();
    const after = dropsAfter(node, e, verticalAxis);
    const source = tabDrag!.id;
    endTabDrag();
    reorderTab(group, source, item, after);
  });

  node.addEventListener('keydown', (e) => {
    const step = tabStep(e, verticalAxis);
    if (!step) return;
    e.preventDefault();
    e.stopPropagation();
    const nodes = groupNodes(group);
    const neighbour = nodes[nodes.indexOf(node) + step];
    if (!neighbour) return;
    reorderTab(group, item, neighbour.dataset.tabItem!, step > 0);
    sortableNode(group, item)?.focus({ preventScroll: true });
  });
}

// --- Right-click menu ----------------------------------------------------------------------

/** Where a menu asked for by `event` opens: at the pointer, or under the tab from the keyboard. */
function menuPoint(node: HTMLElement, event: MouseEvent): [number, number] {
  if (event.clientX || event.clientY) return [event.clientX, event.clientY];
  const box = node.getBoundingClientRect();
  return [box.left, box.bottom];
}

function pageTabMenuItems(p: Page): MenuItem[] {
  const items: MenuItem[] = [];
  if (vertical()) {
    items.push({ label: isSemiHidden(p) ? 'Unhide project' : 'Semi-hide project', action: () => toggleProjectName(p) });
  }
  items.push(
    { label: 'Project options', action: () => pageDialog(p) },
    { label: 'New subpage', action: () => {
      openPage(p);
      projectTabDialog(p);
    } },
    null,
  );
  if (isDormant(p)) {
    items.push({ label: 'Hide tab', action: () => hideFutureTab(p) }, { label: 'Make active', action: () => activatePage(p) });
  } else {
    items.push({ label: 'Send to Deferred Projects', action: () => parkPage(p) });
  }
  return items;
}

/** The home tab goes straight to its options; a project tab opens its menu. */
export function pageTabMenu(p: Page, event: MouseEvent): void {
  event.preventDefault();
  if (p.id === 'home') {
    pageDialog(p);
    return;
  }
  const [x, y] = menuPoint(event.currentTarget instanceof HTMLElement ? event.currentTarget : byId('tabs'), event);
  menuAt(x, y, pageTabMenuItems(p));
}

// --- The strip ------------------------------------------------------------------------------

const focusKeyOf = (pageId: string) => `tab:${pageId}`;

function tabOf(pageId: string): HTMLElement | null {
  return byId('tabs').querySelector<HTMLElement>(`[data-focus="${CSS.escape(focusKeyOf(pageId))}"]`);
}

/** The page the workspace shows: the active one, else home; none while the Future Tasks view shows. */
function shownPageId(): string | null {
  if (nav.active === 'scheduled') return null;
  return pageBy(nav.active) ? nav.active : 'home';
}

/** The pages with a tab: home, then the projects in order, parked ones only while revealed. */
export function tabPages(pages: readonly Page[], shownFutureTabs: ReadonlySet<string>): Page[] {
  const home = pages.find((p) => p.id === 'home');
  const projects = pages.filter((p) => isProjectPage(p) && (!isDormant(p) || shownFutureTabs.has(p.id)));
  return home ? [home, ...projects] : projects;
}

function pageTab(p: Page, active: boolean, expandable: boolean): HTMLButtonElement {
  const name = displayPageName(p);
  const home = p.id === 'home';
  const parked = isDormant(p);
  const hidden = isSemiHidden(p);
  const tab = btn('', () => openPage(pageBy(p.id)), 'tab');
  tab.dataset.page = p.id;
  tab.dataset.focus = focusKeyOf(p.id);
  tab.style.setProperty('--tab-color', p.color || PALETTE[0]!);
  tab.append(el('span', 'tab-dot'), el('span', 'tab-name', name));
  tab.title = parked ? `${name} (Deferred Project)` : name;
  tab.addEventListener('contextmenu', (e) => {
    const live = pageBy(p.id);
    if (live) pageTabMenu(live, e);
    else e.preventDefault();
  });
  tab.classList.toggle('active', active);
  if (active) tab.setAttribute('aria-current', 'page');
  if (home) {
    tab.classList.add('taskmaster');
    return tab;
  }
  tab.classList.toggle('dormant-tab', parked);
  if (vertical()) tab.dataset.project = p.id;
  if (expandable) {
    tab.setAttribute('aria-expanded', String(active));
    if (!hidden) {
      const chevron = el('span', 'tab-chevron', active ? '⌄' : '›');
      chevron.setAttribute('aria-hidden', 'true');
      tab.append(chevron);
    }
  }
  if (hidden) {
    tab.classList.add('semi-hidden');
    tab.setAttribute('aria-label', name);
    tab.title = `${name} · Right-click to unhide project`;
  }
  sortableTab(tab, 'projects', p.id, vertical());
  return tab;
}

/**
 * A project and its sub-page as the document holds them now. A kept button outlives an undo or a
 * restore, which replace every record, so it acts through ids, never through the records it was
 * drawn from.
 */
function liveSubpage(pageId: string, tabId: string): [Page, SubpageRecord] | null {
  const p = pageBy(pageId);
  const t = p?.subpages?.find((x) => x.id === tabId);
  return p && t ? [p, t] : null;
}

/** A sub-page's button, in the sidebar (`nested`) or in the bar above a project's notes. */
export function subpageButton(p: Page, t: SubpageRecord, nested: boolean): HTMLButtonElement {
  const node = btn(t.name, () => {
    const hit = liveSubpage(p.id, t.id);
    if (hit) selectSubpage(...hit);
  }, nested ? 'subpage-tab nested' : 'subpage-tab');
  node.title = t.name;
  node.dataset.focus = `subpage:${p.id}:${t.id}`;
  const on = t.id === p.activeSubpage;
  node.classList.toggle('active', on);
  node.setAttribute('aria-pressed', String(on));
  node.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    const hit = liveSubpage(p.id, t.id);
    if (hit) projectTabDialog(...hit);
  });
  sortableTab(node, `project:${p.id}`, t.id, nested);
  return node;
}

/** Between one sub-page button's entrance and the next. */
const STAGGER_MS = 35;
const SUBPAGE_ROW_PX = 44;

/** The height the sub-page group opens to, and each button's start delay (the add button last). */
export function subpageMotion(count: number): { height: number; delays: number[] } {
  return {
    height: (count + 1) * SUBPAGE_ROW_PX + 10,
    delays: Array.from({ length: count + 1 }, (_, i) => Math.min(i, 5) * STAGGER_MS),
  };
}

/** The project whose sub-pages the sidebar showed last; its group opens without motion. */
export let lastExpandedProject: string | null = null;

function subpageGroup(p: Page): HTMLElement {
  const subpages = p.subpages!;
  const group = el('div', 'subpage-group');
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', 'Project subpages');
  group.style.setProperty('--tab-color', p.color || PALETTE[0]!);
  const add = btn('+ New subpage', () => {
    const live = pageBy(p.id);
    if (live) projectTabDialog(live);
  }, 'subpage-add');
  add.title = 'Add project subpage';
  add.dataset.focus = `subpage-add:${p.id}`;
  const buttons = [...subpages.map((t) => subpageButton(p, t, true)), add];
  const motion = subpageMotion(subpages.length);
  group.style.setProperty('--subpage-height', `${motion.height}px`);
  buttons.forEach((b, i) => b.style.setProperty('--enter-delay', `${motion.delays[i]}ms`));
  if (p.id !== lastExpandedProject) group.classList.add('entering');
  group.append(...buttons);
  return group;
}

/** Everything the strip shows, so that an unchanged strip is left as it is. */
function stripSignature(pages: readonly Page[], shown: string | null, expanded: Page | undefined): string {
  return JSON.stringify([
    S.settings.layout, S.settings.subpageLayout, shown,
    pages.map((p) => [p.id, displayPageName(p), p.color, isDormant(p), isSemiHidden(p)]),
    expanded && [expanded.id, expanded.activeSubpage, expanded.subpages?.map((t) => [t.id, t.name])],
  ]);
}

/** What the strip on the page shows. */
let drawn = '';

export function renderTabs(): void {
  const layout = byId('layout');
  layout.classList.toggle('vertical', vertical());
  layout.classList.toggle('nested-layout', indented());

  const shown = shownPageId();
  const pages = tabPages(S.pages, nav.shownFutureTabs);
  const expandable = vertical() && indented();
  const activePage = shown ? pageBy(shown) : undefined;
  const expanded = expandable && isProjectPage(activePage) && pages.includes(activePage!) ? activePage : undefined;
  // Through the migration, so that a project that never had sub-pages shows its first one.
  if (expanded) ensureProjectTabs(expanded);
  const sig = stripSignature(pages, shown, expanded);
  if (sig === drawn) return;
  drawn = sig;

  const list = el('ul', 'tab-list');
  for (const p of pages) {
    const item = el('li');
    item.append(pageTab(p, p.id === shown, expandable));
    list.append(item);
    if (p === expanded) {
      const groupItem = el('li', 'subpage-item');
      groupItem.append(subpageGroup(p));
      list.append(groupItem);
    }
  }
  lastExpandedProject = expanded?.id ?? null;
  const add = btn('+', () => pageDialog(), 'tab-add');
  add.title = 'New project';
  add.setAttribute('aria-label', 'New project');
  add.dataset.focus = 'tab-add';

  const strip = byId('tabs');
  rovingGroup(strip, vertical);
  // A tab chosen from the keyboard is replaced by this rebuild; its successor keeps the focus.
  const held = document.activeElement instanceof HTMLElement && strip.contains(document.activeElement)
    ? document.activeElement : null;
  const focused = held?.dataset.focus;
  // A sub-page group closing above the tab just chosen would pull it away from under the pointer:
  // the strip scrolls so that the tab stays where it was on the screen.
  const top = held && vertical() ? held.getBoundingClientRect().top : null;
  strip.replaceChildren(list, add);
  placeStop(strip, strip.querySelector<HTMLElement>('.tab.active'));
  const successor = focused ? strip.querySelector<HTMLElement>(`[data-focus="${CSS.escape(focused)}"]`) : null;
  if (!successor) return;
  if (top !== null) strip.scrollTop += successor.getBoundingClientRect().top - top;
  successor.focus({ preventScroll: true });
}
