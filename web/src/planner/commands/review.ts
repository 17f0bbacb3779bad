// The changes of the reviews and reports: finishing either review, saving a report, the review's
// way to the Inbox and the Future Tasks view, and an entry activated from the Deferred Projects
// review. Tasks are looked up by id inside each change, as an undo may have replaced them.
import { today } from '../model/dates';
import type { DateString, Report, Task } from '../model/document';
import { finishDeferredReview, finishReview, validRange } from '../model/review';
import { applyPlace } from '../model/rules';
import { change, touch } from '../state/persistence';
import { nav, S, taskBy } from '../state/store';
import { requestDraw } from '../ui/render';

/**
 * Finishes the weekly review as one undoable change and shows the week after `through` on the
 * dashboard. False, with nothing changed, when the range is not valid.
 */
export function finishWeeklyReview(from: DateString, through: DateString, archive: boolean): boolean {
  if (!validRange(from, through)) return false;
  change(() => {
    nav.week = finishReview(S, from, through, archive, today())!;
    nav.active = 'home';
    nav.selected.clear();
  });
  return true;
}

/** Saves `report` at the front of the saved reports (undoable, no redraw); false when already saved. */
export function saveReport(report: Report): boolean {
  if (S.reports.some((r) => r.id === report.id)) return false;
  change(() => { S.reports.unshift(structuredClone(report)); }, false);
  return true;
}

/** The dashboard with the Inbox panel open; the panel state is saved, not undoable. */
export function showInbox(): void {
  nav.active = 'home';
  nav.selected.clear();
  if (!S.settings.inboxOpen) {
    S.settings.inboxOpen = true;
    touch();
  }
  requestDraw();
}

/** The Future Tasks view, reached from the Other menu. */
export function showFutureTasksView(): void {
  nav.active = 'scheduled';
  nav.menu = 'other';
  nav.selected.clear();
  requestDraw();
}

/** A deferred-project entry becomes an ordinary task in the home page's Inbox, not highlighted. */
export function activateEntry(t: Task): void {
  if (!taskBy(t.id)) return;
  change(() => {
    const current = taskBy(t.id);
    if (current) applyPlace(current, { place: 'inbox', page: 'home', highlight: false });
  });
}

export function finishFutureReview(): void {
  change(() => finishDeferredReview(S, today()));
}
