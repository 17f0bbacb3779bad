// The weekly review, the Deferred Projects review, reports with their downloads, and the
// completed tasks, through the real host; the test day is Wednesday 2026-03-04.
import { readFile } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { THEMES } from '../../web/src/planner/model/document';
import { expect, screenPath, settled, test } from './fixtures';
import { dialog, fieldOf, reloadAndRead, startWith } from './planner-helpers';
import { reviewsWorkspace } from './reviews-helpers';
import { createTask } from '../../web/src/planner/model/rules';

const toast = (page: Page) => page.locator('#toast');
// A tool's name is its glyph and its label.
const tool = (page: Page, label: string) => page.locator('#tools').getByRole('button', { name: new RegExp(`(^| )${label}$`) });

async function fromTools(page: Page, name: string): Promise<void> {
  await page.getByRole('button', { name: 'Tools', exact: true }).click();
  await tool(page, name).click();
}

test('finishing the weekly review saves the report, archives earlier one-off work but no repeat, and sets up next week', async ({ page, korvel }) => {
  await startWith(page, korvel, reviewsWorkspace({ nextReview: '2026-03-04' }));
  await page.getByRole('button', { name: 'Weekly Review •' }).click();
  await expect(dialog(page)).toContainText('Weekly Review');
  await expect(fieldOf(page, 'From')).toHaveValue('2026-03-01');
  await expect(fieldOf(page, 'Through')).toHaveValue('2026-03-04');
  const counts = dialog(page).locator('.review-count');
  await expect(counts).toHaveText(['4Completed', '1Inbox', '1Waiting', '2Unfinished']);
  await expect(dialog(page).getByRole('button', { name: 'View Future Tasks (1)' })).toBeVisible();
  await expect(dialog(page).locator('.review-unfinished .review-text')).toHaveText(['Draft budget', 'Call the plumber']);

  // A narrower range is counted again at once.
  await fieldOf(page, 'From').fill('2026-03-03');
  await expect(counts.first()).toHaveText('2Completed');
  // "Inbox" moves a task out of the unfinished list, and the focus stays in the dialog.
  await dialog(page).locator('.review-row', { hasText: 'Call the plumber' }).getByRole('button', { name: 'Inbox' }).click();
  await expect(dialog(page).locator('.review-unfinished .review-text')).toHaveText(['Draft budget']);
  await expect(counts).toHaveText(['2Completed', '2Inbox', '1Waiting', '1Unfinished']);
  await expect(dialog(page).getByRole('button', { name: 'Inbox', exact: true })).toBeFocused();

  await fieldOf(page, 'From').fill('2026-03-01');
  await expect(page.getByRole('checkbox', { name: 'Archive completed non-recurring tasks' })).toBeChecked();
  await dialog(page).getByRole('button', { name: 'Finish review' }).click();
  await expect(dialog(page)).toBeHidden();
  await expect(toast(page)).toHaveText('Report saved · next week ready');
  expect(await page.evaluate(() => [window.korvelTest!.nav.active, window.korvelTest!.nav.week])).toEqual(['home', '2026-03-08']);
  await expect(page.getByRole('button', { name: 'Weekly Review', exact: true })).toBeVisible();

  const doc = await reloadAndRead(page, korvel);
  const archived = Object.fromEntries(doc.tasks.map((t) => [t.id, t.archived]));
  expect(archived).toMatchObject({ news: true, passport: true, old: true, quote: true, plants: false, budget: false });
  expect(doc.settings.nextReview).toBe('2026-03-06');
  expect(doc.reports).toHaveLength(1);
  expect(doc.reports[0]).toMatchObject({ start: '2026-03-01', end: '2026-03-04', project: 'all', created: '2026-03-04' });
  expect(doc.reports[0]!.rows.map((r) => [r.page, r.text])).toEqual([
    ['Website relaunch', 'Ship the newsletter'],
    ['Zevadudere', 'Water plants'],
    ['Zevadudere', 'Renew passport'],
    ['Zevadudere', 'Say "hi", then leave'],
  ]);
});

test('a weekly review with a reversed or empty range changes nothing', async ({ page, korvel }) => {
  await startWith(page, korvel, reviewsWorkspace());
  await page.getByRole('button', { name: 'Weekly Review' }).click();
  await settled(page);
  const rev = await page.evaluate(() => window.korvelTest!.rev);
  for (const [from, through] of [['2026-03-05', '2026-03-04'], ['2026-03-01', '']]) {
    await fieldOf(page, 'From').fill(from);
    await fieldOf(page, 'Through').fill(through);
    await dialog(page).getByRole('button', { name: 'Finish review' }).click();
    await expect(toast(page)).toHaveText('Choose a valid date range');
    await expect(dialog(page)).toBeVisible();
  }
  expect(await page.evaluate(() => [window.korvelTest!.rev, window.korvelTest!.S.reports.length,
    window.korvelTest!.S.tasks.filter((t) => t.archived).length])).toEqual([rev, 0, 0]);
});

test('a long unfinished list is listed whole, and its last row works like the first', async ({ page, korvel }) => {
  const doc = reviewsWorkspace();
  const late = Array.from({ length: 30 }, (_, i) =>
    createTask(`Late task ${String(i + 1).padStart(2, '0')}`, { place: 'planned', date: '2026-02-2' + (i % 8) }, '2026-02-01'));
  doc.tasks.push(...late);
  await startWith(page, korvel, doc);
  await page.getByRole('button', { name: 'Weekly Review' }).click();
  const rows = dialog(page).locator('.review-unfinished .review-text');
  await expect(rows).toHaveCount(32);
  await expect(dialog(page).locator('.review-count').last()).toHaveText('32Unfinished');
  await dialog(page).locator('.review-row', { hasText: 'Late task 30' }).getByRole('button', { name: 'Inbox' }).click();
  await expect(rows).toHaveCount(31);
  await expect(rows.last()).toHaveText('Late task 29');
  // The focus goes to the row now at the end.
  await expect(dialog(page).locator('.review-row').last().getByRole('button', { name: 'Inbox' })).toBeFocused();
  await settled(page);
  expect(await page.evaluate(() => window.korvelTest!.S.tasks.find((t) => t.text === 'Late task 30')!.place)).toBe('inbox');
});

test('a report groups by page, downloads as text and CSV, and is saved once', async ({ page, korvel }) => {
  await startWith(page, korvel, reviewsWorkspace());
  await fromTools(page, 'Reports');
  await expect(fieldOf(page, 'From')).toHaveValue('2026-03-01');
  await expect(fieldOf(page, 'Through')).toHaveValue('2026-03-07');
  // A reversed range does nothing.
  await fieldOf(page, 'Through').fill('2026-02-28');
  await dialog(page).getByRole('button', { name: 'Generate report' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Reports');
  await fieldOf(page, 'Through').fill('2026-03-07');
  await dialog(page).getByRole('button', { name: 'Generate report' }).click();

  await expect(page.locator('#modalTitle')).toHaveText('Accomplishments');
  await expect(dialog(page).locator('.report-range')).toHaveText('Mar 1, 2026 – Mar 7, 2026');
  await expect(dialog(page).locator('.report-count')).toHaveText('4 completed');
  await expect(dialog(page).locator('.report-page')).toHaveText(['Website relaunch', 'Zevadudere']);
  await expect(dialog(page).locator('.report-rows li')).toHaveText([
    'Ship the newsletter · Mar 2', 'Water plants · Mar 2', 'Renew passport · Mar 3', 'Say "hi", then leave · Mar 4']);

  const fetch = async (button: string) => {
    const download = page.waitForEvent('download');
    await dialog(page).getByRole('button', { name: button, exact: true }).click();
    const file = await download;
    return { name: file.suggestedFilename(), bytes: await readFile((await file.path())!) };
  };
  const csv = await fetch('CSV');
  expect(csv.name).toBe('Korvel-Report-2026-03-07.csv');
  expect(csv.bytes.subarray(0, 3)).toEqual(Buffer.from([0xef, 0xbb, 0xbf]));
  expect(csv.bytes.toString('utf8')).toBe('\uFEFF' + [
    '"Project","Completed","Task","Tags"',
    '"Website relaunch","2026-03-02","Ship the newsletter","A"',
    '"Zevadudere","2026-03-02","Water plants",""',
    '"Zevadudere","2026-03-03","Renew passport",""',
    '"Zevadudere","2026-03-04","Say ""hi"", then leave",""',
  ].join('\r\n'));
  const text = await fetch('Text');
  expect(text.name).toBe('Korvel-Report-2026-03-07.txt');
  expect(text.bytes.toString('utf8')).toBe([
    'KORVEL | Accomplishments', 'Mar 1, 2026 – Mar 7, 2026', '4 completed', '',
    '', 'Website relaunch', '✓ Ship the newsletter (Mar 2)',
    '', 'Zevadudere', '✓ Water plants (Mar 2)', '✓ Renew passport (Mar 3)', '✓ Say "hi", then leave (Mar 4)',
  ].join('\n'));
  await expect.poll(() => page.evaluate(() => window.korvelTest!.S.reports.length)).toBe(0);

  await dialog(page).getByRole('button', { name: 'Save report' }).click();
  await expect(toast(page)).toHaveText('Report saved');
  await dialog(page).getByRole('button', { name: 'Save report' }).click();
  await expect(toast(page)).toHaveText('Already saved');
  await page.keyboard.press('Escape');
  await fromTools(page, 'Reports');
  await dialog(page).getByRole('button', { name: 'Mar 1 – Mar 7, 2026 · 4 completed' }).click();
  await expect(dialog(page).locator('.report-count')).toHaveText('4 completed');
  await dialog(page).getByRole('button', { name: 'Save report' }).click();
  await expect(toast(page)).toHaveText('Already saved');
  const doc = await reloadAndRead(page, korvel);
  expect(doc.reports).toHaveLength(1);
  expect(doc.reports[0]!.rows).toHaveLength(4);
});

test('the Deferred Projects review keeps, activates and discards, then schedules the next one', async ({ page, korvel }) => {
  const doc = reviewsWorkspace();
  doc.tasks.push({ ...doc.tasks[0]!, id: 'review', text: 'Review Deferred Projects', place: 'inbox', page: 'future', system: 'future-review', done: false, completedAt: '', tags: [], date: '' });
  await startWith(page, korvel, doc);
  await page.evaluate(() => window.korvelTest!.openPage('future'));
  await page.getByRole('button', { name: 'Review now' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Deferred Projects review');
  const rows = dialog(page).locator('.review-row');
  await expect(rows.locator('.review-text')).toHaveText(['Learn to sail', 'Build a kayak', 'Photo book']);
  await expect(rows.first().getByRole('img', { name: 'Effort 2 · Gold · High reward' })).toBeVisible();
  await rows.filter({ hasText: 'Build a kayak' }).getByRole('button', { name: 'Keep' }).click();
  await rows.filter({ hasText: 'Learn to sail' }).getByRole('button', { name: 'Activate' }).click();
  await rows.filter({ hasText: 'Photo book' }).getByRole('button', { name: 'Activate' }).click();
  await expect(dialog(page).getByText('No deferred projects to review.')).toBeVisible();
  await dialog(page).getByRole('button', { name: 'Finish review' }).click();
  await expect(toast(page)).toHaveText('Deferred Projects reviewed');

  const stored = await reloadAndRead(page, korvel);
  const task = (id: string) => stored.tasks.find((t) => t.id === id)!;
  expect(task('sail')).toMatchObject({ place: 'inbox', page: 'home', highlight: false });
  expect(task('kayak')).toMatchObject({ place: 'project', page: 'future' });
  expect(task('review')).toMatchObject({ done: true, completedAt: '2026-03-04' });
  expect(stored.pages.find((p) => p.id === 'p-book')!.dormant).toBe(false);
  expect(stored.settings.nextFuture).toBe('2026-06-04');
});

test('completed tasks are found as typed and reopened', async ({ page, korvel }) => {
  await startWith(page, korvel, reviewsWorkspace());
  await page.evaluate(() => window.korvelTest!.change(() => {
    window.korvelTest!.S.tasks.find((t) => t.id === 'old')!.archived = true;
  }));
  await fromTools(page, 'Completed');
  const entries = dialog(page).locator('.history-entry');
  await expect(entries.locator('.history-text')).toHaveText(
    ['Say "hi", then leave', 'Renew passport', 'Ship the newsletter', 'Water plants', 'File last year\'s receipts']);
  await expect(entries.last().locator('.history-detail')).toHaveText('Zevadudere · Feb 18 · Archived');
  await expect(entries.nth(2).locator('.history-detail')).toHaveText('Website relaunch · Mar 2');
  await page.getByRole('searchbox', { name: 'Search completed tasks' }).fill('PASS');
  await expect(entries.locator('.history-text')).toHaveText(['Renew passport']);
  await entries.getByRole('button', { name: 'Reopen' }).click();
  await expect(dialog(page).getByText('No completed tasks.')).toBeVisible();
  await expect(page.getByRole('searchbox', { name: 'Search completed tasks' })).toBeFocused();
  expect(await page.evaluate(() => window.korvelTest!.S.tasks.find((t) => t.id === 'passport')!.done)).toBe(false);
  await settled(page);
});

test('the review and report dialogs in every theme, for review', async ({ page, korvel }) => {
  test.setTimeout(120_000);
  for (const theme of THEMES) {
    await startWith(page, korvel, reviewsWorkspace({ theme: theme.key }));
    await page.getByRole('button', { name: 'Weekly Review' }).click();
    await expect(dialog(page).locator('.review-row')).toHaveCount(2);
    await page.screenshot({ animations: 'disabled', path: screenPath(`review-${theme.key}-weekly.png`) });
    await dialog(page).getByRole('button', { name: 'View accomplishments' }).click();
    await expect(page.locator('#modalTitle')).toHaveText('Accomplishments');
    await page.screenshot({ animations: 'disabled', path: screenPath(`review-${theme.key}-report.png`) });
    await page.keyboard.press('Escape');
    await settled(page);
  }
});
