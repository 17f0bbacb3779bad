import { describe, expect, test } from 'vitest';
import type { Task, Workspace } from './document';
import { defaults } from './document';
import {
  createTask, dueItems, firstFutureDay, futureTasks, isFutureTask, nextFollowDate, nextOccurrence,
  repeatTask, setTaskCompletion, waitingLabel, weekTasks,
} from './rules';

// Wednesday. With the default weekStart 0 its week runs from Sunday 2026-03-01.
const WED = '2026-03-04';

function workspace(tasks: Partial<Task>[] = [], settings: Partial<Workspace['settings']> = {}): Workspace {
  const doc = defaults(WED);
  Object.assign(doc.settings, settings);
  doc.pages.push({ id: 'parked', name: 'Parked', color: '#3976b8', notes: [], rules: 'none', dormant: true });
  doc.pages.push({ id: 'live', name: 'Live', color: '#3976b8', notes: [], rules: 'none' });
  doc.tasks = tasks.map((p) => createTask(p.text ?? 'task', p, WED));
  return doc;
}

const planned = (date: string, more: Partial<Task> = {}): Partial<Task> => ({ place: 'planned', date, ...more });

describe('createTask', () => {
  test('fills every default and trims the text', () => {
    const t = createTask('  Call the bank \n', {}, WED);
    expect(t).toMatchObject({
      text: 'Call the bank', place: 'inbox', page: 'home', category: 'first', created: WED,
      date: '', deadline: '', repeat: '', follow: '', followMode: '', person: '', completedAt: '',
      done: false, archived: false, tags: [], deps: [],
    });
    expect(t.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  test('props win over the defaults, id and text included', () => {
    const t = createTask('x', { id: 'phone-1', text: ' raw ', place: 'waiting', person: 'Alex' }, WED);
    expect(t).toMatchObject({ id: 'phone-1', text: ' raw ', place: 'waiting', person: 'Alex' });
  });

  test('list defaults are not shared between tasks', () => {
    const a = createTask('a', {}, WED);
    a.tags.push('1');
    expect(createTask('b', {}, WED).tags).toEqual([]);
  });
});

describe('future tasks', () => {
  test.each([
    // weekStart, date, extra, future?
    [0, '2026-03-08', {}, true],
    [0, '2026-03-07', {}, false],
    [1, '2026-03-08', {}, false],
    [1, '2026-03-09', {}, true],
    ['1', '2026-03-09', {}, true],
    [0, '2026-04-20', { done: true }, false],
    [0, '2026-04-20', { archived: true }, false],
    [0, '2026-04-20', { page: 'parked' }, false],
    [0, '2026-04-20', { page: 'live' }, true],
    [0, '2026-04-20', { place: 'inbox' }, false],
    [0, '', {}, false],
  ] as const)('weekStart %s, planned %s %o → %s', (weekStart, date, extra, want) => {
    const doc = workspace([planned(date, extra as Partial<Task>)], { weekStart });
    expect(isFutureTask(doc, doc.tasks[0], WED)).toBe(want);
  });

  test('the first future day is the start of next week, also on the week\'s first day', () => {
    expect(firstFutureDay(workspace(), WED)).toBe('2026-03-08');
    // The same day in a week that starts on Monday.
    expect(firstFutureDay(workspace([], { weekStart: 1 }), WED)).toBe('2026-03-09');
    expect(firstFutureDay(workspace(), '2026-03-01')).toBe('2026-03-08');
    expect(firstFutureDay(workspace([], { weekStart: 1 }), '2026-03-08')).toBe('2026-03-09');
  });

  test('are listed by date, then by text', () => {
    const doc = workspace([
      planned('2026-03-20', { text: 'beta' }), planned('2026-03-09', { text: 'zed' }),
      planned('2026-03-20', { text: 'Alpha' }), planned('2026-03-05', { text: 'this week' }),
    ]);
    expect(futureTasks(doc, WED).map((t) => t.text)).toEqual(['zed', 'Alpha', 'beta']);
  });
});

describe('recurrence', () => {
  test.each([
    ['daily', '2026-03-04', '2026-03-05'],
    ['weekly', '2026-03-04', '2026-03-11'],
    ['biweekly', '2026-03-04', '2026-03-18'],
    ['monthly', '2026-01-31', '2026-02-28'],
    ['monthly', '2026-02-28', '2026-03-28'],
    ['quarterly', '2026-03-31', '2026-04-30'],
    ['', '2026-03-04', ''],
    ['weekly', '', ''],
  ])('%s from %s → %s', (repeat, date, want) => {
    expect(nextOccurrence(createTask('t', { repeat: repeat as Task['repeat'], date }, WED))).toBe(want);
  });

  test.each([
    // repeat, date, deadline, next date, next deadline
    ['weekly', '2026-03-02', '2026-03-04', '2026-03-09', '2026-03-11'],
    ['monthly', '2026-01-15', '2026-01-31', '2026-02-15', '2026-02-28'],
    ['daily', '2026-03-07', '2026-03-08', '2026-03-08', '2026-03-09'],
    // Across the spring daylight-saving change of Europe and North America alike.
    ['biweekly', '2026-03-20', '2026-03-27', '2026-04-03', '2026-04-10'],
    ['weekly', '2026-03-02', '', '2026-03-09', ''],
  ])('%s %s with deadline %s repeats on %s with deadline %s', (repeat, date, deadline, next, nextDeadline) => {
    const t = createTask('t', { place: 'planned', repeat: repeat as Task['repeat'], date, deadline }, '2026-01-01');
    const n = repeatTask(t, next, WED);
    expect(n.date).toBe(next);
    expect(n.deadline).toBe(nextDeadline);
  });

  test('the next occurrence is an open copy outside the sequence', () => {
    const t = createTask('Report', {
      place: 'planned', date: '2026-03-02', repeat: 'weekly', category: 'major', tags: ['1', 'A'],
      deps: ['w1'], done: true, completedAt: '2026-03-03', archived: true, sequence: 's1', seqIndex: 2,
      page: 'live', highlight: true, rating: { effort: 2, reward: 'gold' },
    }, '2026-01-01');
    const n = repeatTask(t, '2026-03-09', WED);
    expect(n).toMatchObject({
      text: 'Report', place: 'planned', page: 'live', category: 'major', tags: ['1', 'A'], deps: ['w1'],
      repeat: 'weekly', highlight: true, rating: { effort: 2, reward: 'gold' },
      done: false, completedAt: '', archived: false, repeatOf: t.id, created: WED, sequence: '', seqIndex: 0,
    });
    expect(n.id).not.toBe(t.id);
    n.tags.push('2');
    expect(t.tags).toEqual(['1', 'A']);
  });
});

describe('due processing', () => {
  test('a weekly task that is never completed repeats once, and its occurrence carries on', () => {
    const doc = workspace([planned('2026-03-02', { repeat: 'weekly' })]);
    const first = doc.tasks[0];
    expect(dueItems(doc, '2026-03-08')).toBe(false);
    expect(dueItems(doc, '2026-03-09')).toBe(true);
    expect(dueItems(doc, '2026-03-09')).toBe(false);
    expect(doc.tasks.map((t) => t.date)).toEqual(['2026-03-02', '2026-03-09']);
    expect(dueItems(doc, '2026-03-16')).toBe(true);
    expect(doc.tasks.map((t) => [t.date, t.repeatOf])).toEqual([
      ['2026-03-02', undefined], ['2026-03-09', first.id], ['2026-03-16', doc.tasks[1].id],
    ]);
  });

  test('a daily task ten days behind catches up one occurrence per run', () => {
    const doc = workspace([planned('2026-02-22', { repeat: 'daily', done: true })]);
    for (let run = 1; run <= 10; run++) {
      expect(dueItems(doc, WED)).toBe(true);
      expect(doc.tasks).toHaveLength(run + 1);
    }
    expect(doc.tasks.at(-1)!.date).toBe(WED);
    expect(dueItems(doc, WED)).toBe(false);
  });

  test.each([
    ['not planned', { place: 'inbox' }],
    ['on a parked page', { page: 'parked' }],
    ['without a repeat', { repeat: '' }],
  ] as const)('a repeat %s gets no occurrence', (_, extra) => {
    const doc = workspace([planned('2026-02-22', { repeat: 'daily', ...(extra as Partial<Task>) })]);
    expect(dueItems(doc, WED)).toBe(false);
  });

  test('a waiting item follows up once per follow-up date', () => {
    const doc = workspace([{ text: 'Website materials', place: 'waiting', person: 'Alex', follow: WED, page: 'live' }]);
    const item = doc.tasks[0];
    expect(dueItems(doc, WED)).toBe(true);
    expect(dueItems(doc, WED)).toBe(false);
    expect(doc.tasks).toHaveLength(2);
    expect(doc.tasks[1]).toMatchObject({
      text: 'Follow up: Alex · Website materials', place: 'inbox', page: 'live', highlight: true,
      followOf: item.id, triggerDate: WED, created: WED,
    });

    item.follow = '2026-03-08';
    expect(dueItems(doc, '2026-03-07')).toBe(false);
    expect(dueItems(doc, '2026-03-08')).toBe(true);
    expect(doc.tasks.map((t) => t.triggerDate)).toEqual([undefined, WED, '2026-03-08']);
  });

  test.each([
    ['done', { done: true }],
    ['archived', { archived: true }],
    ['due later', { follow: '2026-03-05' }],
    ['without a date', { follow: '' }],
    ['not waiting', { place: 'inbox' }],
  ] as const)('a waiting item %s gets no follow-up', (_, extra) => {
    const doc = workspace([{ place: 'waiting', person: 'Alex', follow: WED, ...(extra as Partial<Task>) }]);
    expect(dueItems(doc, WED)).toBe(false);
  });

  test('a waiting item on a parked page follows up only once the project is active', () => {
    const doc = workspace([{ text: 'Quote', place: 'waiting', follow: '2026-03-01', page: 'parked' }]);
    expect(dueItems(doc, WED)).toBe(false);
    doc.pages.find((p) => p.id === 'parked')!.dormant = false;
    expect(dueItems(doc, WED)).toBe(true);
    expect(doc.tasks[1].text).toBe('Follow up: Quote');
  });

  test.each([
    // interval, nextFuture, review task already there, created?
    [3, WED, null, true],
    ['6', '2026-03-01', null, true],
    [3, '2026-03-05', null, false],
    [0, '2026-01-01', null, false],
    ['off', '2026-01-01', null, false],
    [3, '', null, false],
    [3, WED, { done: false }, false],
    [3, WED, { done: true }, true],
  ] as const)('review with interval %s, due %s, existing %o → %s', (interval, nextFuture, existing, want) => {
    const tasks = existing ? [{ system: 'future-review' as const, page: 'future', ...existing }] : [];
    const doc = workspace(tasks, { interval, nextFuture });
    expect(dueItems(doc, WED)).toBe(want);
    if (want) {
      expect(doc.tasks.at(-1)).toMatchObject({
        text: 'Review Deferred Projects', place: 'inbox', page: 'future', system: 'future-review', highlight: true,
      });
    }
  });
});

describe('completion', () => {
  test('a monthly task on the 31st continues on the clamped day', () => {
    const doc = workspace([planned('2026-01-31', { repeat: 'monthly' })]);
    setTaskCompletion(doc, doc.tasks[0], true, '2026-01-31');
    expect(doc.tasks[1].date).toBe('2026-02-28');
    setTaskCompletion(doc, doc.tasks[1], true, '2026-02-28');
    expect(doc.tasks[2].date).toBe('2026-03-28');
  });

  test('a daily task completed late repeats after its own date, not the completion day', () => {
    const doc = workspace([planned('2026-03-02', { repeat: 'daily' })]);
    setTaskCompletion(doc, doc.tasks[0], true, WED);
    expect(doc.tasks[0]).toMatchObject({ done: true, completedAt: WED });
    expect(doc.tasks[1]).toMatchObject({ date: '2026-03-03', repeatOf: doc.tasks[0].id, done: false });
  });

  test('completion repeats a dated task anywhere, even in a later week, but not on a parked page', () => {
    const doc = workspace([
      { repeat: 'biweekly', date: '2026-03-04', place: 'project', page: 'live' },
      planned('2026-03-04', { repeat: 'weekly', page: 'parked' }),
    ]);
    setTaskCompletion(doc, doc.tasks[0], true, WED);
    setTaskCompletion(doc, doc.tasks[1], true, WED);
    expect(doc.tasks.map((t) => t.date)).toEqual(['2026-03-04', '2026-03-04', '2026-03-18']);
  });

  test('reopening keeps the occurrence, and completing again makes no second one', () => {
    const doc = workspace([planned('2026-03-02', { repeat: 'weekly' })]);
    const t = doc.tasks[0];
    setTaskCompletion(doc, t, true, WED);
    setTaskCompletion(doc, t, false, WED);
    setTaskCompletion(doc, t, true, WED);
    expect(doc.tasks).toHaveLength(2);
  });

  test('finishing twice changes nothing the second time', () => {
    const doc = workspace([planned('2026-03-02', { repeat: 'weekly' })]);
    setTaskCompletion(doc, doc.tasks[0], true, '2026-03-03');
    const before = JSON.stringify(doc);
    setTaskCompletion(doc, doc.tasks[0], true, WED);
    expect(JSON.stringify(doc)).toBe(before);
  });

  test('reopening an archived completed task unarchives it', () => {
    const doc = workspace([{ done: true, archived: true, completedAt: '2026-02-20' }]);
    setTaskCompletion(doc, doc.tasks[0], false, WED);
    expect(doc.tasks[0]).toMatchObject({ done: false, archived: false, completedAt: '' });
  });

  test.each([
    [3, '2026-06-04'],
    [0, '2026-06-04'],
    ['12', '2027-03-04'],
    ['never', '2026-06-04'],
    [-2, '2026-04-04'],
  ] as const)('completing the review with interval %s schedules the next for %s', (interval, want) => {
    const doc = workspace([{ system: 'future-review', page: 'future' }], { interval, nextFuture: '2026-03-01' });
    setTaskCompletion(doc, doc.tasks[0], true, WED);
    expect(doc.settings.nextFuture).toBe(want);
  });
});

describe('follow-up dates', () => {
  test.each([
    // weekStart, today, mode, want
    [0, WED, 'week', '2026-03-08'],
    [0, '2026-03-01', 'week', '2026-03-08'],
    [1, '2026-03-02', 'week', '2026-03-09'],
    [1, '2026-03-01', 'week', '2026-03-02'],
    [0, '2026-03-17', 'month', '2026-04-01'],
    [0, '2026-12-31', 'month', '2027-01-01'],
    [0, WED, 'date', ''],
    [0, WED, '', ''],
  ] as const)('weekStart %s, on %s, "%s" → %s', (weekStart, today, mode, want) => {
    expect(nextFollowDate(mode, workspace([], { weekStart }), today)).toBe(want);
  });
});

test('the waiting label names the person when there is one', () => {
  expect(waitingLabel(createTask('Website materials', { person: 'Alex' }, WED))).toBe('Alex · Website materials');
  expect(waitingLabel(createTask('Website materials', {}, WED))).toBe('Website materials');
});

test('the week holds its planned tasks from every page, done ones too, but not archived or parked ones', () => {
  const doc = workspace([
    planned('2026-03-01', { text: 'sun' }), planned('2026-03-07', { text: 'sat', done: true, page: 'live' }),
    planned('2026-03-08', { text: 'next' }), planned('2026-02-28', { text: 'before' }),
    planned('2026-03-03', { text: 'archived', archived: true }), planned('2026-03-03', { text: 'parked', page: 'parked' }),
    { text: 'inbox', date: '2026-03-03' },
  ]);
  expect(weekTasks(doc, '2026-03-01').map((t) => t.text)).toEqual(['sun', 'sat']);
});
