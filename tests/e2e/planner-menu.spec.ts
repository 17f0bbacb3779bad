import { expect, settled, test } from './fixtures';
import {
  cell, dialog, fieldOf, inbox, menuPick, reloadAndRead, row, startWith, storedTask, waiting, workspace,
} from './planner-helpers';

const MENU = [
  'Edit task', 'Schedule…', 'Schedule for future…', 'Move to Inbox', 'Move to Waiting', 'Tags / deadline / repeat…',
  'Create sequence', 'Select / deselect', 'Delete',
];

test('the task menu lists its entries and stays inside the window at the bottom-right corner', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { text: 'Late on Saturday', place: 'planned', date: '2026-03-07', category: 'minor', done: true },
  ]));
  const r = row(cell(page, '2026-03-07', 'minor'), 'Late on Saturday');
  await r.scrollIntoViewIfNeeded();
  const { width, height } = page.viewportSize()!;
  // The menu is asked for right at the corner; it has to move up and left to fit.
  await r.evaluate((node, [x, y]) => node.dispatchEvent(new MouseEvent('contextmenu', {
    bubbles: true, cancelable: true, button: 2, clientX: x, clientY: y,
  })), [width - 2, height - 2]);
  const menu = page.locator('#context');
  await expect(menu).toBeVisible();
  await expect(menu.getByRole('menuitem')).toHaveText([...MENU.slice(0, -1), 'Reopen', 'Delete']);
  await expect(menu.getByRole('menuitem', { name: 'Delete' })).toHaveClass(/danger/);
  await expect(menu.locator('[role="separator"]')).toHaveCount(2);
  const box = (await menu.boundingBox())!;
  expect(box.x + box.width).toBeCloseTo(width - 6, 0);
  expect(box.y + box.height).toBeCloseTo(height - 6, 0);
  expect(box.x).toBeGreaterThanOrEqual(4);
  expect(box.y).toBeGreaterThanOrEqual(4);

  // Keyboard: arrows walk the entries, Escape closes and returns to the row.
  await expect(menu.getByRole('menuitem', { name: 'Edit task' })).toBeFocused();
  await page.keyboard.press('ArrowUp');
  await expect(menu.getByRole('menuitem', { name: 'Delete' })).toBeFocused();
  await r.getByRole('button', { name: 'Task actions' }).focus();
  await page.keyboard.press('Enter');
  await expect(menu).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(menu).toBeHidden();
  await expect(r.getByRole('button', { name: 'Task actions' })).toBeFocused();
  // Enter on the row opens its dialog; closing it returns the focus to the row.
  await r.focus();
  await page.keyboard.press('Enter');
  await expect(page.locator('#modalTitle')).toHaveText('Edit task');
  await page.keyboard.press('Escape');
  await expect(r).toBeFocused();

  // A real right-click opens it at the pointer.
  await r.click({ button: 'right', position: { x: 10, y: 8 } });
  await expect(menu).toBeVisible();
  await page.mouse.click(5, 300);
  await expect(menu).toBeHidden();

  const stored = await reloadAndRead(page, korvel);
  expect(stored.tasks[0]).toMatchObject({ text: 'Late on Saturday', done: true });
});

test('sequences: three selected make one, and taking two out of it dissolves the rest', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([{ text: 'Outline' }, { text: 'Draft' }, { text: 'Edit' }, { text: 'Publish' }]));
  for (const text of ['Outline', 'Draft', 'Edit']) {
    await row(inbox(page), text).locator('.task-text').click({ modifiers: [text === 'Draft' ? 'Shift' : 'Control'] });
  }
  await expect(page.locator('.selection-bar')).toContainText('3 selected');
  await expect(inbox(page).locator('.task.selected')).toHaveCount(3);

  await row(inbox(page), 'Publish').click({ button: 'right' });
  await expect(page.locator('#context').getByRole('menuitem', { name: /^Create sequence/ })).toHaveText('Create sequence');
  await page.keyboard.press('Escape');
  await row(inbox(page), 'Draft').click({ button: 'right' });
  await page.locator('#context').getByRole('menuitem', { name: 'Create sequence (3)' }).click();

  await expect(page.locator('#modalTitle')).toHaveText('Action sequence');
  const list = dialog(page).locator('.sequence-row');
  await expect(list).toHaveText(['1Outline↑↓', '2Draft↑↓', '3Edit↑↓']);
  await list.nth(2).getByRole('button', { name: 'Move up: Edit' }).click();
  await list.nth(0).getByRole('button', { name: 'Move up: Outline' }).click();
  await expect(list.locator('.seq-text')).toHaveText(['Outline', 'Edit', 'Draft']);
  await dialog(page).getByRole('button', { name: 'Create sequence' }).click();
  await expect(page.locator('.selection-bar')).toHaveCount(0);
  await expect(inbox(page).locator('.task-text')).toHaveText(['Outline', 'Edit', 'Draft', 'Publish']);
  await expect(row(inbox(page), 'Draft').locator('.seq-index')).toHaveText('#3');

  // Two members into a new sequence: the third is left alone, so its sequence dissolves.
  await row(inbox(page), 'Edit').locator('.task-text').click({ modifiers: ['Control'] });
  await row(inbox(page), 'Draft').locator('.task-text').click({ modifiers: ['Control'] });
  await page.locator('.selection-bar').getByRole('button', { name: 'Create sequence' }).click();
  await expect(dialog(page).locator('.seq-text')).toHaveText(['Edit', 'Draft']);
  await dialog(page).getByRole('button', { name: 'Create sequence' }).click();
  await expect(row(inbox(page), 'Outline').locator('.seq-index')).toHaveCount(0);
  await expect(row(inbox(page), 'Draft').locator('.seq-index')).toHaveText('#2');

  const stored = await reloadAndRead(page, korvel);
  expect(stored.sequences).toHaveLength(1);
  const [seq] = stored.sequences;
  expect(seq!.ids).toEqual([storedTask(stored, 'Edit')!.id, storedTask(stored, 'Draft')!.id]);
  expect(stored.tasks.map((t) => [t.text, t.sequence ?? '', t.seqIndex ?? 0])).toEqual([
    ['Outline', '', 0], ['Draft', seq!.id, 2], ['Edit', seq!.id, 1], ['Publish', '', 0],
  ]);

  // "Remove sequence" clears every member at once.
  await menuPick(page, row(inbox(page), 'Edit'), 'Remove sequence');
  await expect(inbox(page).locator('.seq-index')).toHaveCount(0);
  const after = await reloadAndRead(page, korvel);
  expect(after.sequences).toEqual([]);
  expect(after.tasks.every((t) => !t.sequence && !t.seqIndex)).toBe(true);
});

test('a tag replaces the other tag of its group, and choosing it again removes it', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([{ text: 'Tagged', tags: ['1', 'A'] }]));
  const r = row(inbox(page), 'Tagged');
  await expect(r.locator('.tag')).toHaveText(['1', 'A']);
  await menuPick(page, r, 'Tags / deadline / repeat…');
  const picker = dialog(page).locator('.tag-picker');
  await expect(picker.getByRole('button', { pressed: true })).toHaveText(['1', 'A']);
  await expect(picker.getByRole('button').nth(1)).toHaveAttribute('title', 'Silver');
  await picker.getByRole('button', { name: '2 · Silver' }).click();
  await expect(picker.getByRole('button', { pressed: true })).toHaveText(['2', 'A']);
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await expect(r.locator('.tag')).toHaveText(['A', '2']);
  expect((await reloadAndRead(page, korvel)).tasks[0]!.tags).toEqual(['A', '2']);

  await r.locator('.task-text').click();
  await dialog(page).locator('.tag-picker').getByRole('button', { name: '2 · Silver' }).click();
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  expect((await reloadAndRead(page, korvel)).tasks[0]!.tags).toEqual(['A']);
});

test('deleting a blocking waiting item unblocks its task, and undo brings both back', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { id: 'w-quote', text: 'Quote', place: 'waiting', person: 'Sam' },
    { text: 'Order parts', place: 'planned', date: '2026-03-05', category: 'major', deps: ['w-quote'] },
  ]));
  const blocked = row(page, 'Order parts');
  const link = blocked.getByRole('button', { name: '↗ Blocked' });
  await expect(link).toHaveAttribute('title', 'Sam · Quote');
  // The waiting item's own link to the task wears the same colour.
  const itemLink = row(waiting(page), 'Quote').getByRole('button', { name: '↗ Order parts' });
  const colour = (l: typeof link) => l.evaluate((n) => getComputedStyle(n).borderLeftColor);
  expect(await colour(link)).toBe(await colour(itemLink));

  await row(waiting(page), 'Quote').locator('.task-text').click();
  await dialog(page).getByRole('button', { name: 'Delete' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Delete task?');
  await expect(dialog(page)).toContainText('Linked tasks will no longer be blocked by this item.');
  await dialog(page).getByRole('button', { name: 'Delete' }).click();
  await expect(page.locator('#toast')).toHaveText('Task deleted · Undo available');
  await expect(blocked.locator('.task-link')).toHaveCount(0);
  await expect(waiting(page)).toContainText('Nothing outstanding.');
  await settled(page);
  expect((await korvel.stored())!.tasks.map((t) => [t.text, t.deps])).toEqual([['Order parts', []]]);

  await page.locator('#main').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  await expect(page.locator('#toast')).toHaveText('Undone');
  await expect(row(page, 'Order parts').getByRole('button', { name: '↗ Blocked' })).toBeVisible();

  const stored = await reloadAndRead(page, korvel);
  expect(stored.tasks.map((t) => [t.text, t.deps])).toEqual([['Quote', []], ['Order parts', ['w-quote']]]);
  await expect(row(waiting(page), 'Quote')).toBeVisible();
});

test('scheduling for this week shows that week; for next week the view stays', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([{ text: 'This Friday' }, { text: 'Next Tuesday', category: 'minor' }]));
  await page.getByRole('button', { name: 'Previous week' }).click();
  await expect(page.locator('.week-range')).toHaveText('February 22–28, 2026');

  await menuPick(page, row(inbox(page), 'This Friday'), 'Schedule…');
  await expect(page.locator('#modalTitle')).toHaveText('Schedule task');
  await expect(fieldOf(page, 'Date')).toHaveValue('2026-03-04');
  await fieldOf(page, 'Date').fill('2026-03-06');
  await fieldOf(page, 'Task type').selectOption('major');
  await dialog(page).getByRole('button', { name: 'Schedule' }).click();
  await expect(page.locator('.week-range')).toHaveText('March 1–7, 2026');
  await expect(row(cell(page, '2026-03-06', 'major'), 'This Friday')).toBeVisible();

  await menuPick(page, row(inbox(page), 'Next Tuesday'), 'Schedule for future…');
  await expect(page.locator('#modalTitle')).toHaveText('Schedule future task');
  const date = fieldOf(page, 'Date');
  await expect(date).toHaveValue('2026-03-08');
  await expect(fieldOf(page, 'Task type')).toHaveValue('minor');
  await date.fill('2026-03-07');
  await dialog(page).getByRole('button', { name: 'Schedule' }).click();
  await expect(date).toBeFocused();
  await date.fill('2026-03-10');
  await dialog(page).getByRole('button', { name: 'Schedule' }).click();
  await expect(dialog(page)).toBeHidden();
  await expect(page.locator('.week-range')).toHaveText('March 1–7, 2026');
  await expect(inbox(page)).toContainText('Nothing in your inbox.');

  // Paging to next week shows it in its cell.
  await page.getByRole('button', { name: 'Next week' }).click();
  await expect(row(cell(page, '2026-03-10', 'minor'), 'Next Tuesday')).toBeVisible();

  const stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'This Friday')).toMatchObject({ place: 'planned', date: '2026-03-06', category: 'major' });
  expect(storedTask(stored, 'Next Tuesday')).toMatchObject({ place: 'planned', date: '2026-03-10', category: 'minor' });
});
