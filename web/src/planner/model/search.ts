// Search over tasks and pages: pure matching, no DOM. The caller passes the plain-text reading of
// a note's HTML, which needs the sanitiser and a document to parse in.
import type { Page, SubpageRecord, TagKey, Task, Workspace } from './document';
import { isProjectPage } from './document';
import { ensureProjectTabs } from './migrations';
import { displayPageName } from './names';

/** More task results than this are left out: the list stays quick to build and to read. */
export const TASK_RESULT_CAP = 200;

export type PageResult =
  | { kind: 'reference'; page: Page; tab: SubpageRecord }
  | { kind: 'subpage'; page: Page; tab: SubpageRecord }
  | { kind: 'page'; page: Page; notes: number };

export interface SearchResults {
  tasks: Task[];
  pages: PageResult[];
}

/** The query as matched: trimmed, in lower case. */
export function searchQuery(text: string): string {
  return text.trim().toLowerCase();
}

export function taskMatches(t: Task, query: string, tags: readonly TagKey[]): boolean {
  if (query && !`${t.text ?? ''} ${t.person ?? ''}`.toLowerCase().includes(query)) return false;
  const own = Array.isArray(t.tags) ? t.tags : [];
  return tags.every((key) => own.includes(key));
}

function noteText(html: unknown, plain: (html: string) => string): string {
  return typeof html === 'string' && html !== '' ? plain(html).toLowerCase() : '';
}

function tabMatches(tab: SubpageRecord, query: string, plain: (html: string) => string): boolean {
  return `${tab.name ?? ''} ${noteText(tab.html, plain)}`.toLowerCase().includes(query);
}

function searchPages(doc: Workspace, query: string, plain: (html: string) => string): PageResult[] {
  const results: PageResult[] = [];
  for (const page of doc.pages) {
    if (page.id === 'reference') {
      for (const tab of page.refTabs ?? []) {
        if (tabMatches(tab, query, plain)) results.push({ kind: 'reference', page, tab });
      }
    } else if (isProjectPage(page)) {
      ensureProjectTabs(page);
      for (const tab of page.subpages ?? []) {
        if (tabMatches(tab, query, plain)) results.push({ kind: 'subpage', page, tab });
      }
    }
    const notes = [...(Array.isArray(page.notes) ? page.notes.map((n) => n?.html) : []), page.html];
    const matching = notes.filter((html) => noteText(html, plain).includes(query)).length;
    if (matching > 0 || displayPageName(page).toLowerCase().includes(query)) {
      results.push({ kind: 'page', page, notes: matching });
    }
  }
  return results;
}

/**
 * The results for the field text `text` and the chosen tags: tasks in document order (at most
 * TASK_RESULT_CAP), then, for a query without tags, the matching pages in document order.
 */
export function search(doc: Workspace, text: string, tags: readonly TagKey[], plain: (html: string) => string): SearchResults {
  const query = searchQuery(text);
  const tasks: Task[] = [];
  for (const t of doc.tasks) {
    if (t.refMigrated || !taskMatches(t, query, tags)) continue;
    tasks.push(t);
    if (tasks.length === TASK_RESULT_CAP) break;
  }
  const pages = query !== '' && tags.length === 0 ? searchPages(doc, query, plain) : [];
  return { tasks, pages };
}
