// Moving between the dashboard and the Future Tasks view: the tab strip, the Other menu and the
// ribbon tools the Future Tasks view brings.
import type { Page } from '@playwright/test';
import { expect, settled, test } from './fixtures';
import { dialog, fieldOf, reloadAndRead, startWith, storedTask, workspace } from './planner-helpers';

const tabs = (page: Page) => page.getByRole('navigation', { name: 'Zevadudere and projects' });
const homeTab = (page: Page) => tabs(page).getByRole('button', { name: 'Zevadudere' });
const tools = (page: Page) => page.locator('#tools');
const menu = (page: Page, name: string) => page.locator('#ribbon .ribbon-menu').getByRole('button', { name, exact: true });

async function expectDashboard(page: Page): Promise<void> {
  await expect(page.locator('.planner-grid')).toBeVisible();
  await expect(page.locator('.future-view')).toHaveCount(0);
  await expect(homeTab(page)).toHaveAttribute('aria-current', 'page');
}

test('the Future Tasks view opens from the Other menu and the home tab leads back', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  await expect(tabs(page).getByRole('button')).toHaveText(['Zevadudere', 'Website relaunch', '+']);
  await expect(homeTab(page)).toHaveClass(/taskmaster/);
  await expect(homeTab(page)).toHaveAttribute('title', 'Zevadudere');
  await expectDashboard(page);
  const stripBox = await tabs(page).boundingBox();
  const mainBox = await page.locator('#main').boundingBox();

  await menu(page, 'Other').click();
  const futureButton = tools(page).getByRole('button', { name: 'Future Tasks' });
  await expect(futureButton).toHaveAttribute('aria-pressed', 'false');
  await futureButton.click();
  await expect(page.locator('.future-view h2')).toHaveText('Future Tasks');
  await expect(tools(page).getByRole('button', { name: 'Future Tasks' })).toHaveAttribute('aria-pressed', 'true');
  await expect(tools(page).getByRole('button', { name: 'Future Tasks' })).toHaveClass(/current/);
  await expect(homeTab(page)).not.toHaveAttribute('aria-current', /./);
  await expect(homeTab(page)).not.toHaveClass(/active/);
  // The strip and the main area stay where they were.
  expect(await tabs(page).boundingBox()).toEqual(stripBox);
  expect(await page.locator('#main').boundingBox()).toEqual(mainBox);

  // Home and Insert offer only the new future task here; the other menus keep their tools.
  for (const name of ['Home', 'Insert']) {
    await menu(page, name).click();
    await expect(tools(page).getByRole('button')).toHaveText(['＋Future task']);
  }
  await menu(page, 'Tools').click();
  await expect(tools(page).getByRole('button', { name: 'Undo' })).toHaveCount(0);
  await expect(tools(page).getByRole('button', { name: 'Export backup' })).toBeVisible();
  await menu(page, 'Home').click();
  await tools(page).getByRole('button', { name: 'Future task' }).click();
  await expect(fieldOf(page, 'Location')).toHaveValue('future-task');
  await expect(fieldOf(page, 'Scheduled for')).toHaveValue('2026-03-08');
  await fieldOf(page, 'Task').fill('Renew passport');
  await dialog(page).getByRole('button', { name: 'Add task' }).click();
  await expect(page.locator('.future-entry .task-text')).toHaveText(['Renew passport']);

  await homeTab(page).click();
  await expectDashboard(page);
  await expect(tools(page).getByRole('button', { name: 'Undo' })).toBeVisible();
  expect(storedTask(await reloadAndRead(page, korvel), 'Renew passport')).toMatchObject({ place: 'planned', date: '2026-03-08' });
});

for (const key of ['Enter', 'Space']) {
  test(`${key} on the home tab leaves a page without a view`, async ({ page, korvel }) => {
    await startWith(page, korvel, workspace());
    // A task jump can show a project page, which has no view of its own yet.
    await page.evaluate(() => {
      window.korvelTest!.nav.active = 'p-site';
      window.korvelTest!.draw();
    });
    await expect(page.locator('.planner-grid')).toHaveCount(0);
    await expect(homeTab(page)).not.toHaveAttribute('aria-current', /./);
    await homeTab(page).focus();
    await page.keyboard.press(key);
    await expectDashboard(page);
    // The strip is drawn anew, and the focus stays on the home tab.
    await expect(homeTab(page)).toBeFocused();
  });
}

test('the layout setting turns the strip into a sidebar and back', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  const layout = page.locator('#layout');
  const setLayout = (value: string) => page.evaluate((v) => window.korvelTest!.change(() => {
    window.korvelTest!.S.settings.layout = v as 'horizontal' | 'vertical';
  }), value);

  await expect(layout).not.toHaveClass(/vertical/);
  let strip = (await tabs(page).boundingBox())!;
  let main = (await page.locator('#main').boundingBox())!;
  expect(strip.width).toBeGreaterThan(strip.height);
  expect(main.y).toBeGreaterThanOrEqual(strip.y + strip.height);

  await setLayout('vertical');
  await expect(layout).toHaveClass(/vertical/);
  strip = (await tabs(page).boundingBox())!;
  main = (await page.locator('#main').boundingBox())!;
  expect(strip.height).toBeGreaterThan(strip.width);
  expect(main.x).toBeGreaterThanOrEqual(strip.x + strip.width);
  // The home tab fills the sidebar's width and still opens the dashboard.
  const tab = (await homeTab(page).boundingBox())!;
  expect(tab.width).toBeGreaterThan(strip.width / 2);
  await page.evaluate(() => {
    window.korvelTest!.nav.active = 'scheduled';
    window.korvelTest!.draw();
  });
  await homeTab(page).click();
  await expectDashboard(page);

  // The setting is stored, and switching back brings the bar across the top again.
  await settled(page);
  expect((await korvel.stored())!.settings.layout).toBe('vertical');
  await setLayout('horizontal');
  await expect(layout).not.toHaveClass(/vertical/);
  strip = (await tabs(page).boundingBox())!;
  expect(strip.width).toBeGreaterThan(strip.height);
});
