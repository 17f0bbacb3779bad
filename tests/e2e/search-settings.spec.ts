// Search from the header, the keys and the ribbon; the settings dialog's theme preview, layout
// pairing and save rules.
import { THEMES } from '../../web/src/planner/model/document';
import { expect, screenPath, settled, test } from './fixtures';
import { dialog, fieldOf, reloadAndRead, row, startWith, waiting, workspace } from './planner-helpers';

const TASKS = [
  { text: 'Website materials', place: 'waiting' as const, person: 'Alex' },
  { text: 'Call the printer', tags: ['A' as const] },
  { text: 'Pay invoices', place: 'planned' as const, date: '2026-03-05', category: 'major' as const, tags: ['A' as const, '1' as const] },
];

test('search: the header field, Ctrl+K and the ribbon open it; results lead to the task', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace(TASKS));
  const results = dialog(page).locator('.search-results > li');

  // Enter searches for the typed text and empties the field.
  const field = page.getByRole('searchbox', { name: 'Search everything' });
  await field.fill('ALEX');
  await field.press('Enter');
  await expect(dialog(page).locator('#modalTitle')).toHaveText('Search');
  await expect(field).toHaveValue('');
  await expect(page.getByRole('searchbox', { name: 'Tasks, notes, projects…' })).toBeFocused();
  await expect(results).toHaveText(['Alex · Website materialsZevadudere · waiting']);

  await page.getByRole('searchbox', { name: 'Tasks, notes, projects…' }).fill('');
  await dialog(page).getByRole('button', { name: /^A · / }).click();
  await expect(results.locator('.search-hit')).toHaveText(['Call the printer', 'Pay invoices']);
  await dialog(page).getByRole('button', { name: /^1 · / }).click();
  await expect(results).toHaveText(['Pay invoicesZevadudere · planned · Mar 5']);
  await dialog(page).getByRole('button', { name: /^1 · / }).click();
  await dialog(page).getByRole('button', { name: /^A · / }).click();
  await page.getByRole('searchbox', { name: 'Tasks, notes, projects…' }).fill('zzz');
  await expect(results).toHaveText(['No matches.']);
  await page.keyboard.press('Escape');
  await expect(dialog(page)).toBeHidden();

  // Ctrl+K and Meta+K open it, and the browser does not act on the key.
  for (const combo of ['Control+k', 'Meta+k']) {
    await page.evaluate(() => document.addEventListener('keydown', (e) => {
      if (e.key === 'k') (window as unknown as { kept: boolean }).kept = e.defaultPrevented;
    }));
    await page.keyboard.press(combo);
    await expect(dialog(page).locator('#modalTitle')).toHaveText('Search');
    expect(await page.evaluate(() => (window as unknown as { kept: boolean }).kept)).toBe(true);
    await page.keyboard.press('Escape');
  }

  // Home › Tags with nothing selected is search too; a result jumps to its task.
  await page.getByRole('button', { name: 'Home', exact: true }).click();
  await page.getByRole('button', { name: 'Tags' }).click();
  await page.getByRole('searchbox', { name: 'Tasks, notes, projects…' }).fill('website');
  await dialog(page).locator('.search-hit', { hasText: 'Alex · Website materials' }).click();
  await expect(dialog(page)).toBeHidden();
  await expect(row(waiting(page), 'Website materials')).toBeFocused();
});

test('settings: a previewed theme never survives a cancel', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([], { theme: 'copper' }));
  const body = page.locator('body');
  const closings: [string, () => Promise<void>][] = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['Cancel', () => dialog(page).getByRole('button', { name: 'Cancel' }).click()],
    ['close button', () => page.locator('#closeModal').click()],
    ['backdrop', () => page.locator('#modalBackdrop').click({ position: { x: 5, y: 5 } })],
  ];
  for (const [, close] of closings) {
    await page.getByRole('button', { name: 'Settings' }).click();
    await dialog(page).getByRole('button', { name: 'Midnight Turbo' }).click();
    await expect(body).toHaveAttribute('data-theme', 'midnight');
    await expect(dialog(page).getByRole('button', { name: 'Midnight Turbo' })).toHaveAttribute('aria-pressed', 'true');
    await close();
    await expect(dialog(page)).toBeHidden();
    await expect(body).toHaveAttribute('data-theme', 'copper');
  }
  await settled(page);
  expect((await korvel.stored())!.settings.theme).toBe('copper');
});

test('settings: layout pairing, tag names and the review dates are saved by the rules', async ({ page, korvel }) => {
  // Wednesday 2026-03-04; the review day moves from Thursday to Wednesday, so the next review is today.
  await startWith(page, korvel, workspace([], { reviewDay: 4, interval: 3, nextFuture: '2026-05-01', layout: 'horizontal', subpageLayout: 'horizontal' }));
  await page.getByRole('button', { name: 'View', exact: true }).click();
  await page.getByRole('button', { name: 'Theme' }).click();
  await expect(dialog(page).locator('#modalTitle')).toHaveText('Settings');

  const tabs = fieldOf(page, 'Project tabs', 'select');
  const subpages = fieldOf(page, 'Project subpages', 'select');
  await subpages.selectOption('indented');
  await expect(tabs).toHaveValue('vertical');
  await tabs.selectOption('horizontal');
  await expect(subpages).toHaveValue('horizontal');
  await subpages.selectOption('indented');

  await fieldOf(page, 'Weekly Review Day', 'select').selectOption('3');
  await fieldOf(page, '1').fill('');
  await fieldOf(page, 'A').fill('  Errands  ');
  await dialog(page).getByRole('button', { name: 'Honeycomb' }).click();
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await expect(dialog(page)).toBeHidden();
  await expect(page.locator('body')).toHaveAttribute('data-theme', 'honey');

  const s = (await reloadAndRead(page, korvel)).settings;
  expect([s.theme, s.brandThemes.korvel, s.layout, s.subpageLayout]).toEqual(['honey', 'honey', 'vertical', 'indented']);
  expect([s.reviewDay, s.nextReview, s.interval, s.nextFuture]).toEqual([3, '2026-03-04', 3, '2026-05-01']);
  expect([s.tagNames['1'], s.tagNames.A]).toEqual(['1', 'Errands']);

  // The same day chosen again leaves the next review; a new interval moves the next Deferred review.
  await page.getByRole('button', { name: 'Settings' }).click();
  await fieldOf(page, 'Deferred Projects review', 'select').selectOption('6');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  const again = (await reloadAndRead(page, korvel)).settings;
  expect([again.nextReview, again.interval, again.nextFuture]).toEqual(['2026-03-04', 6, '2026-09-04']);
});

test('the five themes, for review: dashboard, a page and a dialog', async ({ page, korvel }) => {
  test.setTimeout(90_000);
  for (const theme of THEMES) {
    await startWith(page, korvel, workspace(TASKS, { theme: theme.key }));
    await page.screenshot({ animations: 'disabled', path: screenPath(`theme-${theme.key}-dashboard.png`) });
    await page.locator('#tabs .tab[data-page="p-site"]').click();
    await page.screenshot({ animations: 'disabled', path: screenPath(`theme-${theme.key}-page.png`) });
    await page.getByRole('button', { name: 'Settings' }).click();
    await expect(dialog(page)).toBeVisible();
    await page.screenshot({ animations: 'disabled', path: screenPath(`theme-${theme.key}-settings.png`) });
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+k');
    await page.getByRole('searchbox', { name: 'Tasks, notes, projects…' }).fill('a');
    await page.screenshot({ animations: 'disabled', path: screenPath(`theme-${theme.key}-search.png`) });
    await page.keyboard.press('Escape');
    await settled(page);
  }
});
