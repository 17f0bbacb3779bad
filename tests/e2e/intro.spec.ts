// The tutorial of a new workspace, the about box with its legal documents, the startup
// preferences kept by the core, and the fade-in after the host's intro.
import type { Page, Route } from '@playwright/test';
import { THEMES } from '../../web/src/planner/model/document';
import { expect, MARKER, ORIGIN, openPlanner, screenPath, settled, test } from './fixtures';
import { dialog, startWith, workspace } from './planner-helpers';

const title = (page: Page) => page.locator('#modalTitle');
const button = (page: Page, name: string) => page.locator('#modalBody').getByRole('button', { name, exact: true });

async function reloadPlanner(page: Page): Promise<void> {
  await settled(page);
  await page.reload();
  await page.waitForFunction(() => window.korvelTest?.started === true);
}

test.describe('the tutorial of a first start', () => {
  test.use({ firstStart: true });

  const ways: [string, (page: Page) => Promise<void>][] = [
    ['Get started on page 12', async (page) => {
      for (let n = 1; n < 12; n++) await button(page, 'Next').click();
      await expect(dialog(page)).toContainText('12 of 12');
      await button(page, 'Get started').click();
    }],
    ['Skip tutorial on page 3', async (page) => {
      await button(page, 'Next').click();
      await button(page, 'Next').click();
      await expect(title(page)).toHaveText('First 30');
      await button(page, 'Skip tutorial').click();
    }],
    ['Escape on page 1', (page) => page.keyboard.press('Escape')],
  ];
  for (const [name, close] of ways) {
    test(`${name} marks it seen, and a reload does not show it again`, async ({ page, korvel }) => {
      await openPlanner(page);
      await expect(title(page)).toHaveText('Welcome');
      await expect(dialog(page)).toContainText('1 of 12');
      await close(page);
      await expect(dialog(page)).toBeHidden();
      await settled(page);
      expect((await korvel.stored())!.settings.tutorialSeen).toBe(true);
      // Not an edit of the user's: nothing to undo.
      expect(await page.evaluate(() => window.korvelTest!.undoStack.length)).toBe(0);
      await reloadPlanner(page);
      await expect(page.locator('#modalBackdrop')).toBeHidden();
    });
  }

  test('the pages step forward and back, and a click beside the tutorial keeps it', async ({ page }) => {
    await openPlanner(page);
    await expect(button(page, 'Back')).toBeDisabled();
    await expect(page.locator('#modal')).toBeFocused();
    await page.locator('#modalBackdrop').click({ position: { x: 5, y: 400 } });
    await expect(title(page)).toHaveText('Welcome');
    const titles: string[] = [];
    for (let n = 1; n <= 12; n++) {
      titles.push((await title(page).textContent())!);
      await expect(dialog(page).locator('.tutorial-count')).toHaveText(`${n} of 12`);
      const fill = await dialog(page).locator('.tutorial-fill').evaluate((f) => (f as HTMLElement).style.width);
      expect(parseFloat(fill)).toBeCloseTo((n / 12) * 100, 3);
      if (n < 12) await button(page, 'Next').click();
    }
    expect(titles).toEqual(['Welcome', 'The Inbox', 'First 30', 'Major Tasks', 'Minor Tasks', 'Waiting', 'Reference',
      'Future Tasks', 'Semi-hide a project', 'Deferred Projects', 'Effort and Reward', 'Weekly Review']);
    await expect(button(page, 'Next')).toHaveCount(0);
    await button(page, 'Back').click();
    await expect(title(page)).toHaveText('Effort and Reward');
    await expect(dialog(page).locator('.tutorial-ratings tr').first()).toHaveText(['Reward', 'Low effort', 'Moderate effort', 'High effort'].join(''));
    await expect(dialog(page).locator('.tutorial-ratings .tag.rating')).toHaveCount(9);
    await button(page, 'Back').click();
    await button(page, 'Back').click();
    await expect(title(page)).toHaveText('Semi-hide a project');
    await expect(dialog(page).locator('.tutorial-project')).toHaveText(['Newsletter›', '', 'Website›']);
    await expect(dialog(page)).toContainText('The purple project is semi-hidden.');
    await expect(page.locator('#modal')).toBeFocused();
  });
});

test('Tools opens the tutorial again, and About shows both documents', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  const tools = page.locator('#tools');
  await page.getByRole('button', { name: 'Tools', exact: true }).click();
  await tools.getByRole('button', { name: 'Tutorial' }).click();
  await expect(title(page)).toHaveText('Welcome');
  await page.keyboard.press('Escape');
  await expect(tools.getByRole('button', { name: 'Tutorial' })).toBeFocused();

  await tools.getByRole('button', { name: 'About' }).click();
  await expect(title(page)).toHaveText('About Korvel');
  await expect(dialog(page)).toContainText('Korvel 1.43');
  const expected = await (await fetch(`${ORIGIN}/Korvel-Privacy-Policy.txt`)).text();
  await button(page, 'Privacy Policy').click();
  const text = page.getByRole('region', { name: 'Privacy Policy' });
  await expect(text).toHaveText(expected.trim());
  expect(await text.evaluate((t) => t.textContent)).toBe(expected);
  await button(page, 'Back').click();
  await button(page, 'License Agreement').click();
  await expect(page.getByRole('region', { name: 'License Agreement' })).toContainText(/\S/);
  await expect(page.getByRole('region', { name: 'License Agreement' })).not.toHaveText('Loading…');
  await button(page, 'Close').click();
  await expect(dialog(page)).toBeHidden();
  await expect(tools.getByRole('button', { name: 'About' })).toBeFocused();
});

test('a legal document that cannot be fetched says where a copy is', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  await page.route('**/Korvel-License-Agreement.txt', (route) => route.fulfill({ status: 404, body: 'gone' }));
  await page.route('**/Korvel-Privacy-Policy.txt', (route) => route.abort());
  for (const name of ['License Agreement', 'Privacy Policy']) {
    await page.evaluate(() => window.korvelTest!.about());
    await button(page, name).click();
    await expect(page.getByRole('region', { name })).toHaveText('Document unavailable. A copy is in your Korvel installation folder.');
  }
});

test.describe('the startup preferences', () => {
  /** Opens the Startup section by itself in the dialog frame. */
  const openStartup = (page: Page) => page.evaluate(() =>
    window.korvelTest!.openModal('Settings', (body) => window.korvelTest!.startupSettings(body)));
  const show = (page: Page) => dialog(page).getByRole('checkbox', { name: 'Show startup animation' });
  const sound = (page: Page) => dialog(page).getByRole('checkbox', { name: 'Play startup sound' });

  test('two quick changes are sent one after the other, each with only its own key', async ({ page, korvel }) => {
    await startWith(page, korvel, workspace());
    const events: string[] = [];
    const bodies: unknown[] = [];
    let release!: () => void;
    const held = new Promise<void>((r) => { release = r; });
    await page.route('**/api/presentation', async (route: Route) => {
      if (route.request().method() !== 'PUT') return route.fallback();
      const n = bodies.push(route.request().postDataJSON());
      events.push(`start ${n}`);
      if (n === 1) await held;
      const response = await route.fetch();
      await route.fulfill({ response });
      events.push(`end ${n}`);
    });
    await openStartup(page);
    await expect(show(page)).toBeChecked();
    await expect(sound(page)).toBeEnabled();
    await sound(page).uncheck();
    await show(page).uncheck();
    await expect(sound(page)).toBeDisabled();
    await expect.poll(() => events).toEqual(['start 1']);
    release();
    await expect.poll(() => events).toEqual(['start 1', 'end 1', 'start 2', 'end 2']);
    expect(bodies).toEqual([{ playStartupSound: false }, { showStartup: false }]);
    const stored = await (await fetch(`${ORIGIN}/api/presentation`, { headers: MARKER })).json();
    expect(stored).toMatchObject({ showStartup: false, playStartupSound: false });
    // Ticking the first again enables the second without changing it; the document is untouched.
    await show(page).check();
    await expect(sound(page)).toBeEnabled();
    await expect(sound(page)).not.toBeChecked();
    await expect.poll(() => bodies.length).toBe(3);
    expect(bodies[2]).toEqual({ showStartup: true });
    expect(await page.evaluate(() => [window.korvelTest!.undoStack.length, window.korvelTest!.dirty])).toEqual([0, false]);
    // A reload shows what the core keeps.
    await page.keyboard.press('Escape');
    await reloadPlanner(page);
    await openStartup(page);
    await expect(show(page)).toBeChecked();
    await expect(sound(page)).not.toBeChecked();
  });

  test('a refused change says so and keeps the choice on screen', async ({ page, korvel }) => {
    await startWith(page, korvel, workspace());
    await page.route('**/api/presentation', (route) => (route.request().method() === 'PUT' ? route.fulfill({ status: 500 }) : route.fallback()));
    await openStartup(page);
    await show(page).uncheck();
    await expect(page.locator('#toast')).toHaveText('Could not save preferences');
    await expect(show(page)).not.toBeChecked();
    const stored = await (await fetch(`${ORIGIN}/api/presentation`, { headers: MARKER })).json();
    expect(stored.showStartup).toBe(true);
  });
});

test.describe('the fade-in after the intro', () => {
  for (const reduced of [false, true]) {
    test(reduced ? 'does not play when reduced motion is asked for' : 'plays once over the page', async ({ page, korvel }) => {
      await page.emulateMedia({ reducedMotion: reduced ? 'reduce' : 'no-preference' });
      await korvel.store(workspace());
      // The page as the front door serves it right after the intro.
      await page.route(`${ORIGIN}/`, async (route) => {
        const response = await route.fetch();
        const html = (await response.text()).replace('<body>', '<body data-intro-complete>');
        await route.fulfill({ response, body: html });
      });
      await openPlanner(page);
      expect(await page.evaluate(() => [document.body.hasAttribute('data-intro-complete'), document.body.getAnimations().length]))
        .toEqual([false, reduced ? 0 : 1]);
    });
  }
});

test('the tutorial, the about box and a legal document in every theme', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  for (const theme of THEMES) {
    await page.evaluate((key) => window.korvelTest!.applyAppearance('korvel', key), theme.key);
    await page.evaluate(() => window.korvelTest!.showTutorial());
    for (const n of [1, 3, 9, 11]) {
      while (!(await dialog(page).locator('.tutorial-count').textContent())!.startsWith(`${n} `)) await button(page, 'Next').click();
      await page.screenshot({ animations: 'disabled', path: screenPath(`${theme.key}-tutorial-${n}.png`) });
    }
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.korvelTest!.about());
    await page.screenshot({ animations: 'disabled', path: screenPath(`${theme.key}-about.png`) });
    await button(page, 'License Agreement').click();
    await expect(page.getByRole('region', { name: 'License Agreement' })).not.toHaveText('Loading…');
    await page.screenshot({ animations: 'disabled', path: screenPath(`${theme.key}-license.png`) });
    await page.keyboard.press('Escape');
  }
});
