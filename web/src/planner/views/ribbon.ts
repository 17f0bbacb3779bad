// The ribbon: menu buttons above, the tools of the selected menu below, then the tools of the page
// shown. A tool whose action does not exist yet is left out rather than drawn dead.
import { backup, restore } from '../dialogs/backup';
import { btn, byId, el } from '../ui/dom';
import { undo } from '../state/persistence';
import { quit } from '../dialogs/quit';
import { about } from '../dialogs/about';
import { showTutorial } from '../dialogs/tutorial';
import { isProjectPage, type Page } from '../model/document';
import { displayPageName } from '../model/names';
import { notebookOf, projectTab, referenceTab } from '../model/pages';
import { nav, pageBy, taskBy } from '../state/store';
import { placeStop, rovingGroup } from '../ui/roving';
import { toast } from '../ui/toast';
import { setHorizontalTabs, setVerticalTabs } from '../commands/tabs';
import { taskDialog } from '../dialogs/taskDialog';
import { tagsDialog } from '../dialogs/tagsDialog';
import { searchDialog } from '../dialogs/search';
import { settingsDialog } from '../dialogs/settings';
import { pageDialog, projectTabDialog, refTabDialog } from '../dialogs/pages';
import { reviewDialog } from '../dialogs/review';
import { reportsDialog } from '../dialogs/reports';
import { historyDialog } from '../dialogs/history';
import { attach, format, noteOnScreen, ribbonPaste, targetNote } from '../commands/notes';
import { insertLink, insertTable } from '../dialogs/notes';
import { addFutureTask } from './future';
import { openFutureTasks, openPage } from './navigation';
import { mapDialog } from '../dialogs/map';

type Menu = typeof nav.menu;

const MENU_NAMES: Readonly<Record<Menu, string>> = { home: 'Home', insert: 'Insert', view: 'View', tools: 'Tools', other: 'Other' };

/** What the workspace shows, as far as the tools care. */
export type Shown = 'scheduled' | 'home' | 'future' | 'reference' | 'project';

/**
 * One tool as drawn: what it shows, and what it does when pressed. The action looks at the
 * document as it is then, so a tool kept across draws never acts on a page from before an undo.
 */
export interface Tool {
  label: string;
  glyph: string;
  /** The view or page it leads to is the one shown. */
  current?: boolean;
  /** For a tool without a label: its name, shown as the tooltip. */
  tooltip?: string;
  /** A style class for the glyph's look ("B" in bold, "I" in italics...). */
  look?: string;
  run: () => void;
}

/** What the menus depend on besides the menu itself. */
export interface RibbonState {
  shown: Shown;
  /** Tasks are selected. */
  selection: boolean;
  /** The shown names of the Deferred Projects and Reference pages; null for a page that is missing. */
  futureName: string | null;
  referenceName: string | null;
}

/** The page the page tools act on: the shown page, or home when it no longer exists. */
function toolPage(): Page {
  return pageBy(nav.active) ?? pageBy('home')!;
}

function shownKind(): Shown {
  if (nav.active === 'scheduled') return 'scheduled';
  const p = toolPage();
  return p.id === 'home' || p.id === 'future' || p.id === 'reference' ? p.id : 'project';
}

/** The texts of the selected tasks still there, in selection order, one per line. */
function selectedTexts(): string {
  return [...nav.selected].map((id) => taskBy(id)?.text).filter((text) => text !== undefined).join('\n');
}

function copy(): void {
  if (noteOnScreen()) {
    format('copy');
    return;
  }
  if (nav.selected.size === 0) {
    toast('Select text or tasks first');
    return;
  }
  // A browser without the clipboard interface refuses as a denied write does.
  const text = selectedTexts();
  Promise.resolve().then(() => navigator.clipboard.writeText(text)).catch(() => toast('Copy unavailable'));
}

function newTask(): void {
  const p = toolPage();
  taskDialog(undefined, p.id === 'home' ? { place: 'inbox', page: 'home' } : { place: 'project', page: p.id });
}

function showFixedPage(id: 'future' | 'reference'): void {
  openPage(pageBy(id));
}

/** The formatting tools of the Home menu: glyphs only, named by their tooltips. */
const FORMAT_TOOLS: Tool[] = [
  { label: '', glyph: 'B', tooltip: 'Bold', look: 'bold', run: () => format('bold') },
  { label: '', glyph: 'I', tooltip: 'Italic', look: 'italic', run: () => format('italic') },
  { label: '', glyph: 'U', tooltip: 'Underline', look: 'underline', run: () => format('underline') },
  { label: '', glyph: '▰', tooltip: 'Highlight', run: () => format('hiliteColor', '#ffdf75') },
  { label: '', glyph: '•≡', tooltip: 'Bulleted list', run: () => format('insertUnorderedList') },
  { label: '', glyph: '1≡', tooltip: 'Numbered list', run: () => format('insertOrderedList') },
];

/** The tools of each menu in groups, in order; dividers stand between non-empty groups. */
export function menuTools(menu: Menu, state: RibbonState): Tool[][] {
  const futureView = state.shown === 'scheduled';
  if (futureView && (menu === 'home' || menu === 'insert')) return [[{ label: 'Future task', glyph: '＋', run: addFutureTask }]];
  switch (menu) {
    case 'home': {
      const tasks: Tool[] = [];
      if (state.shown !== 'reference' && state.shown !== 'future') tasks.push({ label: 'To-do', glyph: '☐', run: newTask });
      // Decided when pressed: the ribbon is not rebuilt when only the selection changes.
      tasks.push({ label: 'Tags', glyph: '◇', run: () => (nav.selected.size > 0 ? tagsDialog([...nav.selected]) : searchDialog('')) });
      return [
        [
          { label: 'Cut', glyph: '✂', run: () => format('cut') },
          { label: 'Copy', glyph: '▢', run: copy },
          { label: 'Paste', glyph: '▤', run: () => void ribbonPaste() },
          { label: 'Undo', glyph: '↶', run: undo },
        ],
        FORMAT_TOOLS,
        tasks,
      ];
    }
    case 'insert': {
      const inserts: Tool[] = state.shown === 'home' ? [{ label: 'Notes', glyph: '▤', run: () => void targetNote() }] : [];
      inserts.push(
        { label: 'Table', glyph: '▦', run: insertTable },
        { label: 'Picture', glyph: '▧', run: () => attach(true) },
        { label: 'Attachment', glyph: '↗', run: () => attach(false) },
        { label: 'Link', glyph: '∞', run: insertLink },
      );
      return [inserts];
    }
    case 'view':
      return [[
        { label: 'Horizontal tabs', glyph: '▱', run: setHorizontalTabs },
        { label: 'Vertical tabs', glyph: '▥', run: setVerticalTabs },
      ], [
        { label: 'Theme', glyph: '◐', run: settingsDialog },
      ]];
    case 'tools':
      return [[
        { label: 'Weekly Review', glyph: '✓', run: reviewDialog },
        { label: 'Reports', glyph: '▤', run: reportsDialog },
        { label: 'Completed', glyph: '☑', run: historyDialog },
        { label: 'Tutorial', glyph: '?', run: showTutorial },
      ], [
        { label: 'Export backup', glyph: '↓', run: backup },
        { label: 'Restore backup', glyph: '↑', run: restore },
        { label: 'About', glyph: 'ⓘ', run: about },
        { label: 'Exit', glyph: '×', run: quit },
      ]];
    case 'other': {
      const pages: Tool[] = [{ label: 'Future Tasks', glyph: '◷', current: futureView, run: openFutureTasks }];
      if (state.futureName !== null) {
        pages.push({ label: state.futureName, glyph: '◇', current: state.shown === 'future', run: () => showFixedPage('future') });
      }
      if (state.referenceName !== null) {
        pages.push({ label: state.referenceName, glyph: '▤', current: state.shown === 'reference', run: () => showFixedPage('reference') });
      }
      return [pages];
    }
    default:
      return [];
  }
}

/** The map maker for the notes of the page shown (the selected tab's, on tabbed pages). */
function mapMaker(): void {
  const p = toolPage();
  mapDialog(p, notebookOf(p));
}

/**
 * The tools of the page shown, after every menu's; none in the Future Tasks view. `grid`: the
 * notes shown are squared, which is where maps are drawn.
 */
export function pageTools(shown: Shown, grid = false): Tool[] {
  if (shown === 'scheduled') return [];
  const tools: Tool[] = [{ label: 'Project options', glyph: '◉', run: () => pageDialog(toolPage()) }];
  if (shown === 'reference') {
    tools.push({ label: 'Rename tab', glyph: '', run: () => {
      const p = toolPage();
      refTabDialog(p, referenceTab(p));
    } });
  } else if (shown === 'project') {
    tools.push({ label: 'Rename tab', glyph: '', run: () => {
      const p = toolPage();
      if (isProjectPage(p)) projectTabDialog(p, projectTab(p));
    } });
  }
  if (grid && shown !== 'home') tools.push({ label: 'Map maker', glyph: '', run: mapMaker });
  return tools;
}

/** A note is being edited; pressing a tool must not take the caret out of it. */
function editingNote(): boolean {
  const focused = document.activeElement;
  return focused instanceof HTMLElement && focused.isContentEditable && focused.isConnected;
}

/** A ribbon button: glyph (when given) and label; the tooltip is `tooltip`, else the label. */
export function toolButton(label: string, glyph: string, action: () => void, tooltip?: string): HTMLButtonElement {
  const node = btn('', action, 'tool');
  if (glyph && !label && tooltip) {
    // A glyph alone is a picture of what the tool does ("1≡", a numbered list), drawn by the
    // style sheet: the tool is named by its tooltip, not by the characters it is drawn with.
    const picture = el('span', 'glyph');
    picture.dataset.glyph = glyph;
    node.append(picture);
  } else if (glyph) {
    node.append(el('span', 'glyph', glyph));
  }
  if (label) node.append(el('span', 'tool-label', label));
  node.title = tooltip ?? label;
  // Redraws rebuild the tools; the key lets the focus find the same tool again.
  node.dataset.focus = `tool:${label || tooltip || glyph}`;
  if (!label) node.setAttribute('aria-label', tooltip ?? glyph);
  // The note keeps its selection for the command the tool runs on it.
  node.addEventListener('mousedown', (e) => {
    if (editingNote()) e.preventDefault();
  });
  return node;
}

function toolNode(tool: Tool): HTMLButtonElement {
  const node = toolButton(tool.label, tool.glyph, tool.run, tool.tooltip);
  if (tool.look) node.classList.add(`tool-${tool.look}`);
  if (tool.current !== undefined) {
    node.classList.toggle('current', tool.current);
    node.setAttribute('aria-pressed', String(tool.current));
  }
  return node;
}

export function divider(): HTMLElement {
  const node = el('span', 'divider');
  node.setAttribute('aria-hidden', 'true');
  return node;
}

export function selectMenu(menu: Menu): void {
  nav.menu = menu;
  renderRibbon();
}

function ribbonState(): RibbonState {
  const name = (id: string) => {
    const p = pageBy(id);
    return p ? displayPageName(p) : null;
  };
  return { shown: shownKind(), selection: nav.selected.size > 0, futureName: name('future'), referenceName: name('reference') };
}

/** What the tools row on the page shows. */
let drawn = '';

export function renderRibbon(): void {
  const state = ribbonState();
  const grid = state.shown !== 'scheduled' && notebookOf(toolPage()).rules === 'grid';
  const groups = [...menuTools(nav.menu, state), pageTools(state.shown, grid)].filter((group) => group.length > 0);
  const sig = JSON.stringify([nav.menu, groups.map((g) => g.map((t) => [t.label, t.glyph, t.tooltip, t.current]))]);
  if (sig === drawn) return;
  drawn = sig;
  for (const button of byId('ribbon').querySelectorAll<HTMLButtonElement>('[data-menu]')) {
    const on = button.dataset.menu === nav.menu;
    button.classList.toggle('active', on);
    button.setAttribute('aria-pressed', String(on));
  }
  const tools = byId('tools');
  rovingGroup(tools, () => false);
  tools.setAttribute('aria-label', `${MENU_NAMES[nav.menu]} tools`);
  const focused = document.activeElement instanceof HTMLElement && tools.contains(document.activeElement)
    ? document.activeElement.dataset.focus : undefined;
  tools.replaceChildren(...groups.flatMap((group, i) => {
    const nodes = group.map(toolNode);
    return i ? [divider(), ...nodes] : nodes;
  }));
  placeStop(tools);
  // A tool that went with the change it made leaves the focus with its menu, not the page.
  if (focused) {
    const successor = tools.querySelector<HTMLElement>(`[data-focus="${CSS.escape(focused)}"]`)
      ?? byId('ribbon').querySelector<HTMLElement>('[data-menu].active');
    successor?.focus({ preventScroll: true });
  }
}
