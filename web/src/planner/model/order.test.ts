import { describe, expect, test } from 'vitest';
import type { Task } from './document';
import { orderTasks, sortWaiting } from './order';

const task = (text: string, more: Partial<Task> = {}) => ({ text, done: false, person: '', page: 'home', ...more }) as Task;

describe('orderTasks', () => {
  test('sequence members by position in the places they hold, others open before done', () => {
    const list = [
      task('done a', { done: true }), task('s2', { sequence: 's', seqIndex: 2 }), task('open a'),
      task('s1', { sequence: 's', seqIndex: 1 }), task('done b', { done: true }), task('open b'),
    ];
    expect(orderTasks(list).map((t) => t.text)).toEqual(['s1', 'open a', 's2', 'open b', 'done a', 'done b']);
  });

  test('a done member still sorts by its position within its sequence', () => {
    const list = [task('s2', { sequence: 's', seqIndex: 2 }), task('s1', { sequence: 's', seqIndex: 1, done: true })];
    expect(orderTasks(list).map((t) => t.text)).toEqual(['s1', 's2']);
  });

  test('a missing position counts as 0; an empty sequence is no sequence', () => {
    const list = [task('b', { sequence: 's', seqIndex: 1 }), task('a', { sequence: 's' }),
      task('done', { sequence: '', done: true }), task('open', { sequence: '' })];
    expect(orderTasks(list).map((t) => t.text)).toEqual(['a', 'b', 'open', 'done']);
  });
});

describe('sortWaiting', () => {
  const pages: Record<string, string> = { home: 'Zevadudere', p1: 'Alpha', p2: 'beta' };
  const items = () => [
    task('item 10', { person: 'Émile', page: 'p2' }),
    task('item 9', { person: 'alex', page: 'p1' }),
    task('item 2', { person: 'Bea', page: 'home', done: true }),
    task('Item 1', { person: '', page: 'p1' }),
  ];

  test.each([
    ['task', true, ['Item 1', 'item 9', 'item 10', 'item 2']],
    ['task', false, ['item 10', 'item 9', 'Item 1', 'item 2']],
    ['person', true, ['Item 1', 'item 9', 'item 10', 'item 2']],
    ['person', false, ['item 10', 'item 9', 'Item 1', 'item 2']],
    ['page', true, ['Item 1', 'item 9', 'item 10', 'item 2']],
    ['page', false, ['item 10', 'Item 1', 'item 9', 'item 2']],
  ] as const)('by %s, ascending %s', (waitingSort, waitingAsc, want) => {
    const sorted = sortWaiting(items(), { waitingSort, waitingAsc }, (id) => pages[id]!);
    expect(sorted.map((t) => t.text)).toEqual(want);
  });
});
