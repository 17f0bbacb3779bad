// Projects, sub-pages, the Reference page and deferred projects through the screen; each test
// reads what the core stored after a reload.
import type { Page } from '@playwright/test';
import { expect, settled, test } from './fixtures';
import { dialog, fieldOf, inbox, reloadAndRead, row, startWith, storedTask, waiting, workspace } from './planner-helpers';
import { pagesWorkspace } from './pages-helpers';

const tab = (page: Page, id: string) => page.locator(`#tabs .tab[data-page="${id}"]`);
const view = (page: Page) => page.locator('#workspace .page-view');
const toast = (page: Page) => page.locator('#toast');
const undoSteps = (page: Page) => page.evaluate(() => window.korvelTest!.undoStack.length);

async function menuEntry(page: Page, name: string): Promise<void> {
  await page.locator('#context').getByRole('menuitem', { name, exact: true }).click();
}

async function otherMenu(page: Page, tool: string): Promise<void> {
  await page.getByRole('button', { name: 'Other', exact: true }).click();
  await page.locator('#tools').getByRole('button', { name: tool }).click();
}

test('a new project made from the Other menu shows with the Home menu', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  await otherMenu(page, 'Deferred Projects');
  await expect(view(page).getByRole('heading', { name: 'Deferred Projects' })).toBeVisible();
  await page.getByRole('button', { name: 'New project' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('New project');
  // An empty name keeps the dialog open.
  await dialog(page).getByRole('button', { name: 'Create' }).click();
  await expect(fieldOf(page, 'Name')).toBeFocused();
  await fieldOf(page, 'Name').fill('  Garden  ');
  await fieldOf(page, 'Page lines').selectOption('ruled');
  await fieldOf(page, 'Name').press('Enter');

  await expect(dialog(page)).toBeHidden();
  await expect(page.getByRole('button', { name: 'Home', exact: true })).toHaveAttribute('aria-pressed', 'true');
  await expect(view(page).getByRole('heading', { name: 'Garden' })).toBeVisible();
  await expect(page.locator('#tabs .tab.active')).toHaveText('Garden');
  await expect(view(page).getByRole('textbox', { name: 'Project notes' })).toHaveClass(/ruled/);

  const doc = await reloadAndRead(page, korvel);
  const garden = doc.pages.find((p) => p.name === 'Garden')!;
  expect(doc.pages.at(-1)).toBe(garden);
  // The fifth palette colour: three fixed pages and one project were there before.
  expect(garden).toMatchObject({ color: '#2c8a91', rules: 'none', notes: [] });
  expect(garden.subpages).toEqual([expect.objectContaining({ name: 'Notes', html: '', rules: 'ruled', pageColor: '' })]);
});

test('sub-pages: one offers no Delete; a second is made, selected without an undo step, and deleted', async ({ page, korvel }) => {
  const doc = workspace([{ text: 'Write copy', place: 'project', page: 'p-site' }]);
  await startWith(page, korvel, doc);
  await tab(page, 'p-site').click();
  const bar = view(page).getByRole('group', { name: 'Project subpages' });
  await expect(bar.getByRole('button', { name: 'Notes' })).toHaveAttribute('aria-pressed', 'true');
  await bar.getByRole('button', { name: 'Notes' }).click({ button: 'right' });
  await expect(page.locator('#modalTitle')).toHaveText('Rename subpage');
  await expect(dialog(page).getByRole('button', { name: 'Delete' })).toHaveCount(0);
  await page.keyboard.press('Escape');

  await bar.getByRole('button', { name: 'Add project subpage' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('New subpage');
  await fieldOf(page, 'Name').press('Enter');
  await expect(fieldOf(page, 'Name')).toBeFocused();
  await fieldOf(page, 'Name').fill('Budget');
  await fieldOf(page, 'Name').press('Enter');
  await expect(bar.getByRole('button', { name: 'Budget' })).toHaveAttribute('aria-pressed', 'true');

  await settled(page);
  const steps = await undoSteps(page);
  await bar.getByRole('button', { name: 'Notes' }).click();
  await expect(bar.getByRole('button', { name: 'Notes' })).toHaveAttribute('aria-pressed', 'true');
  expect(await undoSteps(page)).toBe(steps);
  let stored = await reloadAndRead(page, korvel);
  let site = stored.pages.find((p) => p.id === 'p-site')!;
  expect(site.subpages!.map((t) => t.name)).toEqual(['Notes', 'Budget']);
  expect(site.activeSubpage).toBe(site.subpages![0]!.id);

  await tab(page, 'p-site').click();
  await bar.getByRole('button', { name: 'Notes' }).click({ button: 'right' });
  await dialog(page).getByRole('button', { name: 'Delete' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Delete subpage?');
  await expect(dialog(page)).toContainText('Notes, attachments and maps on this subpage will be removed.');
  await dialog(page).getByRole('button', { name: 'Delete' }).click();
  await expect(toast(page)).toHaveText('Subpage deleted · Undo available');
  await expect(bar.getByRole('button', { name: 'Budget' })).toHaveAttribute('aria-pressed', 'true');
  stored = await reloadAndRead(page, korvel);
  site = stored.pages.find((p) => p.id === 'p-site')!;
  expect(site.subpages!.map((t) => t.name)).toEqual(['Budget']);
  expect(site.activeSubpage).toBe(site.subpages![0]!.id);
});

test('reference tabs: choosing one is saved without an undo step; a new one, renamed, then deleted', async ({ page, korvel }) => {
  await startWith(page, korvel, pagesWorkspace());
  await otherMenu(page, 'Reference');
  const bar = view(page).getByRole('group', { name: 'Reference tabs' });
  const notes = view(page).getByRole('textbox', { name: 'Reference notes' });
  await expect(notes).toContainText('korvel-guest');
  await settled(page);
  const steps = await undoSteps(page);
  await bar.getByRole('button', { name: 'Recipes' }).click();
  await expect(bar.getByRole('button', { name: 'Recipes' })).toHaveAttribute('aria-pressed', 'true');
  await expect(notes).toContainText('Pancakes');
  expect(await undoSteps(page)).toBe(steps);
  let stored = await reloadAndRead(page, korvel);
  expect(stored.pages.find((p) => p.id === 'reference')!.activeRef).toBe('ref-recipes');

  await otherMenu(page, 'Reference');
  await bar.getByRole('button', { name: 'Add reference tab' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('New reference tab');
  await fieldOf(page, 'Name').fill('Travel');
  await dialog(page).getByRole('button', { name: 'Create' }).click();
  await expect(bar.getByRole('button', { name: 'Travel' })).toHaveAttribute('aria-pressed', 'true');
  await bar.getByRole('button', { name: 'Travel' }).click({ button: 'right' });
  await expect(page.locator('#modalTitle')).toHaveText('Rename reference tab');
  await fieldOf(page, 'Name').fill('Trips');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await bar.getByRole('button', { name: 'General' }).click({ button: 'right' });
  await dialog(page).getByRole('button', { name: 'Delete' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Delete reference tab?');
  await dialog(page).getByRole('button', { name: 'Delete' }).click();
  await expect(bar.getByRole('button')).toHaveText(['Recipes', 'Trips', '+']);
  stored = await reloadAndRead(page, korvel);
  const reference = stored.pages.find((p) => p.id === 'reference')!;
  expect(reference.refTabs!.map((t) => t.name)).toEqual(['Recipes', 'Trips']);
  expect(reference.activeRef).toBe(reference.refTabs![1]!.id);
});

test('deleting a project moves its open tasks to the Inbox and shows the dashboard', async ({ page, korvel }) => {
  await startWith(page, korvel, pagesWorkspace());
  await tab(page, 'p-site').click();
  await page.locator('#tools').getByRole('button', { name: 'Project options' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Project options');
  await dialog(page).getByRole('button', { name: 'Delete' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Delete project?');
  await expect(dialog(page)).toContainText('Tasks move to Inbox. Notes on this project will be removed.');
  await dialog(page).getByRole('button', { name: 'Delete project' }).click();

  await expect(dialog(page)).toBeHidden();
  await expect(page.locator('.planner-grid')).toBeVisible();
  await expect(tab(page, 'p-site')).toHaveCount(0);
  await expect(row(inbox(page), 'Set up redirects')).toBeVisible();
  const doc = await reloadAndRead(page, korvel);
  expect(doc.pages.some((p) => p.id === 'p-site')).toBe(false);
  expect(storedTask(doc, 'Set up redirects')).toMatchObject({ page: 'home', place: 'inbox', date: '', repeat: '' });
  expect(storedTask(doc, 'Write the home page copy')).toMatchObject({ page: 'home', place: 'inbox' });
  expect(storedTask(doc, 'Brief the photographer')).toMatchObject({ page: 'home', place: 'project', done: true });
});

test('parking the shown project, hiding its tab, and making it active with a repeat that fell due', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { text: 'Water the plants', place: 'planned', date: '2026-03-04', category: 'minor', repeat: 'weekly', page: 'p-site' },
  ]));
  await tab(page, 'p-site').click();
  await tab(page, 'p-site').click({ button: 'right' });
  await menuEntry(page, 'Send to Deferred Projects');
  await expect(toast(page)).toHaveText('Moved to Deferred Projects');
  await expect(view(page).getByRole('heading', { name: 'Deferred Projects' })).toBeVisible();
  await expect(tab(page, 'p-site')).toHaveCount(0);
  let doc = await reloadAndRead(page, korvel);
  expect(doc.pages.find((p) => p.id === 'p-site')!.dormant).toBe(true);

  // A week later the repeat is due, but a parked project's tasks wait.
  await page.clock.setFixedTime(new Date(2026, 2, 12, 10, 0, 0));
  doc = await reloadAndRead(page, korvel);
  expect(doc.tasks.filter((t) => t.text === 'Water the plants')).toHaveLength(1);

  await otherMenu(page, 'Deferred Projects');
  const parked = view(page).locator('.parked-project', { hasText: 'Website relaunch' });
  await parked.getByRole('button', { name: '(Show tab)' }).click();
  await expect(tab(page, 'p-site')).toHaveClass(/dormant-tab/);
  await expect(row(view(page), 'Water the plants')).toBeVisible();
  await tab(page, 'p-site').click({ button: 'right' });
  await menuEntry(page, 'Hide tab');
  await expect(tab(page, 'p-site')).toHaveCount(0);
  await expect(view(page).getByRole('heading', { name: 'Deferred Projects' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Other', exact: true })).toHaveAttribute('aria-pressed', 'true');

  await parked.getByRole('button', { name: 'Project actions' }).click();
  await menuEntry(page, 'Make active');
  await expect(toast(page)).toHaveText('Project active');
  await expect(view(page).getByRole('heading', { name: 'Website relaunch' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Home', exact: true })).toHaveAttribute('aria-pressed', 'true');
  await expect(tab(page, 'p-site')).not.toHaveClass(/dormant-tab/);
  doc = await reloadAndRead(page, korvel);
  expect(doc.pages.find((p) => p.id === 'p-site')!.dormant).toBe(false);
  const waters = doc.tasks.filter((t) => t.text === 'Water the plants');
  expect(waters.map((t) => [t.date, !!t.repeatOf])).toEqual([['2026-03-04', false], ['2026-03-11', true]]);
});

test('discarding a parked project: the finished task keeps its place, the unfinished repeat goes to the Inbox', async ({ page, korvel }) => {
  const doc = workspace([
    { text: 'Print the proofs', place: 'planned', date: '2026-03-02', category: 'major', page: 'p-site', done: true, completedAt: '2026-03-02' },
    { text: 'Weekly call with the printer', place: 'planned', date: '2026-03-05', category: 'first', repeat: 'weekly', page: 'p-site' },
  ]);
  doc.pages.find((p) => p.id === 'p-site')!.dormant = true;
  await startWith(page, korvel, doc);
  await otherMenu(page, 'Deferred Projects');
  await expect(view(page).getByText('No deferred projects yet.')).toHaveCount(0);
  const parked = view(page).locator('.parked-project', { hasText: 'Website relaunch' });
  await parked.click({ button: 'right' });
  await menuEntry(page, 'Discard');
  await expect(page.locator('#modalTitle')).toHaveText('Discard deferred project?');
  await expect(dialog(page)).toContainText('Notes, attachments and maps on this project will be removed. Unfinished tasks move to Inbox.');
  await dialog(page).getByRole('button', { name: 'Discard' }).click();
  await expect(toast(page)).toHaveText('Project discarded · Undo available');
  await expect(parked).toHaveCount(0);
  await expect(view(page).getByText('No deferred projects yet.')).toBeVisible();

  const stored = await reloadAndRead(page, korvel);
  expect(stored.pages.some((p) => p.id === 'p-site')).toBe(false);
  expect(storedTask(stored, 'Print the proofs')).toMatchObject({ page: 'home', place: 'planned', date: '2026-03-02', done: true });
  expect(storedTask(stored, 'Weekly call with the printer')).toMatchObject({ page: 'home', place: 'inbox', date: '', repeat: '' });
});

test('deferred-project entries: added with a whole rating only, edited from the row, moved to the Inbox', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { text: 'Review Deferred Projects', page: 'future', system: 'future-review', highlight: true },
  ]));
  await row(inbox(page), 'Review Deferred Projects').getByRole('button', { name: 'Open Deferred Projects' }).click();
  await expect(view(page).getByRole('heading', { name: 'Deferred Projects' })).toBeVisible();
  await expect(view(page).getByText('No deferred projects yet.')).toBeVisible();

  await view(page).getByRole('button', { name: 'Add deferred project' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Add deferred project');
  await expect(fieldOf(page, 'Project')).toBeFocused();
  await fieldOf(page, 'Project').fill('Learn to sail');
  await fieldOf(page, 'Effort').selectOption('3');
  await dialog(page).getByRole('button', { name: 'Add deferred project' }).click();
  await expect(toast(page)).toHaveText('Choose both effort and reward, or leave both unrated.');
  await expect(dialog(page)).toBeVisible();
  await fieldOf(page, 'Expected reward').selectOption('gold');
  await dialog(page).getByRole('button', { name: 'Add deferred project' }).click();
  const entry = row(view(page), 'Learn to sail');
  await expect(entry.getByRole('img', { name: 'Effort 3 · Gold · High reward' })).toBeVisible();

  await entry.locator('.task-text').click();
  await expect(page.locator('#modalTitle')).toHaveText('Edit deferred project');
  await fieldOf(page, 'Project').fill('Learn to sail a dinghy');
  await fieldOf(page, 'Effort').selectOption('');
  await fieldOf(page, 'Expected reward').selectOption('');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await expect(row(view(page), 'Learn to sail a dinghy').locator('.tag.rating')).toHaveCount(0);
  let stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'Learn to sail a dinghy')).toMatchObject({ place: 'project', page: 'future', rating: null });

  await otherMenu(page, 'Deferred Projects');
  await row(view(page), 'Learn to sail a dinghy').getByRole('button', { name: 'Project actions' }).click();
  await menuEntry(page, 'Move to Inbox');
  await expect(row(inbox(page), 'Learn to sail a dinghy')).toBeVisible();
  stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'Learn to sail a dinghy')).toMatchObject({ place: 'inbox', page: 'home' });
});

test('a task moved to "Project / reference" shows on its page, and a jump there flashes its row', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { text: 'Send the brief', deps: ['w-copy'] },
    { id: 'w-copy', text: 'Final copy', place: 'waiting', person: 'Alex' },
  ]));
  await row(inbox(page), 'Send the brief').locator('.task-text').click();
  await fieldOf(page, 'Location').selectOption('project');
  await fieldOf(page, 'Project').selectOption('p-site');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await expect(row(inbox(page), 'Send the brief')).toHaveCount(0);

  await row(waiting(page), 'Final copy').getByRole('button', { name: '↗ Send the brief' }).click();
  await expect(view(page).getByRole('heading', { name: 'Website relaunch' })).toBeVisible();
  const moved = row(view(page), 'Send the brief');
  await expect(moved).toHaveClass(/flash/);
  await expect(moved).toBeFocused();
  const stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'Send the brief')).toMatchObject({ place: 'project', page: 'p-site' });
});
