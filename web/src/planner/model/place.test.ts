import { expect, test } from 'vitest';
import type { Task } from './document';
import { applyPlace, createTask } from './rules';

const planned = () => createTask('t', {
  place: 'planned', date: '2026-03-04', repeat: 'weekly', category: 'minor', deadline: '2026-03-06',
}, '2026-03-01');
const waiting = () => createTask('t', { place: 'waiting', person: 'Alex', follow: '2026-03-08', followMode: 'week' }, '2026-03-01');
const inbox = () => createTask('t', { highlight: true }, '2026-03-01');

test.each([
  ['planned → inbox', planned, { place: 'inbox' }, { date: '', repeat: '', category: 'minor', deadline: '2026-03-06', page: 'home' }],
  ['planned → other day', planned, { place: 'planned', date: '2026-03-05', category: 'major' }, { date: '2026-03-05', repeat: 'weekly', category: 'major' }],
  ['waiting → planned', waiting, { place: 'planned', date: '2026-03-05' }, { person: '', follow: '', followMode: '', date: '2026-03-05' }],
  ['waiting → inbox keeps its page', () => ({ ...waiting(), page: 'p1' }), { place: 'inbox' }, { page: 'p1', person: '' }],
  ['inbox → planned', inbox, { place: 'planned', date: '2026-03-05' }, { highlight: false }],
  ['inbox → project', inbox, { place: 'project', page: 'p1' }, { highlight: false, page: 'p1', date: '' }],
  ['inbox → inbox', inbox, { place: 'inbox' }, { highlight: true }],
] as [string, () => Task, Partial<Task>, Partial<Task>][])('%s', (_, make, props, want) => {
  const t = make();
  applyPlace(t, props);
  expect(t).toMatchObject({ ...props, ...want });
});
