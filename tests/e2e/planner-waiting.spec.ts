import { expect, test } from './fixtures';
import { cell, dialog, fieldOf, inbox, reloadAndRead, row, startWith, storedTask, waiting, workspace } from './planner-helpers';

const FOLLOW_UP = 'Follow up: Alex · Website materials';

test('a waiting item due for follow-up yields one highlighted Inbox task, once', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { id: 'w-site', text: 'Website materials', place: 'waiting', person: 'Alex', follow: '2026-03-04', followMode: 'date', page: 'p-site' },
  ]));
  const followUp = row(inbox(page), FOLLOW_UP);
  await expect(followUp).toHaveCount(1);
  await expect(followUp).toHaveClass(/highlight/);
  await expect(row(waiting(page), 'Website materials').locator('.follow')).toHaveClass(/late/);
  // Its link leads back to the waiting item, in the waiting item's colour.
  await expect(followUp.getByRole('button', { name: '↗ Waiting' })).toHaveAttribute('title', 'Alex · Website materials');

  // A second start runs due processing again: still one.
  let stored = await reloadAndRead(page, korvel);
  await expect(row(inbox(page), FOLLOW_UP)).toHaveCount(1);
  expect(stored.tasks.filter((t) => t.text === FOLLOW_UP)).toHaveLength(1);
  expect(storedTask(stored, FOLLOW_UP)).toMatchObject({
    place: 'inbox', page: 'p-site', highlight: true, followOf: 'w-site', triggerDate: '2026-03-04',
  });

  // A waiting item made in the dialog with a follow-up of today is followed up on saving.
  await waiting(page).getByRole('button', { name: 'Add waiting item' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Add waiting item');
  await expect(fieldOf(page, 'Waiting on', 'input')).toBeFocused();
  await fieldOf(page, 'Waiting on', 'input').fill('Priya');
  await fieldOf(page, 'Task').fill('Signed contract');
  await fieldOf(page, 'Follow-up').selectOption('date');
  await dialog(page).getByRole('button', { name: 'Add task' }).click();
  await expect(row(inbox(page), 'Follow up: Priya · Signed contract')).toHaveCount(1);
  stored = await reloadAndRead(page, korvel);
  expect(stored.tasks.map((t) => t.text)).toEqual([
    'Website materials', FOLLOW_UP, 'Signed contract', 'Follow up: Priya · Signed contract',
  ]);
});

test('a jump to a waiting item opens its collapsed panel and flashes its row', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { id: 'w-keys', text: 'Spare keys', place: 'waiting', person: 'Kim' },
    { text: 'Move in', place: 'planned', date: '2026-03-06', category: 'first', deps: ['w-keys'] },
  ], { waitingOpen: false }));
  await expect(waiting(page).locator('.panel-body')).toHaveCount(0);
  const toggle = waiting(page).getByRole('button', { name: /^Waiting \d+$/ });
  await expect(toggle).toHaveAttribute('aria-expanded', 'false');
  await expect(waiting(page).getByRole('button', { name: 'Expand Waiting' })).toHaveText('⌄');

  await row(cell(page, '2026-03-06', 'first'), 'Move in').getByRole('button', { name: '↗ Blocked' }).click();
  const target = row(waiting(page), 'Spare keys');
  await expect(target).toHaveClass(/flash/);
  await expect(target).toBeFocused();
  await expect(toggle).toHaveAttribute('aria-expanded', 'true');
  await expect(target).not.toHaveClass(/flash/, { timeout: 5000 });

  // Completing the waiting item turns the blocked link into a ready one.
  await target.getByRole('checkbox', { name: 'Complete Spare keys' }).check();
  await expect(row(page, 'Move in').getByRole('button', { name: '↗ Ready' })).toBeVisible();

  const stored = await reloadAndRead(page, korvel);
  expect(stored.settings.waitingOpen).toBe(true);
  expect(storedTask(stored, 'Spare keys')).toMatchObject({ done: true, completedAt: '2026-03-04' });
});

test('the Waiting table sorts, swaps its columns and remembers both', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { text: 'item 10', place: 'waiting', person: 'Zoe' },
    { text: 'item 9', place: 'waiting', person: 'ann' },
    { text: 'item 1', place: 'waiting', person: 'Bob', done: true },
    { text: 'item 2', place: 'waiting', person: 'Émile', page: 'p-site' },
  ]));
  const texts = () => waiting(page).locator('.task .task-text');
  const sortBy = (label: string) => waiting(page).getByRole('columnheader').getByRole('button', { name: new RegExp(`^${label}`) });
  await expect(waiting(page).getByRole('columnheader')).toHaveText(['Waiting on ↑', 'Task', 'Projects']);
  await expect(texts()).toHaveText(['item 9', 'item 2', 'item 10', 'item 1']);

  await sortBy('Waiting on').click();
  await expect(sortBy('Waiting on')).toHaveText('Waiting on ↓');
  await expect(texts()).toHaveText(['item 10', 'item 2', 'item 9', 'item 1']);

  await sortBy('Task').click();
  await expect(sortBy('Task')).toHaveAttribute('title', 'Sort by task');
  await expect(texts()).toHaveText(['item 2', 'item 9', 'item 10', 'item 1']);

  await waiting(page).getByRole('button', { name: '⇄ Swap columns' }).click();
  await expect(waiting(page).getByRole('columnheader')).toHaveText(['Task ↑', 'Waiting on', 'Projects']);
  await expect(waiting(page).locator('.task').first().locator('.cell').first()).toContainText('item 2');

  // A collapsed Inbox stays collapsed after a reload; none of this is an undo step.
  await inbox(page).getByRole('button', { name: 'Collapse Inbox' }).click();
  await expect(inbox(page).locator('.panel-body')).toHaveCount(0);
  await page.locator('#main').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  await expect(page.locator('#toast')).toHaveText('Nothing to undo');

  const stored = await reloadAndRead(page, korvel);
  expect(stored.settings).toMatchObject({ waitingSort: 'task', waitingAsc: true, waitingFirst: 'task', inboxOpen: false });
  await expect(texts()).toHaveText(['item 2', 'item 9', 'item 10', 'item 1']);
});

test('future tasks are listed by week and reached by their links; the week shows its progress', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { id: 'w-venue', text: 'Venue offer', place: 'waiting', person: 'Lou' },
    { text: 'Book caterer', place: 'planned', date: '2026-03-17', category: 'major', deps: ['w-venue'], page: 'p-site' },
    { text: 'Send invites', place: 'planned', date: '2026-03-09', category: 'minor' },
    { text: 'Done this week', place: 'planned', date: '2026-03-02', done: true },
    { text: 'Archived this week', place: 'planned', date: '2026-03-03', done: true, archived: true },
    { text: 'Open this week', place: 'planned', date: '2026-03-04' },
  ]));
  await expect(page.locator('.progress-text')).toHaveText('1/2 done');

  await row(waiting(page), 'Venue offer').getByRole('button', { name: '↗ Book caterer' }).click();
  await expect(page.locator('.future-view h2')).toHaveText('Future Tasks');
  await expect(page.locator('.future-week')).toHaveText(['March 8–14, 2026', 'March 15–21, 2026']);
  const entries = page.locator('.future-entry');
  await expect(entries.locator('.task-text')).toHaveText(['Send invites', 'Book caterer']);
  await expect(entries.nth(1).locator('.future-date')).toHaveText('Mar 17, 2026Tuesday');
  await expect(entries.nth(1).locator('.future-detail')).toHaveText('Major Tasks · Website relaunch');
  await expect(row(page, 'Book caterer')).toHaveClass(/flash/);

  await page.getByRole('button', { name: 'Add future task' }).click();
  await expect(fieldOf(page, 'Location')).toHaveValue('future-task');
  await expect(fieldOf(page, 'Scheduled for')).toHaveValue('2026-03-08');
  await fieldOf(page, 'Task').fill('Print badges');
  await dialog(page).getByRole('button', { name: 'Add task' }).click();
  await expect(entries.locator('.task-text')).toHaveText(['Print badges', 'Send invites', 'Book caterer']);

  const stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'Print badges')).toMatchObject({ place: 'planned', date: '2026-03-08', category: 'first' });
});
