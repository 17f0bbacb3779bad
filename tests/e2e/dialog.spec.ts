import { expect, openPlanner, test } from './fixtures';

/** Opens a dialog built from the frame's own controls, as every dialog of the planner is. */
async function openSample(page: import('@playwright/test').Page, wide: boolean, withText = true): Promise<void> {
  await page.evaluate(([wide, withText]) => {
    const k = window.korvelTest!;
    (window as any).saved = 0;
    (window as any).deleted = 0;
    k.openModal('Sample', (body) => {
      k.checkLine(body, 'Remember me', true);
      if (withText) k.field(body, 'Name', k.input('Ada'), true);
      k.field(body, 'Size', k.sel([[1, 'Small'], [2, 'Large']], '2'));
      k.actions(body, () => { (window as any).saved++; }, 'Create', () => { (window as any).deleted++; });
    }, wide);
  }, [wide, withText] as const);
}

test('the dialog frame: title, width, focus, buttons and the ways to close it', async ({ page }) => {
  await openPlanner(page);
  const dialog = page.getByRole('dialog', { name: 'Sample' });

  await openSample(page, false);
  await expect(dialog).toBeVisible();
  expect(await page.evaluate(() => window.korvelTest!.modalOpen)).toBe(true);
  expect(await dialog.evaluate((d) => (d as HTMLElement).offsetWidth)).toBe(570);
  // The first text control takes the focus, not the check box before it.
  await expect(page.getByLabel('Name')).toBeFocused();
  await expect(page.getByLabel('Size')).toHaveValue('2');
  await expect(page.getByRole('checkbox', { name: 'Remember me' })).toBeChecked();
  await expect(page.locator('.modal-actions button')).toHaveText(['Delete', 'Cancel', 'Create']);
  await page.getByRole('button', { name: 'Create' }).click();
  await page.getByRole('button', { name: 'Delete' }).click();
  expect(await page.evaluate(() => [(window as any).saved, (window as any).deleted])).toEqual([1, 1]);
  await expect(dialog).toBeVisible();
  await page.getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog).toBeHidden();
  expect(await page.evaluate(() => window.korvelTest!.modalOpen)).toBe(false);

  // Wide, and never wider than the window.
  await openSample(page, true);
  expect(await dialog.evaluate((d) => (d as HTMLElement).offsetWidth)).toBe(760);
  await page.setViewportSize({ width: 700, height: 700 });
  await openSample(page, true);
  expect(await dialog.evaluate((d) => (d as HTMLElement).offsetWidth)).toBeLessThanOrEqual(700);
  await page.setViewportSize({ width: 1280, height: 800 });

  // A click inside the dialog keeps it; the close button, the backdrop and Escape close it and
  // put the stored look back over a preview.
  for (const close of ['button', 'backdrop', 'escape'] as const) {
    await openSample(page, false);
    await page.evaluate(() => window.korvelTest!.applyAppearance('korvel', 'midnight'));
    await page.locator('#modalTitle').click();
    await expect(dialog).toBeVisible();
    if (close === 'button') await page.getByRole('button', { name: 'Close' }).click();
    if (close === 'backdrop') await page.locator('#modalBackdrop').click({ position: { x: 5, y: 400 } });
    if (close === 'escape') await page.keyboard.press('Escape');
    await expect(dialog).toBeHidden();
    await expect(page.locator('body')).toHaveAttribute('data-theme', 'electric');
  }

  // With no text control the frame itself holds the focus, so Escape and Tab work at once.
  await openSample(page, false, false);
  await expect(page.getByLabel('Size')).toBeFocused();
  await page.evaluate(() => window.korvelTest!.openModal('Empty', () => {}));
  await expect(page.locator('#modal')).toBeFocused();
  await expect(page.getByRole('dialog', { name: 'Empty' })).toBeVisible();
  await expect(page.locator('#modalBody')).toBeEmpty();
});

test('the ribbon menus select and show their tools', async ({ page }) => {
  await openPlanner(page);
  const tools = page.locator('#tools');
  await expect(tools.getByRole('button', { name: 'Undo' })).toBeVisible();
  await page.getByRole('button', { name: 'Tools', exact: true }).click();
  await expect(page.locator('[data-menu="tools"]')).toHaveClass(/active/);
  await expect(page.locator('[data-menu="home"]')).not.toHaveClass(/active/);
  await expect(page.locator('[data-menu="tools"]')).toHaveAttribute('aria-pressed', 'true');
  for (const name of ['Export backup', 'Restore backup', 'Exit']) await expect(tools.getByRole('button', { name })).toBeVisible();
  await expect(tools.getByRole('button', { name: 'Undo' })).toHaveCount(0);
  await page.getByRole('button', { name: 'Home', exact: true }).click();
  await tools.getByRole('button', { name: 'Undo' }).click();
  await expect(page.locator('#toast')).toHaveText('Nothing to undo');
});
