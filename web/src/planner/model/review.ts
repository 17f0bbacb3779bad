// The rules of the two reviews: the weekly review's summary and what finishing it does, and what
// finishing the Deferred Projects review does. Plain functions of the document and today's date.
import type { DateString, Page, Task, Workspace } from './document';
import { isDormant } from './document';
import { addDays, addMonths, nextWeekday, weekOf } from './dates';
import { orderTasks } from './order';
import { reportData, reportTasks } from './reports';
import { futureTasks, isDeferredEntry, REVIEW_SYSTEM, reviewMonths } from './rules';

/** The weekday `value` names (stored settings may hold numeric strings), else `fallback`. */
function weekday(value: unknown, fallback: number): number {
  const n = Number(value);
  return Number.isInteger(n) && n >= 0 && n <= 6 ? n : fallback;
}

const REVIEW_DAY = 5;

export interface ReviewSummary {
  completed: number;
  inbox: number;
  waiting: number;
  unfinished: Task[];
  future: number;
}

/** The weekly review's counts for the range `from` to `through`. */
export function reviewSummary(doc: Workspace, from: DateString, through: DateString, today: DateString): ReviewSummary {
  // One pass over the tasks, looking pages up by id (the first of an id, as everywhere else).
  const pages = new Map<string, Page>();
  for (const p of doc.pages) if (!pages.has(p.id)) pages.set(p.id, p);
  const summary: ReviewSummary = { completed: reportTasks(doc, from, through, 'all').length, inbox: 0, waiting: 0, unfinished: [], future: 0 };
  for (const t of doc.tasks) {
    // Open, not archived and not frozen on a parked project.
    if (t.done || t.archived || isDormant(pages.get(t.page))) continue;
    if (t.place === 'inbox') summary.inbox++;
    else if (t.place === 'waiting') summary.waiting++;
    else if (t.place === 'planned' && t.date && t.date <= through) summary.unfinished.push(t);
  }
  summary.future = futureTasks(doc, today).length;
  return summary;
}

/** Both dates set and in order. */
export function validRange(from: DateString, through: DateString): boolean {
  return !!from && !!through && from <= through;
}

/** The weekly review is next due on the first review day strictly after `today`. */
export function nextReviewAfter(today: DateString, reviewDay: unknown): DateString {
  return nextWeekday(addDays(today, 1), weekday(reviewDay, REVIEW_DAY));
}

/**
 * Finishes the weekly review in place: the range's report (all pages) goes to the front of the
 * saved reports; with `archive`, every done task without a repeat completed on or before
 * `through` is archived, earlier weeks included; the next review day is set. Returns the first
 * day of the week the planner goes on to, or null (and changes nothing) for an invalid range.
 */
export function finishReview(doc: Workspace, from: DateString, through: DateString, archive: boolean,
  today: DateString): DateString | null {
  if (!validRange(from, through)) return null;
  doc.reports.unshift(reportData(doc, from, through, 'all', today));
  if (archive) {
    for (const t of doc.tasks) {
      if (t.done && !t.repeat && t.completedAt <= through) t.archived = true;
    }
  }
  doc.settings.nextReview = nextReviewAfter(today, doc.settings.reviewDay);
  return addDays(weekOf(through, doc.settings.weekStart), 7);
}

/** What the Deferred Projects review walks through: open entries in task order, then parked projects. */
export function deferredReviewItems(doc: Workspace): { entries: Task[]; parked: Page[] } {
  return {
    entries: orderTasks(doc.tasks.filter((t) => isDeferredEntry(t) && !t.done && !t.archived)),
    parked: doc.pages.filter((p) => isDormant(p)),
  };
}

/** Finishes the Deferred Projects review in place: the next one is scheduled, open review tasks are done. */
export function finishDeferredReview(doc: Workspace, today: DateString): void {
  doc.settings.nextFuture = addMonths(today, reviewMonths(doc.settings.interval));
  for (const t of doc.tasks) {
    if (t.system === REVIEW_SYSTEM && !t.done) {
      t.done = true;
      t.completedAt = today;
    }
  }
}
