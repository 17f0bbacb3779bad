import { readFile } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { expect, openPlanner, SaveLog, settled, test } from './fixtures';

const toast = (page: Page) => page.locator('#toast');

/** Starts a restore from the Tools menu and hands it a file. */
async function chooseBackup(page: Page, name: string, contents: string): Promise<void> {
  await page.getByRole('button', { name: 'Tools' }).click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Restore backup' }).click();
  await (await chooser).setFiles({ name, mimeType: 'application/json', buffer: Buffer.from(contents) });
}

function localToday(): string {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

test('a backup is the whole document, indented, named by brand and day', async ({ page }) => {
  await openPlanner(page);
  await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.mark = 'backed up'; }));
  await page.getByRole('button', { name: 'Tools' }).click();
  const download = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Export backup' }).click();
  const file = await download;
  expect(file.suggestedFilename()).toBe(`Korvel-Backup-${localToday()}.json`);
  const text = await readFile((await file.path())!, 'utf8');
  const S = await page.evaluate(() => window.korvelTest!.S);
  expect(text).toBe(JSON.stringify(S, null, 2));
  await expect(toast(page)).toHaveText('Backup exported');
});

test.describe('an unusable backup changes nothing', () => {
  const cases: [string, string][] = [
    ['version 2', JSON.stringify({ version: 2, settings: {}, pages: [{ id: 'home', name: 'H' }], tasks: [] })],
    ['not JSON', 'Dear diary,\nnothing to see here.'],
    ['JSON null', 'null'],
    ['a note that is not an object', JSON.stringify({ version: 1, pages: [{ id: 'home', name: 'H', notes: [null] }], tasks: [] })],
  ];
  for (const [name, contents] of cases) {
    test(name, async ({ page }) => {
      await openPlanner(page);
      await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.mark = 'mine'; }));
      const before = await page.evaluate(() => JSON.stringify(window.korvelTest!.S));
      await chooseBackup(page, 'backup.json', contents);
      await expect(toast(page)).toHaveText('Invalid workspace backup');
      await expect(page.locator('#modalBackdrop')).toBeHidden();
      expect(await page.evaluate(() => [JSON.stringify(window.korvelTest!.S), window.korvelTest!.undoStack.length])).toEqual([before, 1]);
    });
  }
});

test('restoring a backup replaces the workspace, and Ctrl+Z brings the old one back', async ({ page, korvel }) => {
  await openPlanner(page);
  await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.mark = 'current'; }));
  await settled(page);
  const current = await page.evaluate(() => window.korvelTest!.S);

  const backup = {
    version: 1,
    settings: { theme: 'coffee', tutorialSeen: true, mark: 'restored' },
    pages: [{ id: 'home', name: 'Planner', color: '#2055a5' }, { id: 'p9', name: 'Kitchen', color: '#bc7250' }],
    tasks: [{ id: 't1', text: 'Buy tiles', place: 'inbox', page: 'home' }],
    tandemReceipts: ['op-7'],
  };
  await chooseBackup(page, 'Korvel-Backup-2026-03-06.json', JSON.stringify(backup, null, 2));
  const dialog = page.getByRole('dialog', { name: 'Restore backup?' });
  await expect(dialog).toContainText('This replaces your current workspace. Export a backup first if needed.');

  // Cancel leaves everything as it was.
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog).toBeHidden();
  expect(await page.evaluate(() => window.korvelTest!.S.settings.mark)).toBe('current');

  await chooseBackup(page, 'Korvel-Backup-2026-03-06.json', JSON.stringify(backup, null, 2));
  await dialog.getByRole('button', { name: 'Restore' }).click();
  await expect(dialog).toBeHidden();
  await expect(toast(page)).toHaveText('Backup restored');
  const restored = await page.evaluate(() => window.korvelTest!.S);
  expect(restored.settings.mark).toBe('restored');
  expect(restored.tasks.map((t) => t.text)).toEqual(['Buy tiles']);
  expect(restored.tandemReceipts).toEqual(['op-7']);
  expect(restored.pages.map((p) => p.id)).toEqual(['home', 'p9', 'future', 'reference']);
  await expect(page.locator('body')).toHaveAttribute('data-theme', 'coffee');
  expect(await page.evaluate(() => window.korvelTest!.nav.active)).toBe('home');
  await settled(page);
  expect(await korvel.stored()).toEqual(restored);

  await page.locator('body').press('Control+z');
  await expect(toast(page)).toHaveText('Undone');
  const back = await page.evaluate(() => window.korvelTest!.S);
  // The receipts of the restored file stay, so its phone operations are never applied twice.
  expect(back).toEqual({ ...current, tandemReceipts: ['op-7'] });
  await expect(page.locator('body')).toHaveAttribute('data-theme', 'electric');
});

test('exit while saves are refused keeps the planner open', async ({ page, korvel }) => {
  await openPlanner(page);
  await settled(page);
  await page.route('**/api/data', (route) => (route.request().method() === 'PUT' ? route.fulfill({ status: 503 }) : route.fallback()));
  await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.mark = 'unsaved'; }));
  await page.getByRole('button', { name: 'Tools' }).click();
  await page.getByRole('button', { name: 'Exit' }).click();
  const dialog = page.getByRole('dialog', { name: 'Exit Korvel?' });
  await dialog.getByRole('button', { name: 'Exit' }).click();
  await expect(toast(page)).toHaveText('Save failed. Export a backup first.');
  await expect(dialog).toBeVisible();
  await expect(page.locator('#saveStatus')).toHaveText('Save failed');
  expect(korvel.running).toBe(true);
});

test('exit saves, stops Korvel and says so', async ({ page, korvel }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await openPlanner(page);
  const saves = await SaveLog.watch(page);
  await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.mark = 'saved on exit'; }));
  // A control of the workspace had the focus before: the page that closes must not look for it.
  await page.getByRole('button', { name: 'Today' }).click();
  await page.getByRole('button', { name: 'Tools' }).click();
  await page.getByRole('button', { name: 'Exit' }).click();
  const dialog = page.getByRole('dialog', { name: 'Exit Korvel?' });
  // No text in this dialog: only the two buttons.
  expect(await page.locator('#modalBody').evaluate((b) => b.textContent)).toBe('CancelExit');
  await dialog.getByRole('button', { name: 'Exit' }).click();
  await expect(page.locator('body')).toHaveText('Korvel closed. You can close this window.');
  // Whatever the closed page still had scheduled has run, and found nothing to fail on.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  expect(errors).toEqual([]);
  expect(saves.bodies().at(-1)!.settings.mark).toBe('saved on exit');
  expect(saves.events.at(-1)).toBe(`end ${saves.puts.length}`);
  await korvel.waitForExit();
  expect(korvel.running).toBe(false);
});
