// The page rules: which sub-page or reference tab is selected, the notebook record a page's look
// is edited on, new sub-pages and projects, and what becomes of a project's tasks when the
// project leaves the document. Plain functions of the document, like the task rules.
import type { Color, Page, Rules, SubpageRecord, Task, Workspace } from './document';
import { isProjectPage, PALETTE, PLANNER_NOTES_ID } from './document';
import { id } from './dates';
import { ensureProjectNotes, ensureProjectTabs, ensureRef } from './migrations';

/** The selected sub-page of a project page, else its first one. */
export function projectTab(p: Page): SubpageRecord {
  ensureProjectTabs(p);
  const tabs = p.subpages!;
  return tabs.find((t) => t.id === p.activeSubpage) ?? tabs[0]!;
}

/** The selected tab of the Reference page, else its first one. */
export function referenceTab(p: Page): SubpageRecord {
  ensureRef(p);
  const tabs = p.refTabs!;
  return tabs.find((t) => t.id === p.activeRef) ?? tabs[0]!;
}

/**
 * The record whose lines and paper colour a page's options edit and whose notes its editor shows:
 * the selected reference tab, the selected sub-page of a project, else the page itself.
 */
export function notebookOf(p: Page): Page | SubpageRecord {
  if (p.id === 'reference') return referenceTab(p);
  if (isProjectPage(p)) return projectTab(p);
  if (p.id === 'future') ensureProjectNotes(p);
  return p;
}

/** A new, empty sub-page or reference tab. */
export function newNotebookTab(name: string): SubpageRecord {
  return { id: id(), name, html: '', rules: 'none', pageColor: '', map: null };
}

/** The tab colour a new project gets: the palette entry after the pages there are. */
export function nextProjectColor(doc: Workspace): Color {
  return PALETTE[doc.pages.length % PALETTE.length]!;
}

/** What the project options dialog stores. */
export interface ProjectValues {
  name: string;
  color: Color;
  rules: Rules;
  /** Empty for the default paper. */
  pageColor: string;
}

/**
 * Lays the dialog's values on page `p` (name and colour; the name only on project pages) and on
 * its notebook record (lines and paper colour), or appends a new project made of them. Returns
 * the page.
 */
export function applyProjectValues(doc: Workspace, p: Page | undefined, values: ProjectValues): Page {
  if (!p) {
    const page: Page = {
      id: id(), name: values.name, color: values.color, notes: [], rules: values.rules, pageColor: values.pageColor,
    };
    // Its lines and paper colour become its first sub-page, "Notes".
    ensureProjectTabs(page);
    doc.pages.push(page);
    return page;
  }
  if (isProjectPage(p)) p.name = values.name;
  p.color = values.color;
  const target = notebookOf(p);
  target.rules = values.rules;
  target.pageColor = values.pageColor;
  return p;
}

/**
 * The tasks of a project that leaves the document go to the home page; the unfinished ones land
 * in the Inbox without a date or a repeat, so nothing planned is left pointing at a lost page.
 */
export function releaseProjectTasks(doc: Workspace, pageId: string): Task[] {
  const moved: Task[] = [];
  for (const t of doc.tasks) {
    if (t.page !== pageId) continue;
    t.page = 'home';
    if (!t.done && !t.archived) {
      t.place = 'inbox';
      t.date = '';
      t.repeat = '';
    }
    moved.push(t);
  }
  return moved;
}

/** Removes a project page and gives its tasks to the home page (see `releaseProjectTasks`). */
export function removeProject(doc: Workspace, pageId: string): void {
  if (!isProjectPage(doc.pages.find((p) => p.id === pageId))) return;
  releaseProjectTasks(doc, pageId);
  doc.pages = doc.pages.filter((p) => p.id !== pageId);
}

/**
 * Removes sub-page `tabId` of a project, or a tab of the Reference page, unless it is the last
 * one; the first remaining one is selected when the removed one was. True when it was removed.
 */
export function removeNotebookTab(p: Page, tabId: string): boolean {
  const reference = p.id === 'reference';
  const tabs = reference ? p.refTabs : p.subpages;
  if (!tabs || tabs.length < 2 || !tabs.some((t) => t.id === tabId)) return false;
  const left = tabs.filter((t) => t.id !== tabId);
  if (reference) {
    p.refTabs = left;
    if (p.activeRef === tabId) p.activeRef = left[0]!.id;
  } else {
    p.subpages = left;
    if (p.activeSubpage === tabId) p.activeSubpage = left[0]!.id;
  }
  return true;
}

/**
 * The page notes written on the home page go to: "planner-notes", made first when missing with
 * the home page's colour and notebook look. Any other page is its own.
 */
export function notesPageFor(doc: Workspace, p: Page): Page {
  if (p.id !== 'home') return p;
  let notes = doc.pages.find((x) => x.id === PLANNER_NOTES_ID);
  if (!notes) {
    notes = { id: PLANNER_NOTES_ID, name: 'Planner Notes', color: p.color, notes: [], rules: p.rules };
    if (p.pageColor !== undefined) notes.pageColor = p.pageColor;
    doc.pages.push(notes);
  }
  return notes;
}
