// The changes of pages: showing one, selecting a sub-page or reference tab (saved, not undoable),
// project options, projects, sub-pages and reference tabs made, renamed and deleted, and parking
// projects on the Deferred Projects page and bringing them back (each one undoable change).
//
// Pages and tabs are looked up by id inside each change: an undo while a dialog was open
// replaces every record, and the dialog's copy is then a stale one.
import { today } from '../model/dates';
import type { Page, Rating, SubpageRecord, Task } from '../model/document';
import { isDormant, isProjectPage } from '../model/document';
import {
  applyProjectValues, newNotebookTab, removeNotebookTab, removeProject, type ProjectValues,
} from '../model/pages';
import { createTask } from '../model/rules';
import { ensureProjectTabs, ensureRef } from '../model/migrations';
import { change, touch } from '../state/persistence';
import { nav, pageBy, S, taskBy } from '../state/store';
import { requestDraw } from '../ui/render';
import { toast } from '../ui/toast';
import { runDue } from './tasks';

/**
 * Shows page `p`: a parked one has its tab revealed; a project page brings the Home menu back
 * from the Other menu. Ends the selection. No document change.
 */
export function showPage(p: Page | null | undefined): void {
  if (!p) return;
  if (isDormant(p)) nav.shownFutureTabs.add(p.id);
  nav.active = p.id;
  if (nav.menu === 'other' && isProjectPage(p)) nav.menu = 'home';
  nav.selected.clear();
  requestDraw();
}

/** Selects sub-page `t` of project `p` and shows the project. Saved, not undoable. */
export function selectSubpage(p: Page, t: SubpageRecord): void {
  const page = pageBy(p.id);
  if (!page || !isProjectPage(page)) return;
  ensureProjectTabs(page);
  if (page.subpages!.some((x) => x.id === t.id) && page.activeSubpage !== t.id) {
    page.activeSubpage = t.id;
    touch();
  }
  showPage(page);
}

/** Selects tab `t` of the Reference page. Saved, not undoable. */
export function selectRefTab(p: Page, t: SubpageRecord): void {
  const page = pageBy(p.id);
  if (!page || page.id !== 'reference') return;
  ensureRef(page);
  if (page.refTabs!.some((x) => x.id === t.id) && page.activeRef !== t.id) {
    page.activeRef = t.id;
    touch();
  }
  requestDraw();
}

/**
 * Stores the project options of `p`, or makes a new project of them, and shows the page. A new
 * project, or a project page shown from the Other menu, brings the Home menu back.
 */
export function saveProject(p: Page | undefined, values: ProjectValues): void {
  // A page an undo took away while its dialog was open stays away.
  if (p && !pageBy(p.id)) return;
  change(() => {
    const page = applyProjectValues(S, p && pageBy(p.id), values);
    if (nav.menu === 'other' && isProjectPage(page)) nav.menu = 'home';
    nav.active = page.id;
  });
}

/** Deletes a project: its tasks go to the home page, the open ones to the Inbox; home shows. */
export function deleteProject(p: Page): void {
  if (!isProjectPage(pageBy(p.id))) return;
  change(() => {
    removeProject(S, p.id);
    nav.shownFutureTabs.delete(p.id);
    nav.active = 'home';
  });
}

/** A new sub-page of project `p`, selected. */
export function createSubpage(p: Page, name: string): void {
  if (!isProjectPage(pageBy(p.id))) return;
  change(() => {
    const page = pageBy(p.id)!;
    ensureProjectTabs(page);
    const tab = newNotebookTab(name);
    page.subpages!.push(tab);
    page.activeSubpage = tab.id;
  });
}

/** A new tab of the Reference page, selected. */
export function createRefTab(p: Page, name: string): void {
  if (p.id !== 'reference' || !pageBy(p.id)) return;
  change(() => {
    const page = pageBy(p.id)!;
    ensureRef(page);
    const tab = newNotebookTab(name);
    page.refTabs!.push(tab);
    page.activeRef = tab.id;
  });
}

/** Renames sub-page or reference tab `t` of page `p`. */
/** The sub-page or reference tab `t` of page `p` in the document now. */
function tabOf(p: Page, t: SubpageRecord): SubpageRecord | undefined {
  const page = pageBy(p.id);
  const tabs = page && (page.id === 'reference' ? page.refTabs : page.subpages);
  return tabs?.find((x) => x.id === t.id);
}

export function renameNotebookTab(p: Page, t: SubpageRecord, name: string): void {
  if (!tabOf(p, t)) return;
  change(() => { tabOf(p, t)!.name = name; });
}

/** Deletes sub-page or reference tab `t` of page `p`, unless it is the page's last one. */
export function deleteNotebookTab(p: Page, t: SubpageRecord): boolean {
  const page = pageBy(p.id);
  const tabs = page && (page.id === 'reference' ? page.refTabs : page.subpages);
  if (!page || !tabs || tabs.length < 2 || !tabs.some((x) => x.id === t.id)) return false;
  change(() => { removeNotebookTab(pageBy(p.id)!, t.id); });
  return true;
}

/** Parks project `p` on the Deferred Projects page, which shows when `p` was showing. */
export function parkPage(p: Page): void {
  const page = pageBy(p.id);
  if (!page || !isProjectPage(page) || isDormant(page)) return;
  change(() => {
    page.dormant = true;
    nav.shownFutureTabs.delete(page.id);
    if (nav.active === page.id) nav.active = 'future';
    nav.selected.clear();
  });
  toast('Moved to Deferred Projects');
}

/**
 * Makes parked project `p` active again and shows it. Due processing follows at once, so the
 * repeats and follow-ups held back while it was parked are made now.
 */
export function activatePage(p: Page): void {
  const page = pageBy(p.id);
  if (!page || !isDormant(page)) return;
  change(() => {
    page.dormant = false;
    nav.shownFutureTabs.delete(page.id);
    nav.active = page.id;
    nav.menu = 'home';
    nav.selected.clear();
  });
  if (runDue()) requestDraw();
  toast('Project active');
}

/**
 * Discards parked project `p`: its tasks go to the home page, the open ones to the Inbox, and the
 * Deferred Projects page shows. The dialog that asks first is dialogs/deferred.ts.
 */
export function discardParkedNow(p: Page): void {
  if (!isDormant(pageBy(p.id))) return;
  change(() => {
    removeProject(S, p.id);
    nav.shownFutureTabs.delete(p.id);
    nav.active = 'future';
    nav.selected.clear();
  });
}

/** The effort and reward of parked project `p` (null: unrated). */
export function setParkedRating(p: Page, r: Rating | null): void {
  if (!pageBy(p.id)) return;
  change(() => { pageBy(p.id)!.rating = r ? { ...r } : null; });
}

/** Stores a deferred-project entry: `t` edited, or a new entry on the Deferred Projects page. */
export function saveDeferredEntry(t: Task | undefined, text: string, rating: Rating | null): void {
  if (t && !taskBy(t.id)) return;
  change(() => {
    const current = t && taskBy(t.id);
    if (current) {
      current.text = text;
      current.rating = rating ? { ...rating } : null;
    } else {
      S.tasks.push(createTask(text, { place: 'project', page: 'future', rating: rating ? { ...rating } : null }, today()));
    }
  });
}
