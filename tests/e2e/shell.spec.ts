import AxeBuilder from '@axe-core/playwright';
import { expect, openPlanner, screenPath, test, VERSION } from './fixtures';
import { THEMES } from '../../web/src/planner/model/document';

test('the page shell carries every fixed element, text and label', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await openPlanner(page);

  await expect(page).toHaveTitle(`Korvel ${VERSION}`);
  expect(await page.locator('html').getAttribute('lang')).toBe('en');
  expect(await page.locator('meta[name="theme-color"]').getAttribute('content')).toBe('#2055A5');
  expect(await page.locator('link[rel="icon"]').getAttribute('href')).toBe('Korvel.ico');
  expect(await page.locator('script').evaluateAll((s) => s.map((n) => [n.getAttribute('src'), (n as HTMLScriptElement).defer])))
    .toEqual([['tandem-qr.js', true], ['tandem.js', true], ['app.js', true]]);

  await expect(page.locator('#brandLogo')).toHaveAttribute('alt', 'Korvel');
  await expect(page.locator('#brandName')).toHaveText('KORVEL');
  // The sticky button is in the shell, hidden until its feature exists.
  await expect(page.locator('#search')).toHaveAttribute('placeholder', 'Search everything');
  await expect(page.locator('#search')).toHaveAttribute('aria-label', 'Search everything');
  await expect(page.locator('#top .search')).toContainText('Ctrl K');
  await expect(page.locator('#top .search')).toBeVisible();
  await expect(page.locator('#saveStatus')).toBeHidden();
  await expect(page.locator('#saveStatus')).toHaveAttribute('role', 'status');
  await expect(page.locator('#capture')).toHaveText('＋ Capture');
  await expect(page.locator('#settings')).toHaveAttribute('title', 'Settings');
  await expect(page.locator('#settings')).toHaveAttribute('aria-label', 'Settings');
  await expect(page.locator('#settings')).toBeVisible();
  await expect(page.locator('#ribbon [data-menu]')).toHaveText(['Home', 'Insert', 'View', 'Tools', 'Other']);
  expect(await page.locator('#ribbon [data-menu]').evaluateAll((b) => b.map((n) => (n as HTMLElement).dataset.menu)))
    .toEqual(['home', 'insert', 'view', 'tools', 'other']);
  await expect(page.locator('[data-menu="home"]')).toHaveClass(/active/);
  await expect(page.locator('#globalSticky')).toHaveText('▣ Sticky');
  await expect(page.locator('#globalSticky')).toHaveAttribute('title', 'New sticky note');
  await expect(page.locator('#globalSticky')).toBeVisible();
  await expect(page.locator('#stickyLayer')).toHaveAttribute('aria-label', 'Sticky notes');
  expect(await page.locator('#layout > nav#tabs').getAttribute('aria-label')).toBe('Zevadudere and projects');
  await expect(page.locator('#main #workspace')).toHaveCount(1);
  await expect(page.locator('#modalBackdrop')).toBeHidden();
  await expect(page.locator('#modal')).toHaveAttribute('aria-modal', 'true');
  await expect(page.locator('#modal')).toHaveAttribute('aria-labelledby', 'modalTitle');
  await expect(page.locator('#closeModal')).toHaveAttribute('aria-label', 'Close');
  await expect(page.locator('#context')).toBeHidden();
  await expect(page.locator('#toast')).toBeHidden();
  await expect(page.locator('#fileInput')).toHaveAttribute('type', 'file');
  await expect(page.locator('#stickyLayer')).toHaveCount(1);

  // The Tandem and QR scripts ran under the front door's policy.
  expect(await page.evaluate(() => [typeof window.tandemStart, typeof window.tandemLocalSaved, typeof (window as any).TandemQRCode]))
    .toEqual(['function', 'function', 'function']);
  expect(errors).toEqual([]);
});

const SIZES = [
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
  { width: 1024, height: 700 },
];

test('every theme looks finished and has no serious accessibility fault', async ({ page }) => {
  await openPlanner(page);
  for (const theme of THEMES) {
    await page.evaluate((key) => window.korvelTest!.applyAppearance('korvel', key), theme.key);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.screenshot({ animations: 'disabled', path: screenPath(`${theme.key}-${size.width}x${size.height}.png`) });
    }
    await page.setViewportSize(SIZES[0]!);
    const scan = async (state: string) => {
      const result = await new AxeBuilder({ page }).analyze();
      const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
      expect(bad.map((v) => `${state}: ${v.id} ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)).toEqual([]);
    };
    await scan(`${theme.key} page`);
    await page.evaluate(() => window.korvelTest!.quit());
    await expect(page.getByRole('dialog', { name: 'Exit Korvel?' })).toBeVisible();
    await page.evaluate(() => window.korvelTest!.toast('Backup exported'));
    await page.screenshot({ animations: 'disabled', path: screenPath(`${theme.key}-dialog.png`) });
    await scan(`${theme.key} dialog`);
    await page.keyboard.press('Escape');
  }
});

test('the header keeps its place when the save status comes and goes', async ({ page }) => {
  await openPlanner(page);
  const boxes = () => page.evaluate(() => ['brandName', 'capture'].map((id) => {
    const r = document.getElementById(id)!.getBoundingClientRect();
    return [Math.round(r.x), Math.round(r.width)];
  }));
  const before = await boxes();
  await page.route('**/api/data', (route) => (route.request().method() === 'PUT' ? route.fulfill({ status: 500 }) : route.fallback()));
  await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.mark = 1; }));
  await expect(page.locator('#saveStatus')).toHaveText('Save failed');
  expect(await boxes()).toEqual(before);
  await page.screenshot({ animations: 'disabled', path: screenPath('electric-save-failed.png') });
});
