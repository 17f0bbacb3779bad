// The page view of every page but the dashboard: project pages, the Deferred Projects page and
// the Reference page. A heading, the page's task list with its action row, and the notes area
// with its bars and its editor (views/notes.ts).
//
// The view is kept across draws while the same page shows, and each part is updated in place, as
// the dashboard is: rows come from taskNode (or futureProjectNode), which hand back the same row
// while it shows the same, so a change redraws what it changed and the focus stays where it was.
import type { Page, Task } from '../model/document';
import { isProjectPage } from '../model/document';
import { long, today } from '../model/dates';
import { ensureProjectNotes } from '../model/migrations';
import { orderTasks } from '../model/order';
import { projectTab, referenceTab } from '../model/pages';
import { isFutureTask } from '../model/rules';
import { inkFor } from '../model/colors';
import { btn, el, keep, syncChildren, type Kept } from '../ui/dom';
import { focusKey } from '../ui/focus';
import { selectRefTab } from '../commands/pages';
import { S } from '../state/store';
import { futureProjectDialog } from '../dialogs/deferred';
import { futureReview } from '../dialogs/review';
import { projectTabDialog, refTabDialog } from '../dialogs/pages';
import { taskDialog } from '../dialogs/taskDialog';
import { beginEntryRows, futureProjectNode, parkedProjectNode } from './deferredRows';
import { dropTarget } from './drag';
import { sortableTab, subpageButton } from './tabs';
import { taskNode } from './taskRow';
import { freeformEditor } from './notes';

/** The tasks a page lists: its own, neither archived nor future tasks; entries only on Deferred Projects. */
function pageTasks(p: Page, now = today()): Task[] {
  return orderTasks(S.tasks.filter((t) => t.page === p.id && !t.archived && !isFutureTask(S, t, now)
    && (p.id !== 'future' || t.place === 'project')));
}

/** The line under the Deferred Projects heading. */
function reviewLine(): string {
  return Number(S.settings.interval) > 0 ? `Next review: ${long(S.settings.nextFuture)}` : 'Periodic review off';
}

// --- The notes area ------------------------------------------------------------------------

/** A reference tab's button in the bar above its notes. */
function barButton(name: string, active: boolean, key: string, select: () => void, rename: () => void): HTMLButtonElement {
  const node = btn(name, select, active ? 'notebook-tab active' : 'notebook-tab');
  node.title = name;
  node.setAttribute('aria-pressed', String(active));
  node.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    rename();
  });
  return focusKey(node, key);
}

function addButton(tooltip: string, key: string, action: () => void): HTMLButtonElement {
  const node = btn('+', action, 'notebook-add icon-button');
  node.title = tooltip;
  node.setAttribute('aria-label', tooltip);
  return focusKey(node, key);
}

function bar(label: string, buttons: HTMLElement[]): HTMLElement {
  const node = el('div', 'notebook-bar');
  node.setAttribute('role', 'group');
  node.setAttribute('aria-label', label);
  node.append(...buttons);
  return node;
}

/** The sub-page bar of a project in the horizontal sub-page layout. */
function subpageBar(p: Page): HTMLElement {
  projectTab(p);
  return bar('Project subpages', [
    ...p.subpages!.map((t) => {
      const node = subpageButton(p, t, false);
      node.classList.add('notebook-tab');
      return node;
    }),
    addButton('Add project subpage', `subpage-add:${p.id}`, () => projectTabDialog(p)),
  ]);
}

/** The Reference page's tabs and the notes of the selected one. */
function referenceArea(p: Page): HTMLElement[] {
  const selected = referenceTab(p);
  const tabs = bar('Reference tabs', [
    ...p.refTabs!.map((t) => {
      const node = barButton(t.name, t.id === selected.id, `reftab:${t.id}`, () => selectRefTab(p, t), () => refTabDialog(p, t));
      sortableTab(node, 'reference', t.id, false);
      return node;
    }),
    addButton('Add reference tab', 'reftab-add', () => refTabDialog(p)),
  ]);
  return [tabs, ...freeformEditor(p, selected, 'Reference notes')];
}

/** The notes area of a project or the Deferred Projects page. */
function notesArea(p: Page): HTMLElement[] {
  if (p.id === 'future') {
    ensureProjectNotes(p);
    return [el('h3', 'notes-title', 'Notes'), ...freeformEditor(p, p, 'Project notes')];
  }
  const selected = projectTab(p);
  const top = S.settings.subpageLayout === 'indented' ? el('h3', 'notes-title', selected.name) : subpageBar(p);
  return [top, ...freeformEditor(p, selected, 'Project notes')];
}

// --- The view ------------------------------------------------------------------------------

/** The parts of the view kept across draws while the same page shows. */
interface ViewParts {
  pageId: string;
  node: HTMLElement;
  head: Kept<HTMLElement>;
  actions: Kept<HTMLElement>;
  list: HTMLElement;
  notes: HTMLElement;
}

let parts: ViewParts | null = null;

function makeParts(p: Page): ViewParts {
  const node = el('div', 'page-view');
  const list = el('div', 'page-tasks');
  list.dataset.taskList = `page:${p.id}`;
  list.dataset.taskListAdd = `add:page:${p.id}`;
  // A task dropped here becomes one of this page's listed tasks (an entry on Deferred Projects).
  dropTarget(list, { place: 'project', page: p.id });
  return { pageId: p.id, node, head: {}, actions: {}, list, notes: el('div', 'notes-area') };
}

function heading(p: Page): HTMLElement {
  const head = el('div', 'page-head');
  head.append(el('h2', 'view-title', p.name));
  if (p.id === 'future') head.append(el('p', 'review-line', reviewLine()));
  return head;
}

function actionRow(p: Page, empty: boolean): HTMLElement {
  const row = el('div', 'action-row');
  const future = p.id === 'future';
  const add = future
    ? btn('Add deferred project', () => futureProjectDialog(), 'primary')
    : btn('Task', () => taskDialog(undefined, { place: 'project', page: p.id }), 'primary');
  row.append(focusKey(add, `add:page:${p.id}`));
  if (empty) row.append(el('span', 'empty', future ? 'No deferred projects yet.' : 'No tasks yet.'));
  if (future) row.append(focusKey(btn('Review now', futureReview, 'outline review-now'), 'review-now'));
  return row;
}

/** The selected bar button wears the paper of the notes under it. */
function paperOf(notes: HTMLElement, color: string | undefined): void {
  const ink = color ? inkFor(color) : null;
  if (color && ink) {
    notes.style.setProperty('--page-paper', color);
    notes.style.setProperty('--page-paper-ink', ink.ink);
  } else {
    notes.style.removeProperty('--page-paper');
    notes.style.removeProperty('--page-paper-ink');
  }
}

/** Fills `root` with the view of page `p` (any page but home). */
export function pageView(root: HTMLElement, p: Page): void {
  if (!parts || parts.pageId !== p.id) parts = makeParts(p);
  const v = parts;
  const kind = p.id === 'future' ? 'future' : p.id === 'reference' ? 'reference' : 'project';
  v.node.dataset.kind = kind;
  v.node.style.setProperty('--tab-color', p.color);
  const head = keep(v.head, JSON.stringify([p.name, p.id === 'future' && reviewLine()]), () => heading(p));

  if (kind === 'reference') {
    syncChildren(v.notes, referenceArea(p));
    paperOf(v.notes, referenceTab(p).pageColor);
    syncChildren(v.node, [head, v.notes]);
  } else {
    const tasks = pageTasks(p);
    const parked = kind === 'future' ? S.pages.filter((x) => isProjectPage(x) && x.dormant === true) : [];
    const empty = tasks.length === 0 && parked.length === 0;
    const actions = keep(v.actions, `${p.id}|${empty}`, () => actionRow(p, empty));
    if (kind === 'future') beginEntryRows();
    const rows = tasks.map((t) => (kind === 'future' ? futureProjectNode(t) : taskNode(t)));
    syncChildren(v.list, [...rows, ...parked.map(parkedProjectNode)]);
    v.list.classList.toggle('empty-list', empty);
    syncChildren(v.notes, notesArea(p));
    paperOf(v.notes, p.id === 'future' ? p.pageColor : projectTab(p).pageColor);
    syncChildren(v.node, [head, actions, v.list, v.notes]);
  }
  if (root.firstChild !== v.node || root.childNodes.length !== 1) syncChildren(root, [v.node]);
}
