// The page views in every theme and at two window sizes: screenshots for review, and no
// accessibility fault of any impact.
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
  }
});
