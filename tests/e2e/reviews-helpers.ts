// A workspace for the reviews and reports: work finished this week and before, on two pages, a
// repeating task, unfinished planned work, deferred-project entries and a parked project.
import type { Task, Workspace } from '../../web/src/planner/model/document';
import { createTask } from '../../web/src/planner/model/rules';
import { workspace } from './planner-helpers';

const TASKS: Partial<Task>[] = [
  { id: 'news', text: 'Ship the newsletter', place: 'planned', date: '2026-03-02', page: 'p-site', done: true, completedAt: '2026-03-02', tags: ['A'] },
  { id: 'passport', text: 'Renew passport', done: true, completedAt: '2026-03-03' },
  { id: 'old', text: 'File last year\'s receipts', place: 'planned', date: '2026-02-18', done: true, completedAt: '2026-02-18' },
  { id: 'plants', text: 'Water plants', place: 'planned', date: '2026-03-02', repeat: 'weekly', done: true, completedAt: '2026-03-02' },
  { id: 'quote', text: 'Say "hi", then leave', done: true, completedAt: '2026-03-04' },
  { id: 'budget', text: 'Draft budget', place: 'planned', date: '2026-03-03', category: 'major' },
  { id: 'plumber', text: 'Call the plumber', place: 'planned', date: '2026-03-04', category: 'minor' },
  { id: 'stamps', text: 'Buy stamps' },
  { id: 'builder', text: 'Quote from builder', place: 'waiting', person: 'Sam' },
  { id: 'taxes', text: 'Quarterly taxes', place: 'planned', date: '2026-03-12' },
  { id: 'sail', text: 'Learn to sail', place: 'project', page: 'future', rating: { effort: 2, reward: 'gold' } },
  { id: 'kayak', text: 'Build a kayak', place: 'project', page: 'future' },
];

export function reviewsWorkspace(settings: Partial<Workspace['settings']> = {}): Workspace {
  const doc = workspace([], settings);
  doc.pages.push({ id: 'p-book', name: 'Photo book', color: '#bc7250', notes: [], rules: 'none', dormant: true, rating: { effort: 1, reward: 'silver' } });
  doc.tasks = TASKS.map((p) => createTask(p.text!, p, '2026-02-01'));
  return doc;
}
