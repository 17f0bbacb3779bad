// A workspace with pages to show: a project with sub-pages, notes and tasks, a Reference page
// with tabs, and a Deferred Projects page with entries and parked projects.
import type { Page as Browser } from '@playwright/test';
import type { Page, Task, Workspace } from '../../web/src/planner/model/document';
import { createTask } from '../../web/src/planner/model/rules';
import { workspace } from './planner-helpers';

export const NOTES = [
  '<h2>Launch checklist</h2>',
  '<p>The relaunch goes live on <b>March 20</b>. Everything below has to be signed off by then.</p>',
  '<ul><li>Copy for the home page</li><li>New product photos</li><li>Redirects from the old shop</li></ul>',
  '<table><tbody><tr><th>Page</th><th>Owner</th></tr><tr><td>Home</td><td>Alex</td></tr><tr><td>Shop</td><td>Priya</td></tr></tbody></table>',
  '<p>Style guide: <a href="https://example.com/guide">example.com/guide</a></p>',
].join('');

/** Tasks of the sample pages, laid over the task defaults. */
const PAGE_TASKS: Partial<Task>[] = [
  { id: 'site-1', text: 'Write the home page copy', place: 'project', page: 'p-site', tags: ['1'] },
  { id: 'site-2', text: 'Choose product photos', place: 'project', page: 'p-site', deadline: '2026-03-12' },
  { id: 'site-3', text: 'Set up redirects', place: 'planned', date: '2026-03-05', category: 'major', page: 'p-site', repeat: 'weekly' },
  { id: 'site-4', text: 'Brief the photographer', place: 'project', page: 'p-site', done: true, completedAt: '2026-03-02' },
  { id: 'idea-1', text: 'Learn to sail', place: 'project', page: 'future', rating: { effort: 3, reward: 'gold' } },
  { id: 'idea-2', text: 'Rebuild the garden shed', place: 'project', page: 'future', tags: ['A'] },
  { id: 'park-1', text: 'Pick a font', place: 'project', page: 'p-book' },
];

export function pagesWorkspace(settings: Partial<Workspace['settings']> = {}): Workspace {
  const doc = workspace([], settings);
  const site = doc.pages.find((p) => p.id === 'p-site')!;
  Object.assign(site, {
    subpages: [
      { id: 'sp-plan', name: 'Plan', html: NOTES, rules: 'ruled', pageColor: '', map: null },
      { id: 'sp-notes', name: 'Meeting notes', html: '<p>Kick-off on Monday.</p>', rules: 'grid', pageColor: '#fff4d6', map: null },
    ],
    activeSubpage: 'sp-plan',
  } satisfies Partial<Page>);
  doc.pages.push(
    { id: 'p-book', name: 'Photo book', color: '#bc7250', notes: [], rules: 'none', dormant: true, rating: { effort: 2, reward: 'silver' } },
    { id: 'p-move', name: 'Move to Lisbon', color: '#2c8a91', notes: [], rules: 'none', dormant: true },
  );
  const reference = doc.pages.find((p) => p.id === 'reference')!;
  reference.refTabs = [
    { id: 'ref-general', name: 'General', html: '<p>Wi-Fi at the office: <b>korvel-guest</b></p>', rules: 'none', pageColor: '' },
    { id: 'ref-recipes', name: 'Recipes', html: '<h3>Pancakes</h3><ol><li>Flour</li><li>Milk</li><li>Eggs</li></ol>', rules: 'ruled', pageColor: '' },
  ];
  reference.activeRef = 'ref-general';
  doc.pages.find((p) => p.id === 'future')!.html = '<p>Ideas come back every quarter.</p>';
  doc.tasks.push(...PAGE_TASKS.map((p) => createTask(p.text!, p, '2026-03-01')));
  return doc;
}

/** Shows page `id` as its tab would. */
export async function showPage(page: Browser, id: string): Promise<void> {
  await page.evaluate((pageId) => window.korvelTest!.openPage(pageId), id);
}
