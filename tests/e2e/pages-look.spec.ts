// The page views in every theme and at two window sizes: screenshots for review, and no
// accessibility fault of any impact.
import type { Page } from '@playwright/test';
import { THEMES } from '../../web/src/planner/model/document';
import { expectNoAxeViolations } from './axe';
import { expect, screenPath, test } from './fixtures';
import { startWith } from './planner-helpers';
import { pagesWorkspace, showPage } from './pages-helpers';

test('project, Deferred Projects and Reference pages look finished in every theme', async ({ page, korvel }) => {
  test.setTimeout(240_000);
  await startWith(page, korvel, pagesWorkspace());
  for (const theme of THEMES) {
    await page.evaluate((key) => {
      window.korvelTest!.S.settings.theme = key;
      window.korvelTest!.draw();
    }, theme.key);
    await expect(page.locator('body')).toHaveAttribute('data-theme', theme.key);
    for (const id of ['p-site', 'future', 'reference']) {
      await showPage(page, id);
      await expect(page.locator('.page-view')).toBeVisible();
      for (const size of [{ width: 1920, height: 1080 }, { width: 1280, height: 800 }]) {
        await page.setViewportSize(size);
        await page.screenshot({ animations: 'disabled', path: screenPath(`page-${id}-${theme.key}-${size.width}x${size.height}.png`) });
      }
      await expectNoAxeViolations(page, `${theme.key} ${id}`);
    }
    // The page dialogs over their pages.
    for (const [name, open] of [
      ['options', () => page.locator('#tools').getByRole('button', { name: 'Project options' }).click()],
      ['deferred', async () => {
        await showPage(page, 'future');
        await page.getByRole('button', { name: 'Add deferred project' }).click();
      }],
    ] as const) {
      await showPage(page, 'p-site');
      await open();
      await expect(page.locator('#modal')).toBeVisible();
      await page.screenshot({ animations: 'disabled', path: screenPath(`page-dialog-${name}-${theme.key}.png`) });
      await page.keyboard.press('Escape');
    }
    // Sub-pages in the sidebar, and a sub-page on paper of its own colour (the theme's ink may
    // not read on it, so the notes bring their own).
    await setLook(page, { layout: 'vertical', subpageLayout: 'indented', activeSubpage: 'sp-notes' });
    await showPage(page, 'p-site');
    await expect(page.locator('.page-view h3')).toHaveText('Meeting notes');
    await page.screenshot({ animations: 'disabled', path: screenPath(`page-p-site-${theme.key}-sidebar-paper.png`) });
    await expectNoAxeViolations(page, `${theme.key} sidebar and own paper`);
    await setLook(page, { layout: 'horizontal', subpageLayout: 'horizontal', activeSubpage: 'sp-plan' });
  }
});

/** The tab layout and the selected sub-page of the sample project. */
async function setLook(page: Page, look: { layout: string; subpageLayout: string; activeSubpage: string }): Promise<void> {
  await page.evaluate((l) => {
    const { S, draw } = window.korvelTest!;
    Object.assign(S.settings, { layout: l.layout, subpageLayout: l.subpageLayout });
    S.pages.find((p) => p.id === 'p-site')!.activeSubpage = l.activeSubpage;
    draw();
  }, look);
}
