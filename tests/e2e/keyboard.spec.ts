// The planner from the keyboard alone: where the focus goes after every step, the planner grid as
// one Tab stop walked with the arrow keys, Tab kept inside an open dialog, and the shortcut sheet.
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { cell, dialog, inbox, row, startWith, workspace } from './planner-helpers';
import { pagesWorkspace } from './pages-helpers';

const THURSDAY = '2026-03-05';

/** What has the focus, read from the page (a date field holds it in segments no selector reaches). */
const focusedHtml = (page: Page) => page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120) ?? 'nothing');
const isFocused = (node: Locator) => node.evaluate((n) => n === document.activeElement);

/** Presses Tab until `node` has the focus; returns how many presses that took. */
async function tabTo(page: Page, node: Locator, most = 30): Promise<number> {
  for (let presses = 1; presses <= most; presses++) {
    await page.keyboard.press('Tab');
    if (await isFocused(node)) return presses;
  }
  throw new Error(`not reached in ${most} presses of Tab; the focus is on ${await focusedHtml(page)}`);
}

test('a keyboard journey: capture, schedule to Thursday, complete, undo and Escape', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([{ text: 'Water the plants', place: 'planned', date: THURSDAY, category: 'first' }]));

  // Capture from nowhere: the shortcut stands for the header's button, which takes the focus back.
  await page.keyboard.press('Control+Alt+T');
  await expect(page.getByRole('textbox', { name: 'What’s on your mind?' })).toBeFocused();
  await page.keyboard.type('Call the bank');
  await page.keyboard.press('Enter');
  await expect(dialog(page)).toBeHidden();
  await expect(page.locator('#capture')).toBeFocused();

  // On to the new Inbox row, and through its actions button to "Schedule…".
  const task = row(inbox(page), 'Call the bank');
  expect(await tabTo(page, task)).toBeLessThanOrEqual(13);
  await tabTo(page, task.getByRole('button', { name: 'Task actions' }), 3);
  await page.keyboard.press('Enter');
  await expect(page.getByRole('menuitem', { name: 'Edit task' })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(page.getByRole('menuitem', { name: 'Schedule…' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(dialog(page)).toHaveAccessibleName('Schedule task');
  const date = page.getByLabel('Date');
  await expect(date).toBeFocused();
  await page.keyboard.type('03052026');
  await expect(date).toHaveValue(THURSDAY);
  await tabTo(page, page.getByRole('button', { name: 'Schedule', exact: true }), 8);
  await page.keyboard.press('Enter');

  // The actions button went with the Inbox; the task's row on Thursday takes the focus.
  const moved = row(cell(page, THURSDAY, 'first'), 'Call the bank');
  await expect(moved).toBeFocused();

  await page.keyboard.press('Space');
  await expect(moved).toHaveClass(/\bdone\b/);
  await expect(moved.getByRole('checkbox')).toBeChecked();
  await expect(moved).toBeFocused();

  await page.keyboard.press('Control+z');
  await expect(page.locator('#toast')).toHaveText('Undone');
  await expect(moved).not.toHaveClass(/\bdone\b/);
  await expect(moved).toBeFocused();

  await page.keyboard.press('Enter');
  await expect(dialog(page)).toHaveAccessibleName('Edit task');
  await expect(page.getByRole('textbox', { name: 'Task' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(dialog(page)).toBeHidden();
  await expect(moved).toBeFocused();
});

test('the planner grid is one Tab stop that the arrow keys walk by day and by row', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { text: 'Wed one', place: 'planned', date: '2026-03-04', category: 'first' },
    { text: 'Wed two', place: 'planned', date: '2026-03-04', category: 'first' },
    { text: 'Thu one', place: 'planned', date: THURSDAY, category: 'first' },
    { text: 'Thu major', place: 'planned', date: THURSDAY, category: 'major' },
  ]));
  const grid = page.locator('.planner-grid');
  const wed = cell(page, '2026-03-04', 'first');
  const thu = cell(page, THURSDAY, 'first');
  const plus = (c: Locator) => c.locator('.cell-add');

  // From the week bar's last button one Tab enters the grid, at today's first task.
  await page.getByRole('button', { name: /^Weekly Review/ }).focus();
  await page.keyboard.press('Tab');
  await expect(row(wed, 'Wed one')).toBeFocused();
  // Thursday's "+" is two arrows away, where it used to be dozens of Tabs.
  await page.keyboard.press('ArrowRight');
  await expect(row(thu, 'Thu one')).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(plus(thu)).toBeFocused();

  const walk: [string, Locator][] = [
    ['ArrowDown', row(cell(page, THURSDAY, 'major'), 'Thu major')],
    ['ArrowDown', plus(cell(page, THURSDAY, 'major'))],
    ['ArrowLeft', plus(cell(page, '2026-03-04', 'major'))],
    ['ArrowUp', plus(wed)],
    ['ArrowUp', row(wed, 'Wed two')],
    ['ArrowRight', row(thu, 'Thu one')],
    ['ArrowRight', plus(cell(page, '2026-03-06', 'first'))],
    ['Home', plus(cell(page, '2026-03-06', 'first'))],
    ['ArrowLeft', plus(thu)],
    ['ArrowUp', row(thu, 'Thu one')],
    ['ArrowLeft', row(wed, 'Wed one')],
    ['End', plus(wed)],
    ['Home', row(wed, 'Wed one')],
    ['ArrowUp', row(wed, 'Wed one')],
  ];
  for (const [key, expected] of walk) {
    await page.keyboard.press(key);
    await expect(expected, `after ${key}`).toBeFocused();
  }

  // Only the item holding the stop is in the Tab order, with the controls of its row.
  await page.keyboard.press('ArrowDown');
  const held = row(wed, 'Wed two');
  await expect(held).toBeFocused();
  const inOrder = await grid.locator('[tabindex="0"], button:not([tabindex]), input:not([tabindex])')
    .evaluateAll((nodes) => nodes.map((n) => n.closest('.task')?.textContent ?? n.outerHTML));
  expect(inOrder).toEqual(['Wed two⋯', 'Wed two⋯', 'Wed two⋯']);

  // A redraw keeps both the focus and the stop; Tab leaves the grid, Shift+Tab comes back to it.
  await page.keyboard.press('Space');
  await expect(held).toHaveClass(/\bdone\b/);
  await expect(held).toBeFocused();
  await page.getByRole('button', { name: /^Weekly Review/ }).focus();
  await page.keyboard.press('Tab');
  await expect(held).toBeFocused();

  // A ribbon tool is drawn anew by the change it makes, and keeps the focus.
  const undoTool = page.locator('#tools').getByRole('button', { name: 'Undo' });
  await undoTool.focus();
  await page.keyboard.press('Enter');
  await expect(held).not.toHaveClass(/\bdone\b/);
  await expect(undoTool).toBeFocused();
});

test('a dialog keeps Tab inside and gives the focus back however it closes', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { text: 'First task', place: 'planned', date: THURSDAY, category: 'major' },
    { text: 'Second task', place: 'planned', date: THURSDAY, category: 'major' },
    { text: 'Inbox task' },
  ]));
  const major = cell(page, THURSDAY, 'major');
  const first = row(major, 'First task');

  // Tab and Shift+Tab go round the dialog's controls, never to the page behind it.
  await first.focus();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('textbox', { name: 'Task' })).toBeFocused();
  for (let i = 0; i < 25; i++) {
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => !!document.activeElement?.closest('#modal')), await focusedHtml(page)).toBe(true);
  }
  await page.locator('#closeModal').focus();
  await page.keyboard.press('Shift+Tab');
  await expect(dialog(page).getByRole('button', { name: 'Save' })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(page.locator('#closeModal')).toBeFocused();

  // Saved: back on the row, drawn anew with its new text.
  await page.getByRole('textbox', { name: 'Task' }).fill('First task, renamed');
  await page.keyboard.press('Control+Enter');
  await expect(row(major, 'First task, renamed')).toBeFocused();

  // Added from a cell's "+": back on that "+", though the redraw replaced it.
  await major.locator('.cell-add').focus();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('textbox', { name: 'Task' })).toBeFocused();
  await page.keyboard.type('Third task');
  await page.keyboard.press('Control+Enter');
  await expect(row(major, 'Third task')).toBeVisible();
  await expect(major.locator('.cell-add')).toBeFocused();

  // Closed by the close button, by the backdrop, by Cancel: back where it was opened.
  const inboxRow = row(inbox(page), 'Inbox task');
  for (const close of ['button', 'backdrop', 'cancel'] as const) {
    await inboxRow.focus();
    await page.keyboard.press('Enter');
    await expect(dialog(page)).toBeVisible();
    if (close === 'button') await page.locator('#closeModal').click();
    if (close === 'backdrop') await page.locator('#modalBackdrop').click({ position: { x: 5, y: 400 } });
    if (close === 'cancel') await dialog(page).getByRole('button', { name: 'Cancel' }).click();
    await expect(dialog(page)).toBeHidden();
    await expect(inboxRow, close).toBeFocused();
  }
  // The task menu from the keyboard, and a dialog opened from it: both hand the focus back to
  // the row they came from.
  await page.keyboard.press('Shift+F10');
  await expect(page.getByRole('menuitem', { name: 'Edit task' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(inboxRow).toBeFocused();
  await page.keyboard.press('Shift+F10');
  await page.keyboard.press('Enter');
  await expect(dialog(page)).toHaveAccessibleName('Edit task');
  await page.keyboard.press('Escape');
  await expect(inboxRow).toBeFocused();

  // Deleted through the task dialog's own delete confirmation: the task gone, the focus goes to
  // the one that took its place.
  await row(major, 'First task, renamed').focus();
  await page.keyboard.press('Enter');
  await dialog(page).getByRole('button', { name: 'Delete' }).click();
  await expect(dialog(page)).toHaveAccessibleName('Delete task?');
  await dialog(page).getByRole('button', { name: 'Delete' }).click();
  await expect(row(major, 'First task, renamed')).toHaveCount(0);
  await expect(row(major, 'Second task')).toBeFocused();

  // Opened from the selection bar, whose button leaves with the selection: the focus goes to the
  // task that had it last.
  await row(major, 'Second task').locator('.task-text').click({ modifiers: ['Control'] });
  await row(major, 'Third task').locator('.task-text').click({ modifiers: ['Control'] });
  await page.locator('.selection-bar').getByRole('button', { name: 'Create sequence' }).click();
  await dialog(page).getByRole('button', { name: 'Create sequence' }).click();
  await expect(page.locator('.selection-bar')).toHaveCount(0);
  await expect(row(major, 'Third task')).toBeFocused();
});

test('a project page and the Deferred Projects page from the keyboard alone', async ({ page, korvel }) => {
  await startWith(page, korvel, pagesWorkspace());
  const view = page.locator('.page-view');

  // The strip is one Tab stop; the arrow keys choose the project and Enter shows it.
  const home = page.locator('#tabs .tab[data-page="home"]');
  await tabTo(page, home);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await expect(view.getByRole('heading', { name: 'Website relaunch' })).toBeVisible();

  // The task list is one Tab stop too; the focus stays on a row through completion and a dialog.
  const copy = row(view, 'Write the home page copy');
  const photos = row(view, 'Choose product photos');
  expect(await tabTo(page, copy)).toBeLessThanOrEqual(4);
  await page.keyboard.press('ArrowDown');
  await expect(photos).toBeFocused();
  await page.keyboard.press('Space');
  await expect(photos).toHaveClass(/\bdone\b/);
  await expect(photos).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(dialog(page)).toHaveAccessibleName('Edit task');
  await page.keyboard.press('Escape');
  await expect(photos).toBeFocused();

  // On through the sub-pages to the notes; a sub-page chosen keeps the focus.
  const meeting = view.getByRole('button', { name: 'Meeting notes' });
  await tabTo(page, meeting, 8);
  await page.keyboard.press('Enter');
  await expect(meeting).toHaveAttribute('aria-pressed', 'true');
  await expect(meeting).toBeFocused();
  const notes = view.getByRole('textbox', { name: 'Project notes' });
  await tabTo(page, notes, 3);
  // Typing in the notes, with the browser's own formatting keys; a dialog from the ribbon hands
  // the focus back to the note with its caret where it was.
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+b');
  await page.keyboard.type('Agenda');
  await expect(notes.locator('b', { hasText: 'Agenda' })).toBeVisible();
  await page.getByRole('button', { name: 'Insert', exact: true }).focus();
  await page.keyboard.press('Enter');
  // The tools are one Tab stop; the arrow keys go along them.
  await tabTo(page, page.locator('#tools').getByRole('button', { name: 'Table' }), 8);
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  await expect(page.locator('#tools').getByRole('button', { name: 'Link' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(dialog(page)).toHaveAccessibleName('Insert link');
  await page.keyboard.press('Escape');
  await expect(notes).toBeFocused();
  await page.keyboard.type(' done');
  await expect(notes).toContainText('Agenda done');

  // Deferred Projects: an entry opens with Enter, its menu from its actions button, and the focus
  // comes back each time; "(Show tab)" opens the parked project.
  await page.getByRole('button', { name: 'Other', exact: true }).click();
  await page.locator('#tools').getByRole('button', { name: 'Deferred Projects' }).click();
  const sail = row(view, 'Learn to sail');
  await tabTo(page, sail);
  await page.keyboard.press('Enter');
  await expect(dialog(page)).toHaveAccessibleName('Edit deferred project');
  await page.keyboard.press('Escape');
  await expect(sail).toBeFocused();
  await page.keyboard.press('ArrowDown');
  const shed = row(view, 'Rebuild the garden shed');
  await expect(shed).toBeFocused();
  await page.keyboard.press('Space');
  await expect(shed).not.toHaveClass(/\bdone\b/);
  await page.keyboard.press('Tab');
  const actions = shed.getByRole('button', { name: 'Project actions' });
  await expect(actions).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('menuitem', { name: 'Edit deferred project' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(actions).toBeFocused();
  const show = view.locator('.parked-project', { hasText: 'Photo book' }).getByRole('button', { name: '(Show tab)' });
  await tabTo(page, show, 4);
  await page.keyboard.press('Enter');
  await expect(view.getByRole('heading', { name: 'Photo book' })).toBeVisible();
  await expect(page.locator('#tabs .tab[data-page="p-book"]')).toHaveClass(/dormant-tab/);
});

test('"?" shows every shortcut, except where it is typed as text', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([{ text: 'Inbox task' }]));
  const task = row(inbox(page), 'Inbox task');
  await task.focus();
  await page.keyboard.press('?');
  await expect(dialog(page)).toHaveAccessibleName('Keyboard shortcuts');
  const sheet = dialog(page).locator('.shortcut');
  for (const [keys, what] of [
    ['Ctrl+K', 'Search'],
    ['Ctrl+Alt+T', 'Quick capture into the Inbox'],
    ['Ctrl+Z', 'Undo the last change (outside text fields)'],
    ['Esc', 'Close the dialog or menu, else clear the selection'],
    ['↑or↓', 'Previous or next task; past a day’s “+” to the row below'],
    ['←or→', 'The same row, a day earlier or later'],
    ['Enter', 'Open the task'],
    ['Space', 'Complete or reopen the task'],
  ]) {
    await expect(sheet.filter({ hasText: what }).locator('dt').first()).toHaveText(keys!);
  }
  await page.keyboard.press('Escape');
  await expect(task).toBeFocused();

  await page.getByRole('button', { name: '＋ Capture' }).click();
  const text = page.getByRole('textbox', { name: 'What’s on your mind?' });
  await expect(text).toBeFocused();
  await page.keyboard.type('Why?');
  await expect(dialog(page)).toHaveAccessibleName('Quick Capture');
  await expect(text).toHaveValue('Why?');
});

test('a sticky note and the map maker from the keyboard alone', async ({ page, korvel }) => {
  const doc = pagesWorkspace();
  doc.pages.find((p) => p.id === 'p-site')!.activeSubpage = 'sp-notes';
  await startWith(page, korvel, doc);
  await page.locator('#tabs .tab[data-page="p-site"]').click();

  // The sticky button makes a note whose text takes the focus; its delete button sits before it.
  const sticky = page.getByRole('button', { name: '▣ Sticky' });
  await tabTo(page, sticky);
  await page.keyboard.press('Enter');
  const note = page.locator('#stickyLayer .note.sticky');
  await expect(note.getByRole('textbox', { name: 'Note content' })).toBeFocused();
  await page.keyboard.type('Call Alex');
  await page.keyboard.press('Shift+Tab');
  const remove = note.getByRole('button', { name: 'Delete note' });
  await expect(remove).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(dialog(page)).toHaveAccessibleName('Delete note?');
  await page.keyboard.press('Escape');
  await expect(remove).toBeFocused();
  await expect(note).toContainText('Call Alex');

  // The ribbon's Map maker: the palette takes the focus, a tool is chosen with Enter, and Escape
  // returns to the tool that opened it.
  const maker = page.locator('#tools').getByRole('button', { name: 'Map maker' });
  await maker.focus();
  await page.keyboard.press('Enter');
  await expect(dialog(page)).toHaveAccessibleName('Map maker');
  const palette = dialog(page).getByRole('group', { name: 'Map tools' });
  await expect(palette.getByRole('button', { name: 'Floor', exact: true })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(palette.getByRole('button', { name: 'Wall', exact: true })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(palette.getByRole('button', { name: 'Wall', exact: true })).toHaveAttribute('aria-pressed', 'true');
  await tabTo(page, dialog(page).getByRole('img', { name: 'Dungeon grid map' }), 14);
  await page.keyboard.press('Escape');
  await expect(maker).toBeFocused();
});
