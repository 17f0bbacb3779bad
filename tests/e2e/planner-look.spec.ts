// The dashboard, the Future Tasks view, the task menu and every task dialog in each theme:
// screenshots for review, and no serious or critical accessibility fault.
import AxeBuilder from '@axe-core/playwright';
import type { Page } from '@playwright/test';
import { THEMES, type Task } from '../../web/src/planner/model/document';
import { expect, screenPath, test } from './fixtures';
import { cell, dialog, fieldOf, inbox, menuPick, reloadAndRead, row, startWith, waiting, workspace } from './planner-helpers';

const WEEK = ['2026-03-01', '2026-03-02', '2026-03-03', '2026-03-04', '2026-03-05', '2026-03-06', '2026-03-07'];
const CATEGORIES = ['first', 'major', 'minor'] as const;
const WORDS = ['Review budget', 'Weekly update', 'Plan sprint', 'Email landlord', 'Gym', 'Draft blog post', 'Fix bike',
  'Read chapter 4', 'Prepare slides', 'Pay invoices', 'Call mum', 'Tidy desk', 'Order groceries', 'Update CV'];

/** A lived-in week: every badge, link and state a dashboard can show. */
function week(): Partial<Task>[] {
  const tasks: Partial<Task>[] = [
    { text: 'Call the dentist about the new appointment', tags: ['1'] },
    { text: 'Follow up: Alex · Website materials', highlight: true, followOf: 'w-site', triggerDate: '2026-03-04', page: 'p-site' },
    { text: 'Book train to Lyon', tags: ['A'], deadline: '2026-03-12' },
    { id: 'w-site', text: 'Website materials', place: 'waiting', person: 'Alex', follow: '2026-03-04', followMode: 'date', page: 'p-site' },
    { id: 'w-bank', text: 'Mortgage statement', place: 'waiting', person: 'Bank', follow: '2026-03-09', followMode: 'week' },
    { text: 'Signed contract', place: 'waiting' },
    { text: 'Feedback on draft', place: 'waiting', person: 'Priya', done: true },
    { text: 'Quarterly planning', place: 'planned', date: '2026-03-11', category: 'major', deps: ['w-bank'] },
  ];
  WEEK.forEach((date, d) => CATEGORIES.forEach((category, c) => {
    for (let k = 0; k < ((d + c) % 3) + 1; k++) {
      const t: Partial<Task> = { text: WORDS[(d * 3 + c + k) % WORDS.length], place: 'planned', date, category, done: d < 2 && k === 0 };
      if (d === 4 && c === 1 && k === 0) Object.assign(t, { deps: ['w-site'], deadline: '2026-03-06', tags: ['2', 'B'] });
      if (d === 2 && c === 0 && k === 0) Object.assign(t, { id: 'seq-a', repeat: 'weekly', sequence: 's1', seqIndex: 1, page: 'p-site' });
      if (d === 2 && c === 0 && k === 1) Object.assign(t, { id: 'seq-b', sequence: 's1', seqIndex: 2, deps: ['w-bank'] });
      if (d === 3 && c === 2 && k === 1) Object.assign(t, { tags: ['3', 'C'] });
      tasks.push(t);
    }
  }));
  return tasks;
}

async function scan(page: Page, state: string): Promise<void> {
  const result = await new AxeBuilder({ page }).analyze();
  const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  expect(bad.map((v) => `${state}: ${v.id} ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)).toEqual([]);
}

test('the planner surface is readable and accessible in every theme', async ({ page, korvel }) => {
  test.setTimeout(240_000);
  const doc = workspace(week());
  doc.sequences = [{ id: 's1', ids: ['seq-a', 'seq-b'] }];
  await startWith(page, korvel, doc);

  for (const theme of THEMES) {
    // Every redraw puts the stored theme back, so the theme is set where it is stored.
    await page.evaluate((key) => {
      window.korvelTest!.S.settings.theme = key;
      window.korvelTest!.draw();
    }, theme.key);
    await expect(page.locator('body')).toHaveAttribute('data-theme', theme.key);
    for (const size of [{ width: 1920, height: 1080 }, { width: 1280, height: 800 }]) {
      await page.setViewportSize(size);
      await page.screenshot({ animations: 'disabled', path: screenPath(`planner-${theme.key}-${size.width}x${size.height}.png`) });
    }
    await scan(page, `${theme.key} dashboard`);

    // A selection, a drop highlight and the task menu, all at once.
    await row(inbox(page), 'Book train to Lyon').locator('.task-text').click({ modifiers: ['Control'] });
    await cell(page, '2026-03-05', 'minor').evaluate((n) => n.classList.add('dragover'));
    await row(page, 'Email landlord').first().click({ button: 'right' });
    await page.screenshot({ animations: 'disabled', path: screenPath(`planner-${theme.key}-menu.png`) });
    await scan(page, `${theme.key} menu and selection`);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');

    const dialogs: [string, () => Promise<void>][] = [
      ['edit', () => row(waiting(page), 'Mortgage statement').locator('.task-text').click()],
      ['new', () => cell(page, '2026-03-05', 'major').locator('.cell-add').click()],
      ['capture', () => page.getByRole('button', { name: '＋ Capture' }).click()],
      ['schedule', () => menuPick(page, row(inbox(page), 'Book train to Lyon'), 'Schedule for future…')],
      ['delete', () => menuPick(page, row(inbox(page), 'Book train to Lyon'), 'Delete')],
      ['sequence', () => menuPick(page, page.locator('.task[data-id="seq-b"]'), 'Reorder sequence')],
    ];
    for (const [name, open] of dialogs) {
      await open();
      await expect(dialog(page)).toBeVisible();
      if (name === 'edit') await page.screenshot({ animations: 'disabled', path: screenPath(`planner-${theme.key}-dialog.png`) });
      await scan(page, `${theme.key} ${name} dialog`);
      await page.keyboard.press('Escape');
      await expect(dialog(page)).toBeHidden();
    }

    await row(waiting(page), 'Website materials').locator('.task-text').click();
    await fieldOf(page, 'Location').selectOption('project');
    await fieldOf(page, 'Project').selectOption('future');
    await expect(fieldOf(page, 'Effort')).toBeVisible();
    await scan(page, `${theme.key} dialog with ratings`);
    await page.keyboard.press('Escape');

    await row(waiting(page), 'Mortgage statement').getByRole('button', { name: '↗ Quarterly planning' }).click();
    await expect(page.locator('.future-view')).toBeVisible();
    await page.screenshot({ animations: 'disabled', path: screenPath(`planner-${theme.key}-future.png`) });
    await scan(page, `${theme.key} Future Tasks`);
    await row(page, 'Quarterly planning').getByRole('button', { name: '↗ Blocked' }).click();
    await expect(page.locator('.dashboard')).toBeVisible();
    await page.getByRole('button', { name: 'Next week' }).click();
    await scan(page, `${theme.key} next week`);
    await page.getByRole('button', { name: 'Today' }).click();
    await expect(page.locator('body')).toHaveAttribute('data-theme', theme.key);
  }

  // Looking changed nothing that is stored.
  const stored = await reloadAndRead(page, korvel);
  expect(stored.tasks).toEqual(doc.tasks);
});
