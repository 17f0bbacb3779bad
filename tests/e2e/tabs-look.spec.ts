// The tab strip, the sidebar and the ribbon in every theme at both window sizes: screenshots for
// review, and no accessibility fault of any impact.
import type { Page } from '@playwright/test';
import { THEMES } from '../../web/src/planner/model/document';
import { expectNoAxeViolations } from './axe';
import { expect, screenPath, settled, test } from './fixtures';
import { startWith } from './planner-helpers';
import { manyProjects, stripAtRest, tabOf } from './tabs-helpers';

const SIZES = [{ width: 1280, height: 800 }, { width: 1920, height: 1080 }];

async function shoot(page: Page, name: string): Promise<void> {
  await stripAtRest(page);
  await page.screenshot({ animations: 'disabled', path: screenPath(name) });
}

test('the tab bar, the sidebar with forty projects and the ribbon in every theme', async ({ page, korvel }) => {
  test.setTimeout(240_000);
  for (const theme of THEMES) {
    const doc = manyProjects(40, { theme: theme.key });
    doc.pages.find((p) => p.id === 'p3')!.dormant = true;
    await page.addInitScript(() => localStorage.setItem('korvel.sidebar.semiHidden.v1', JSON.stringify(['p2', 'p5'])));
    await startWith(page, korvel, doc);
    await tabOf(page, 'p-site').click();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await shoot(page, `tabs-${theme.key}-horizontal-${size.width}x${size.height}.png`);
    }
    await expectNoAxeViolations(page, `${theme.key} tab bar`);

    await page.evaluate(() => window.korvelTest!.change(() => {
      window.korvelTest!.S.settings.layout = 'vertical';
      window.korvelTest!.S.settings.subpageLayout = 'indented';
    }));
    await expect(page.locator('.subpage-group')).toBeVisible();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await shoot(page, `tabs-${theme.key}-sidebar-${size.width}x${size.height}.png`);
    }
    await expectNoAxeViolations(page, `${theme.key} sidebar`);
    // Scrolled to its end, with the keyboard on the last project.
    await tabOf(page, 'p39').focus();
    await page.keyboard.press('End');
    await shoot(page, `tabs-${theme.key}-sidebar-end.png`);

    for (const menu of ['Home', 'View', 'Tools', 'Other']) {
      await page.getByRole('button', { name: menu, exact: true }).click();
      await page.locator('#ribbon').screenshot({ animations: 'disabled', path: screenPath(`ribbon-${theme.key}-${menu.toLowerCase()}.png`) });
    }
    await settled(page);
  }
});

/** A screenshot of what surrounds the focused control, for looking at its focus ring. */
async function shotFocus(page: Page, name: string): Promise<void> {
  const box = (await page.locator(':focus').boundingBox())!;
  const x = Math.max(0, box.x - 40);
  const y = Math.max(0, box.y - 30);
  await page.screenshot({ animations: 'disabled', path: screenPath(name), clip: { x, y, width: box.width + 80, height: box.height + 60 } });
}

test('keyboard focus shows on the home tab, a project tab, a sub-page and a ribbon tool in every theme', async ({ page, korvel }) => {
  test.setTimeout(120_000);
  for (const theme of THEMES) {
    await startWith(page, korvel, manyProjects(4, { theme: theme.key, layout: 'vertical', subpageLayout: 'indented' }));
    await tabOf(page, 'p-site').click();
    await stripAtRest(page);
    await page.locator('#tools').getByRole('button', { name: 'Undo' }).focus();
    await page.keyboard.press('Tab');
    await expect(tabOf(page, 'p-site')).toBeFocused();
    await shotFocus(page, `focus-${theme.key}-project-tab.png`);
    await page.keyboard.press('ArrowDown');
    await shotFocus(page, `focus-${theme.key}-subpage.png`);
    await page.keyboard.press('Home');
    await expect(tabOf(page, 'home')).toBeFocused();
    await shotFocus(page, `focus-${theme.key}-home-tab.png`);
    await page.keyboard.press('Shift+Tab');
    await shotFocus(page, `focus-${theme.key}-tool.png`);
    await settled(page);
  }
});

test('the home tab: its own mark, 14 px from the first project across the top and in the sidebar', async ({ page, korvel }) => {
  await startWith(page, korvel, manyProjects(2));
  const home = tabOf(page, 'home');
  const gap = async () => {
    const a = (await home.boundingBox())!;
    const b = (await tabOf(page, 'p-site').boundingBox())!;
    return (await page.locator('#layout').getAttribute('class'))?.includes('vertical') ? b.y - (a.y + a.height) : b.x - (a.x + a.width);
  };
  expect(await gap()).toBeCloseTo(14, 0);
  expect(await home.evaluate((n) => {
    const s = getComputedStyle(n);
    const bolt = getComputedStyle(n, '::before');
    return [s.borderTopLeftRadius, s.borderTopColor, s.color, bolt.width, bolt.height, s.boxShadow.includes('inset')];
  })).toEqual(['9px', 'rgb(12, 68, 125)', 'rgb(255, 255, 255)', '13px', '18px', true]);
  await home.focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowLeft');
  expect(await home.evaluate((n) => {
    const s = getComputedStyle(n);
    return [s.outlineColor, s.outlineWidth, s.outlineOffset];
  })).toEqual(['rgb(237, 171, 25)', '2px', '2px']);
  await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.layout = 'vertical'; }));
  expect(await gap()).toBeCloseTo(14, 0);
  await settled(page);
});

test('drop markers across the top and in the sidebar', async ({ page, korvel }) => {
  await startWith(page, korvel, manyProjects(4, { layout: 'vertical', subpageLayout: 'indented' }));
  await tabOf(page, 'p-site').click();
  await stripAtRest(page);
  const hold = async (source: string, target: string, fraction: number, name: string) => {
    await tabOf(page, source).hover();
    await page.mouse.down();
    const box = (await tabOf(page, target).boundingBox())!;
    const vertical = (await page.locator('#layout').getAttribute('class'))!.includes('vertical');
    await page.mouse.move(box.x + (vertical ? box.width / 2 : box.width * fraction), box.y + (vertical ? box.height * fraction : box.height / 2), { steps: 8 });
    await expect(tabOf(page, target)).toHaveClass(fraction > 0.5 ? /tab-drop-after/ : /tab-drop-before/);
    await expect(tabOf(page, source)).toHaveClass(/tab-dragging/);
    await page.screenshot({ animations: 'disabled', path: screenPath(name), clip: { x: 0, y: Math.max(0, box.y - 120), width: 900, height: 240 } });
    await page.keyboard.press('Escape');
    await page.mouse.up();
  };
  await hold('p1', 'p2', 0.8, 'tabs-drop-sidebar.png');
  await page.evaluate(() => window.korvelTest!.change(() => {
    window.korvelTest!.S.settings.layout = 'horizontal';
    window.korvelTest!.S.settings.subpageLayout = 'horizontal';
  }));
  await hold('p1', 'p3', 0.2, 'tabs-drop-bar.png');
  await settled(page);
});
