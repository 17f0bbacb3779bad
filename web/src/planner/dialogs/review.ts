// The two reviews. The weekly review reports a range, lists what is left unfinished, archives
// finished work and sets up the next week; the Deferred Projects review walks through deferred
// entries and parked projects.
import type { Page, Task } from '../model/document';
import { today, weekOf } from '../model/dates';
import { displayPageName } from '../model/names';
import { reportData } from '../model/reports';
import { deferredReviewItems, reviewSummary } from '../model/review';
import { activateEntry, finishFutureReview, finishWeeklyReview, showInbox } from '../commands/review';
import { deleteTaskById } from '../commands/tasks';
import { activatePage } from '../commands/pages';
import { pageBy, S, taskBy } from '../state/store';
import { btn, el, setText } from '../ui/dom';
import { toast } from '../ui/toast';
import { checkLine, closeModal, field, input, openModal } from './modal';
import { move } from './move';
import { schedule } from './schedule';
import { showReport, viewFutureTasks } from './reports';
import { ratingNode } from './ratings';
import { discardParked } from './deferred';

let rowIds = 0;

/** Unfinished rows drawn with the weekly review itself; more follow a frame later. */
const FIRST_ROWS = 20;

/** A row of the review: what it is about, described to its buttons, then the buttons. */
function reviewRow(badge: HTMLElement | null, text: string, buttons: HTMLButtonElement[]): HTMLElement {
  const row = el('li', 'review-row');
  const label = el('span', 'review-text', text);
  label.id = `reviewRow${++rowIds}`;
  for (const b of buttons) b.setAttribute('aria-describedby', label.id);
  const tools = el('span', 'review-tools');
  tools.append(...buttons);
  if (badge) row.append(badge);
  row.append(label, tools);
  return row;
}

/** A count with its label; `set` writes a new value in place. */
function count(label: string): { node: HTMLElement; set: (n: number) => void } {
  const node = el('div', 'review-count');
  const value = el('strong');
  node.append(value, el('span', undefined, label));
  return { node, set: (n) => setText(value, String(n)) };
}

export function reviewDialog(): void {
  openModal('Weekly Review', (body) => {
    const now = today();
    const grid = el('div', 'fields');
    body.append(grid);
    const from = field(grid, 'From', input(weekOf(now, S.settings.weekStart), 'date'));
    const through = field(grid, 'Through', input(now, 'date'));

    // Made once and written in place, so a control keeps the focus while the counts change.
    const counts = [count('Completed'), count('Inbox'), count('Waiting'), count('Unfinished')];
    const countRow = el('div', 'review-counts');
    countRow.append(...counts.map((c) => c.node));
    const future = btn('', viewFutureTasks, 'outline');
    const links = el('div', 'review-links');
    links.append(
      btn('View accomplishments', () => showReport(reportData(S, from.value, through.value, 'all', today())), 'outline'),
      future,
    );
    const summary = el('div', 'review-summary');
    summary.append(countRow, links);
    const unfinished = el('section', 'review-unfinished');
    body.append(summary, unfinished);

    const refresh = () => {
      const s = reviewSummary(S, from.value, through.value, today());
      [s.completed, s.inbox, s.waiting, s.unfinished.length].forEach((n, i) => counts[i]!.set(n));
      setText(future, `View Future Tasks (${s.future})`);
      unfinishedRows(s.unfinished);
    };

    const unfinishedRows = (tasks: Task[]) => {
      if (!tasks.length) {
        unfinished.replaceChildren();
        return;
      }
      const list = el('ul', 'review-list');
      const row = (t: Task) => reviewRow(null, t.text, [
        btn('Reschedule', () => {
          const current = taskBy(t.id);
          if (current) schedule(current);
        }, 'outline'),
        btn('Inbox', (e) => {
          const at = [...unfinished.querySelectorAll('.review-row')].findIndex((r) => r.contains(e.currentTarget as Node));
          const current = taskBy(t.id);
          if (current) move(current, { place: 'inbox' });
          refresh();
          // The row went with its button: the focus goes to the row now in its place, else to "Through".
          const rows = unfinished.querySelectorAll('.review-row');
          const next = rows[Math.min(at, rows.length - 1)]?.querySelector<HTMLElement>('button:last-child');
          (next ?? through).focus();
        }, 'outline'),
      ]);
      // The list scrolls after six or so rows: on opening, the first screenful is drawn with the
      // dialog and the rest as soon as that frame is out, so a long list does not hold up the
      // opening. Later lists are whole at once, as the focus moves to a row in them.
      const now = opening ? FIRST_ROWS : tasks.length;
      list.append(...tasks.slice(0, now).map(row));
      if (tasks.length > now) requestAnimationFrame(() => setTimeout(() => list.append(...tasks.slice(now).map(row))));
      unfinished.replaceChildren(el('h3', 'dialog-heading', 'Unfinished tasks'), list);
    };

    from.addEventListener('input', refresh);
    through.addEventListener('input', refresh);
    let opening = true;
    refresh();
    opening = false;

    const archive = checkLine(body, 'Archive completed non-recurring tasks', true);
    const row = el('div', 'modal-actions');
    row.append(
      btn('Review Inbox', () => {
        closeModal();
        showInbox();
      }, 'outline'),
      btn('Finish review', () => {
        if (!finishWeeklyReview(from.value, through.value, archive.checked)) {
          toast('Choose a valid date range');
          return;
        }
        closeModal();
        toast('Report saved · next week ready');
      }, 'primary'),
    );
    body.append(row);
  }, true);
}

export function futureReview(): void {
  openModal('Deferred Projects review', (body) => {
    const { entries, parked } = deferredReviewItems(S);
    const list = el('ul', 'review-list');
    const empty = el('p', 'empty', 'No deferred projects to review.');
    body.append(list, empty);

    // A row leaves the dialog; the focus moves to the next row's first button, else the dialog's own.
    const drop = (row: HTMLElement) => {
      const next = (row.nextElementSibling ?? row.previousElementSibling)?.querySelector('button');
      row.remove();
      const left = list.childElementCount > 0;
      empty.hidden = left;
      if (next) next.focus();
      else if (!body.contains(document.activeElement)) finish.focus();
    };

    const entryRow = (t: Task): HTMLElement => {
      const row = reviewRow(ratingNode(t.rating), t.text, [
        btn('Keep', () => drop(row), 'outline'),
        btn('Activate', () => {
          activateEntry(t);
          drop(row);
        }, 'outline'),
        btn('Discard', () => {
          deleteTaskById(t.id);
          drop(row);
        }, 'danger'),
      ]);
      return row;
    };
    const parkedRow = (p: Page): HTMLElement => {
      const row = reviewRow(ratingNode(p.rating), displayPageName(p), [
        btn('Keep', () => drop(row), 'outline'),
        btn('Activate', () => {
          const current = pageBy(p.id);
          if (current) activatePage(current);
          drop(row);
        }, 'outline'),
        btn('Discard', () => {
          const current = pageBy(p.id);
          if (current) discardParked(current);
        }, 'danger'),
      ]);
      return row;
    };
    list.append(...entries.map(entryRow), ...parked.map(parkedRow));
    list.hidden = false;
    empty.hidden = list.childElementCount > 0;

    const row = el('div', 'modal-actions');
    const finish = btn('Finish review', () => {
      finishFutureReview();
      closeModal();
      toast('Deferred Projects reviewed');
    }, 'primary');
    row.append(btn('Cancel', closeModal, 'outline'), finish);
    body.append(row);
  });
}
