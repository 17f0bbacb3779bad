import { expect, test } from './fixtures';
import { cell, dialog, fieldOf, inbox, reloadAndRead, row, startWith, storedTask, waiting, workspace } from './planner-helpers';

test('dragging moves tasks between the Inbox, the grid and the Waiting panel', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { text: 'Follow up: Alex · Website materials', highlight: true, page: 'p-site' },
    { text: 'Stand-up notes', place: 'planned', date: '2026-03-04', category: 'first', repeat: 'daily' },
    { text: 'Draft budget', place: 'planned', date: '2026-03-03', category: 'minor' },
  ]));

  // Inbox → Thursday's Major row: dated, categorised, no longer highlighted.
  const target = cell(page, '2026-03-05', 'major');
  await row(inbox(page), 'Follow up: Alex · Website materials').dragTo(target);
  await expect(row(target, 'Follow up: Alex · Website materials')).not.toHaveClass(/highlight/);
  // The dashboard names the page of a task that is not on the home page.
  await expect(row(target, 'Follow up: Alex · Website materials')).toContainText('Website relaunch');

  // A planned repeating task → Inbox: date and repeat go.
  await row(cell(page, '2026-03-04', 'first'), 'Stand-up notes').dragTo(inbox(page).locator('.panel-body'));
  await expect(row(inbox(page), 'Stand-up notes')).toBeVisible();

  // A planned task → Waiting: the dialog asks for the person; cancelling changes nothing.
  await row(page, 'Draft budget').dragTo(waiting(page).locator('.panel-body'));
  await expect(page.locator('#modalTitle')).toHaveText('Edit task');
  await expect(fieldOf(page, 'Location')).toHaveValue('waiting');
  await expect(fieldOf(page, 'Waiting on', 'input')).toBeFocused();
  await dialog(page).getByRole('button', { name: 'Cancel' }).click();
  await expect(row(cell(page, '2026-03-03', 'minor'), 'Draft budget')).toBeVisible();
  await expect(waiting(page)).toContainText('Nothing outstanding.');
  await expect(page.locator('.dragover')).toHaveCount(0);

  const stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'Follow up: Alex · Website materials'))
    .toMatchObject({ place: 'planned', date: '2026-03-05', category: 'major', highlight: false, page: 'p-site' });
  expect(storedTask(stored, 'Stand-up notes')).toMatchObject({ place: 'inbox', date: '', repeat: '', page: 'home' });
  expect(storedTask(stored, 'Draft budget')).toMatchObject({ place: 'planned', date: '2026-03-03', category: 'minor', person: '' });
  await expect(row(cell(page, '2026-03-05', 'major'), 'Follow up: Alex · Website materials')).toBeVisible();
});

test('a cell shows its drop highlight only while a task is dragged over it', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([{ text: 'Pay rent' }]));
  const target = cell(page, '2026-03-06', 'first');
  const source = await row(inbox(page), 'Pay rent').boundingBox();
  const box = await target.boundingBox();
  await page.mouse.move(source!.x + 20, source!.y + source!.height / 2);
  await page.mouse.down();
  await page.mouse.move(box!.x + 30, box!.y + 20, { steps: 5 });
  await page.mouse.move(box!.x + 32, box!.y + 24, { steps: 2 });
  await expect(target).toHaveClass(/dragover/);
  await page.mouse.up();
  await expect(target).not.toHaveClass(/dragover/);
  await expect(row(target, 'Pay rent')).toBeVisible();

  // Moves are undoable like every change.
  await page.locator('#main').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  await expect(row(inbox(page), 'Pay rent')).toBeVisible();
  const stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'Pay rent')).toMatchObject({ place: 'inbox', date: '' });
});
