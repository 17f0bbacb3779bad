import { describe, expect, test } from 'vitest';
import type { Task, Workspace } from './document';
import { defaults } from './document';
import { deferredReviewItems, finishDeferredReview, finishReview, nextReviewAfter, reviewSummary } from './review';
import { createTask } from './rules';

const FRI = '2026-03-06';

function workspace(tasks: Partial<Task>[], settings: Partial<Workspace['settings']> = {}): Workspace {
  const doc = defaults(FRI);
  Object.assign(doc.settings, settings);
  doc.pages.push({ id: 'parked', name: 'Parked', color: '#3976b8', notes: [], rules: 'none', dormant: true });
  doc.tasks = tasks.map((p) => createTask(p.text ?? 'task', p, '2026-02-01'));
  return doc;
}

describe('next weekly review', () => {
  test.each([
    ['on the review day itself: a week on', FRI, 5, '2026-03-13'],
    ['the day before the review day', '2026-03-05', 5, FRI],
    ['a stored numeric string', FRI, '4', '2026-03-12'],
    ['Saturday review from Friday', FRI, 6, '2026-03-07'],
    ['an unusable day counts as Friday', FRI, 'x', '2026-03-13'],
  ])('%s', (_name, today, reviewDay, next) => {
    expect(nextReviewAfter(today, reviewDay)).toBe(next);
  });
});

describe('finishReview', () => {
  const tasks: Partial<Task>[] = [
    { text: 'done this week', done: true, completedAt: '2026-03-03' },
    { text: 'done weeks ago', done: true, completedAt: '2026-02-10' },
    { text: 'repeating', done: true, completedAt: '2026-03-02', repeat: 'weekly', place: 'planned', date: '2026-03-02' },
    { text: 'done after the range', done: true, completedAt: '2026-03-07' },
    { text: 'open', place: 'planned', date: '2026-03-02' },
  ];
  const archived = (doc: Workspace) => doc.tasks.filter((t) => t.archived).map((t) => t.text);

  test('saves the report, archives earlier one-off work but no repeat, sets the next Friday', () => {
    const doc = workspace(tasks, { reviewDay: 5, weekStart: 0 });
    doc.reports.push({ id: 'old', start: '', end: '', project: 'all', created: '', rows: [] });
    const week = finishReview(doc, '2026-03-01', FRI, true, FRI);
    expect(week).toBe('2026-03-08');
    expect(archived(doc)).toEqual(['done this week', 'done weeks ago']);
    expect(doc.settings.nextReview).toBe('2026-03-13');
    expect(doc.reports.map((r) => r.id)[1]).toBe('old');
    expect(doc.reports[0]!.rows.map((r) => r.text)).toEqual(['repeating', 'done this week']);
  });

  test('without the box nothing is archived; the next week follows the week start', () => {
    const doc = workspace(tasks, { weekStart: 1 });
    expect(finishReview(doc, '2026-03-01', FRI, false, FRI)).toBe('2026-03-09');
    expect(archived(doc)).toEqual([]);
  });

  test.each([['', FRI], ['2026-03-01', ''], ['2026-03-07', FRI]])('range %j – %j changes nothing', (from, through) => {
    const doc = workspace(tasks);
    const before = JSON.stringify(doc);
    expect(finishReview(doc, from, through, true, FRI)).toBeNull();
    expect(JSON.stringify(doc)).toBe(before);
  });
});

test('reviewSummary counts open work and leaves out archived, done and parked tasks', () => {
  const doc = workspace([
    { text: 'in', place: 'inbox' },
    { text: 'in done', place: 'inbox', done: true, completedAt: '2026-03-02' },
    { text: 'in parked', place: 'inbox', page: 'parked' },
    { text: 'wait', place: 'waiting', person: 'Alex' },
    { text: 'wait archived', place: 'waiting', archived: true },
    { text: 'late', place: 'planned', date: '2026-02-20' },
    { text: 'through day', place: 'planned', date: FRI },
    { text: 'tomorrow', place: 'planned', date: '2026-03-07' },
    { text: 'next week', place: 'planned', date: '2026-03-09' },
  ]);
  const s = reviewSummary(doc, '2026-03-01', FRI, FRI);
  expect({ ...s, unfinished: s.unfinished.map((t) => t.text) }).toEqual({
    completed: 1, inbox: 1, waiting: 1, unfinished: ['late', 'through day'], future: 1,
  });
});

describe('Deferred Projects review', () => {
  test('lists open entries, then parked projects', () => {
    const doc = workspace([
      { text: 'idea', place: 'project', page: 'future' },
      { text: 'done idea', place: 'project', page: 'future', done: true },
      { text: 'review task', place: 'inbox', page: 'future', system: 'future-review' },
    ]);
    const items = deferredReviewItems(doc);
    expect(items.entries.map((t) => t.text)).toEqual(['idea']);
    expect(items.parked.map((p) => p.id)).toEqual(['parked']);
  });

  test.each([[1, '2026-04-06'], [12, '2027-03-06'], [0, '2026-06-06'], ['x', '2026-06-06'], ['6', '2026-09-06']])(
    'interval %j schedules the next review on %s and completes the review task', (interval, next) => {
      const doc = workspace([{ text: 'Review Deferred Projects', page: 'future', system: 'future-review' }], { interval });
      finishDeferredReview(doc, FRI);
      expect(doc.settings.nextFuture).toBe(next);
      expect(doc.tasks[0]).toMatchObject({ done: true, completedAt: FRI });
    });
});
