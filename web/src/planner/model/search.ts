// Search over tasks and pages: pure matching, no DOM. The caller passes the plain-text reading of
// a note's HTML in lower case (`read`), which needs the sanitiser and a document to parse in and
// is worth keeping between keystrokes.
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

const lower = (t: Task): string => `${t.text ?? ''} ${t.person ?? ''}`.toLowerCase();

export function taskMatches(t: Task, query: string, tags: readonly TagKey[]): boolean {
  if (query && !lower(t).includes(query)) return false;
  const own = Array.isArray(t.tags) ? t.tags : [];
  return tags.every((key) => own.includes(key));
}

function noteText(html: unknown, read: (html: string) => string): string {
  return typeof html === 'string' && html !== '' ? read(html) : '';
}

function tabMatches(tab: SubpageRecord, query: string, read: (html: string) => string): boolean {
  // The name, a space and the text, without copying a long text into one string each keystroke.
  const name = String(tab.name ?? '').toLowerCase();
  const text = noteText(tab.html, read);
  return name.includes(query) || text.includes(query) || `${name} ${text.slice(0, query.length)}`.includes(query);
}

function searchPages(doc: Workspace, query: string, read: (html: string) => string): PageResult[] {
  const results: PageResult[] = [];
  for (const page of doc.pages) {
    if (page.id === 'reference') {
      for (const tab of page.refTabs ?? []) {
        if (tabMatches(tab, query, read)) results.push({ kind: 'reference', page, tab });
      }
    } else if (isProjectPage(page)) {
      ensureProjectTabs(page);
      for (const tab of page.subpages ?? []) {
        if (tabMatches(tab, query, read)) results.push({ kind: 'subpage', page, tab });
      }
    }
    const notes = [...(Array.isArray(page.notes) ? page.notes.map((n) => n?.html) : []), page.html];
    const matching = notes.filter((html) => noteText(html, read).includes(query)).length;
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
export function search(doc: Workspace, text: string, tags: readonly TagKey[], read: (html: string) => string): SearchResults {
  const query = searchQuery(text);
  const tasks: Task[] = [];
  const add = (t: Task, q: string): boolean => {
    if (!t.refMigrated && taskMatches(t, q, tags)) tasks.push(t);
    return tasks.length === TASK_RESULT_CAP;
  };
  if (query === '' || query.includes('\n')) {
    for (const t of doc.tasks) if (add(t, query)) break;
  } else {
    // One scan of every task's text at once: calling includes on thousands of short strings
    // costs several times more than finding the query in their joined text.
    const index = taskIndex(doc.tasks);
    for (let at = index.text.indexOf(query); at >= 0;) {
      const i = taskAt(index, at);
      if (add(doc.tasks[i]!, '')) break;
      at = index.text.indexOf(query, index.starts[i + 1]!);
    }
  }
  const pages = query !== '' && tags.length === 0 ? searchPages(doc, query, read) : [];
  return { tasks, pages };
}

/**
 * Every task's text and person in lower case, one after another, each followed by a line feed. A
 * query is one line, so a match never runs across from one task into the next.
 */
interface TaskIndex {
  tasks: Task[];
  /** What each task said when the index was made. */
  said: unknown[];
  text: string;
  /** Where each task's part begins; one more entry, the end. */
  starts: number[];
}

let kept: TaskIndex | null = null;

function taskIndex(tasks: readonly Task[]): TaskIndex {
  if (kept && kept.tasks.length === tasks.length
    && tasks.every((t, i) => kept!.tasks[i] === t && kept!.said[2 * i] === t.text && kept!.said[2 * i + 1] === t.person)) {
    return kept;
  }
  const parts = tasks.map(lower);
  const starts = [0];
  for (const part of parts) starts.push(starts.at(-1)! + part.length + 1);
  kept = { tasks: [...tasks], said: tasks.flatMap((t) => [t.text, t.person]), text: parts.join('\n') + '\n', starts };
  return kept;
}

/** The task whose part of the index holds position `at`. */
function taskAt(index: TaskIndex, at: number): number {
  let lo = 0;
  let hi = index.starts.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (index.starts[mid]! <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
