import { describe, expect, test } from 'vitest';
import type { Task } from '../planner/model/document';
import { tandemSnapshot, tandemTitle } from './snapshot';
import { fakePage, task, TODAY } from './testing';

const snap = (tasks: Task[]) => {
  const { page, doc } = fakePage(tasks);
  return tandemSnapshot(doc, TODAY, page.parkedTask, page.waitingLabel);
};
const planned = (id: string, props: Partial<Task> = {}) => task(id, { place: 'planned', date: TODAY, category: 'major', ...props });

describe('what takes part', () => {
  test.each<[string, Task]>([
    ['an archived task', planned('a', { archived: true })],
    ['a task on a parked project page', planned('p', { page: 'parked' })],
    ['a task on the Reference page', task('r', { page: 'reference' })],
    ['a task whose text is only spaces', planned('s', { text: '   ' })],
    ['an id of 201 characters', planned('x'.repeat(201))],
    ['an empty id', task('')],
    ['a task planned for tomorrow', planned('t', { date: '2026-03-11' })],
    ['a planned task of no day row', planned('c', { category: 'other' as Task['category'] })],
    ['a project task', task('j', { place: 'project' })],
    ['a done Inbox task', task('d', { done: true })],
  ])('%s is not sent', (_name, t) => {
    expect(snap([t])).toEqual({ tasks: [], waiting: [], inbox: [] });
  });

  test('an id of 200 characters is sent', () => {
    expect(snap([task('x'.repeat(200))]).inbox).toHaveLength(1);
  });
});

test('each list in document order, with exactly its members', () => {
  const out = snap([
    planned('m', { text: '  Major  ', done: true }),
    task('i', { text: 'Inbox', tandemCreatedAt: '2026-03-09T08:00:00Z' }),
    planned('f', { category: 'first' }),
    task('w', { place: 'waiting', text: 'Reply', person: 'Ann', done: true }),
    planned('n', { category: 'minor' }),
    task('v', { place: 'waiting', text: 'Call back' }),
  ]);
  expect(JSON.stringify(out)).toBe(JSON.stringify({
    tasks: [
      { id: 'm', title: 'Major', group: 'major', date: TODAY, completed: true },
      { id: 'f', title: 'task f', group: 'first30', date: TODAY, completed: false },
      { id: 'n', title: 'task n', group: 'minor', date: TODAY, completed: false },
    ],
    waiting: [
      { id: 'w', title: 'Ann · Reply', completed: true },
      { id: 'v', title: 'Call back', completed: false },
    ],
    inbox: [{ id: 'i', title: 'Inbox', createdAt: '2026-03-09T08:00:00Z' }],
  }));
});

test.each([
  ['the phone capture time first', { tandemCreatedAt: 'phone', created: '2026-03-01' }, 'phone'],
  ['then the creation day', { created: '2026-03-01' }, '2026-03-01'],
  ['then today', { created: '' }, TODAY],
])('an Inbox entry is dated by %s', (_name, props, createdAt) => {
  expect(snap([task('i', props)]).inbox[0]!.createdAt).toBe(createdAt);
});

test('a waiting title is cut to 2000 with the person, as a whole', () => {
  const out = snap([task('w', { place: 'waiting', person: 'Ann', text: 'x'.repeat(2500) })]);
  expect(out.waiting[0]!.title).toBe(`Ann · ${'x'.repeat(1994)}`);
});

test.each([
  ['short text, trimmed', '  a b  ', 'a b'],
  ['not a string', 42, '42'],
  ['nothing', undefined, ''],
  ['cut to 2000 units', 'y'.repeat(2001), 'y'.repeat(2000)],
  ['never half a character at the cut', `${'y'.repeat(1999)}😀`, 'y'.repeat(1999)],
])('title: %s', (_name, text, title) => {
  expect(tandemTitle(text)).toBe(title);
});
