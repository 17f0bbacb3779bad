import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { Task } from '../planner/model/document';
import { tandemApply } from './apply';
import { fakePage, install, task, TODAY, type FakePage } from './testing';

let fake: FakePage;
const setUp = (tasks: Task[], receipts?: unknown) => {
  fake = install(fakePage(tasks));
  if (receipts !== undefined) fake.doc.tandemReceipts = receipts as string[];
  return fake;
};
beforeEach(() => vi.unstubAllGlobals());

const capture = (opId: string, itemId: string, title = 'From the phone', at = '2026-03-10T07:30:00Z') =>
  ({ opId, type: 'inbox.capture', itemId, title, at });
const complete = (opId: string, itemId: string, completed = true, type = 'task.complete') =>
  ({ opId, type, itemId, completed });

describe('receipts', () => {
  test('a capture creates its task once, and every id is acknowledged in order', () => {
    setUp([], ['old']);
    const acks = tandemApply([capture('op1', 'new'), { opId: 'old', type: 'inbox.capture', itemId: 'x' }, capture('op1', 'new')]);
    expect(acks).toEqual(['op1', 'old', 'op1']);
    expect(fake.doc.tasks).toMatchObject([{ id: 'new', text: 'From the phone', place: 'inbox', page: 'home', tandemCreatedAt: '2026-03-10T07:30:00Z', created: TODAY }]);
    expect(fake.doc.tandemReceipts).toEqual(['old', 'op1']);
    expect(fake.touch).toHaveBeenCalledTimes(1);
    // A second delivery of the same pull changes nothing and saves nothing.
    fake.touch.mockClear();
    expect(tandemApply([capture('op1', 'new')])).toEqual(['op1']);
    expect([fake.doc.tasks.length, fake.touch.mock.calls.length]).toEqual([1, 0]);
  });

  test('an operation in the receipts changes nothing even if its task changed since', () => {
    setUp([task('t', { place: 'planned', date: TODAY, done: false })], ['done-before']);
    expect(tandemApply([complete('done-before', 't')])).toEqual(['done-before']);
    expect(fake.doc.tasks[0]!.done).toBe(false);
    expect(fake.touch).not.toHaveBeenCalled();
  });

  test.each([
    ['no receipts yet', undefined],
    ['receipts that are not a list', 'garbage'],
  ])('%s start from an empty list', (_name, receipts) => {
    setUp([], receipts);
    tandemApply([capture('a', 'n')]);
    expect(fake.doc.tandemReceipts).toEqual(['a']);
  });

  test('entries without a text id are neither applied nor acknowledged', () => {
    setUp([]);
    expect(tandemApply([null, 'x', { type: 'inbox.capture', itemId: 'n' }, { opId: 7, type: 'inbox.capture', itemId: 'm' }])).toEqual([]);
    expect(tandemApply('not a list')).toEqual([]);
    expect(fake.doc.tasks).toEqual([]);
  });
});

describe('what an operation does', () => {
  const yesterday = '2026-03-09';
  const tomorrow = '2026-03-11';
  test.each<[string, Partial<Task>, object, boolean]>([
    ['completes a task planned today', { place: 'planned', date: TODAY }, {}, true],
    ['completes a task planned yesterday and still open', { place: 'planned', date: yesterday }, {}, true],
    ['leaves a task planned tomorrow', { place: 'planned', date: tomorrow }, {}, false],
    ['leaves an Inbox task', { place: 'inbox' }, {}, false],
    ['leaves a planned task without a date', { place: 'planned', date: '' }, {}, false],
    ['leaves an archived task', { place: 'planned', date: TODAY, archived: true }, {}, false],
    ['leaves a task on a parked page', { place: 'planned', date: TODAY, page: 'parked' }, {}, false],
    ['"waiting.complete" completes a Waiting item', { place: 'waiting' }, { type: 'waiting.complete' }, true],
    ['"waiting.complete" leaves a planned task', { place: 'planned', date: TODAY }, { type: 'waiting.complete' }, false],
    ['"task.complete" leaves a Waiting item', { place: 'waiting' }, {}, false],
    ['an unknown type does nothing', { place: 'planned', date: TODAY }, { type: 'task.delete' }, false],
    ['a completion that is not a boolean does nothing', { place: 'planned', date: TODAY }, { completed: 'yes' }, false],
  ])('%s', (_name, props, op, changed) => {
    setUp([task('t', props)]);
    const acks = tandemApply([{ ...complete('op', 't'), ...op }]);
    expect(acks).toEqual(['op']);
    expect(fake.doc.tasks[0]!.done).toBe(changed);
    expect(fake.doc.tasks[0]!.completedAt).toBe(changed ? TODAY : '');
    expect(fake.doc.tandemReceipts).toEqual(['op']);
  });

  test('"waiting.complete" false reopens a done Waiting item, but not an archived one', () => {
    setUp([
      task('open', { place: 'waiting', done: true, completedAt: '2026-03-02' }),
      task('gone', { place: 'waiting', done: true, completedAt: '2026-03-02', archived: true }),
    ]);
    tandemApply([complete('a', 'open', false, 'waiting.complete'), complete('b', 'gone', false, 'waiting.complete')]);
    expect(fake.doc.tasks.map((t) => [t.done, t.completedAt])).toEqual([[false, ''], [true, '2026-03-02']]);
  });

  test('completing a repeating task brings its next occurrence', () => {
    setUp([task('r', { place: 'planned', date: TODAY, repeat: 'daily' })]);
    tandemApply([complete('op', 'r')]);
    expect(fake.doc.tasks.map((t) => [t.date, t.done])).toEqual([[TODAY, true], ['2026-03-11', false]]);
  });

  test('a capture without a usable item id still lands, under an id of its own', () => {
    setUp([]);
    tandemApply([{ opId: 'op', type: 'inbox.capture', title: 'Milk' }]);
    expect(fake.doc.tasks).toMatchObject([{ text: 'Milk', place: 'inbox' }]);
    expect(fake.doc.tasks[0]!.id).toMatch(/^[0-9a-f-]{36}$/);
  });
});

describe('undo and the toast', () => {
  test('an edit empties undo, redraws and says so', () => {
    setUp([]);
    tandemApply([capture('op', 'n')]);
    expect([fake.undoStack.length, fake.draw.mock.calls.length, fake.toast.mock.calls]).toEqual([0, 1, [['Korvel Tandem updated']]]);
  });

  test.each([
    ['a capture of an existing id', [task('n')], [capture('op', 'n')]],
    ['a completion already in that state', [task('t', { place: 'planned', date: TODAY, done: true })], [complete('op', 't')]],
    ['an unknown type', [], [{ opId: 'op', type: 'note.edit' }]],
  ])('%s only records its receipt', (_name, tasks, ops) => {
    setUp(tasks);
    const before = JSON.stringify(fake.doc.tasks);
    tandemApply(ops);
    expect(JSON.stringify(fake.doc.tasks)).toBe(before);
    expect(fake.doc.tandemReceipts).toEqual(['op']);
    expect(fake.touch).toHaveBeenCalledTimes(1);
    expect([fake.undoStack.length, fake.draw.mock.calls.length, fake.toast.mock.calls.length]).toEqual([1, 0, 0]);
  });
});
