import { expect, test } from './fixtures';
import { dialog, inbox, reloadAndRead, row, startWith, workspace } from './planner-helpers';

test('quick capture adds trimmed text to the Inbox and ignores blank text', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  await expect(inbox(page)).toContainText('Nothing in your inbox.');

  await page.getByRole('button', { name: '＋ Capture' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Quick Capture');
  const text = dialog(page).getByPlaceholder('What’s on your mind?');
  await expect(text).toBeFocused();
  await text.fill('   ');
  await text.press('Enter');
  await expect(dialog(page)).toBeVisible();
  await dialog(page).getByRole('button', { name: 'Add to Inbox' }).click();
  await expect(dialog(page)).toBeVisible();

  await text.fill('  Buy milk  ');
  await text.press('Enter');
  await expect(dialog(page)).toBeHidden();
  await expect(page.locator('#toast')).toHaveText('Added to Inbox');
  await expect(row(inbox(page), 'Buy milk')).toHaveCount(1);

  // Ctrl+Alt+T from anywhere; Shift+Enter keeps writing on a new line.
  await page.locator('#main').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+Alt+t');
  await expect(page.locator('#modalTitle')).toHaveText('Quick Capture');
  await text.pressSequentially('Two');
  await text.press('Shift+Enter');
  await text.pressSequentially('lines');
  await expect(dialog(page)).toBeVisible();
  await text.press('Enter');
  await expect(inbox(page).locator('.task')).toHaveCount(2);

  const stored = await reloadAndRead(page, korvel);
  expect(stored.tasks.map((t) => [t.text, t.place, t.page, t.created])).toEqual([
    ['Buy milk', 'inbox', 'home', '2026-03-04'],
    ['Two\nlines', 'inbox', 'home', '2026-03-04'],
  ]);
  await expect(inbox(page).locator('.task')).toHaveCount(2);
});

test('an Inbox row completes, reopens from its menu, and undo takes the change back', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([{ text: 'Water plants' }]));
  const r = row(inbox(page), 'Water plants');
  await r.getByRole('checkbox', { name: 'Complete Water plants' }).check();
  await expect(r).toHaveClass(/done/);
  await expect(inbox(page).locator('.panel-count')).toHaveText('0');
  // Focus stays on the box through the redraw, so the keyboard can go on from there.
  await expect(r.getByRole('checkbox')).toBeFocused();

  await r.getByRole('button', { name: 'Task actions' }).click();
  await page.locator('#context').getByRole('menuitem', { name: 'Reopen' }).click();
  await expect(r).not.toHaveClass(/done/);
  await page.locator('#main').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  await expect(r).toHaveClass(/done/);

  const stored = await reloadAndRead(page, korvel);
  expect(stored.tasks[0]).toMatchObject({ done: true, completedAt: '2026-03-04' });
});

test('a long Inbox keeps its scroll position and focus when a row changes', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace(Array.from({ length: 30 }, (_, i) => ({ text: `Errand ${i + 1}` }))));
  const body = inbox(page).locator('.panel-body');
  await row(inbox(page), 'Errand 30').scrollIntoViewIfNeeded();
  const before = await body.evaluate((n) => n.scrollTop);
  expect(before).toBeGreaterThan(0);
  await row(inbox(page), 'Errand 29').getByRole('checkbox').focus();
  await page.keyboard.press('Space');
  await expect(row(inbox(page), 'Errand 29')).toHaveClass(/done/);
  // Done tasks sort last, so the row moved; the focus went with it and the panel stayed put.
  await expect(row(inbox(page), 'Errand 29').getByRole('checkbox')).toBeFocused();
  expect(await body.evaluate((n) => n.scrollTop)).toBeGreaterThan(0);

  const stored = await reloadAndRead(page, korvel);
  expect(stored.tasks.filter((t) => t.done).map((t) => t.text)).toEqual(['Errand 29']);
});
