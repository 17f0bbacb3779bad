// The tab strip through the screen: reordering by drag and drop and by Alt with the arrow keys,
// drops refused across groups, semi-hidden sidebar projects, the home tab's right-click, and the
// ribbon's Tags dialog. Each ends with what the core stored.
import type { Locator, Page } from '@playwright/test';
import { expect, settled, test } from './fixtures';
import { dialog, fieldOf, inbox, reloadAndRead, row, startWith, storedTask, workspace } from './planner-helpers';
import { manyProjects, projectOrder, stripAtRest, tabOf } from './tabs-helpers';

const undoDepth = (page: Page) => page.evaluate(() => window.korvelTest!.undoStack.length);
const sidebar = { layout: 'vertical', subpageLayout: 'indented' } as const;

/** Drags `source` over `target` to a point `fraction` of the way along `axis`, and drops it there. */
async function dragOnto(source: Locator, target: Locator, axis: 'x' | 'y', fraction: number): Promise<void> {
  const box = (await target.boundingBox())!;
  await source.dragTo(target, {
    targetPosition: axis === 'x' ? { x: box.width * fraction, y: box.height / 2 } : { x: box.width / 2, y: box.height * fraction },
  });
}

test('a project tab dragged onto another goes before or after it, one undo step each', async ({ page, korvel }) => {
  await startWith(page, korvel, manyProjects(4));
  const before = await undoDepth(page);

  // Past the middle of "Garden" (p2): after it.
  await dragOnto(tabOf(page, 'p-site'), tabOf(page, 'p2'), 'x', 0.8);
  expect(await page.locator('#tabs .tab').evaluateAll((tabs) => tabs.map((t) => (t as HTMLElement).dataset.page)))
    .toEqual(['home', 'p1', 'p2', 'p-site', 'p3']);
  // Short of the middle of "Kitchen renovation" (p1): before it.
  await dragOnto(tabOf(page, 'p3'), tabOf(page, 'p1'), 'x', 0.2);
  expect(await undoDepth(page)).toBe(before + 2);
  await expect(page.locator('.tab-drop-before, .tab-drop-after, .tab-dragging')).toHaveCount(0);

  // Dropped where it stands: no step.
  await dragOnto(tabOf(page, 'p1'), tabOf(page, 'p2'), 'x', 0.2);
  expect(await undoDepth(page)).toBe(before + 2);
  const stored = await reloadAndRead(page, korvel);
  expect(projectOrder(stored)).toEqual(['p3', 'p1', 'p2', 'p-site']);
  // The fixed pages keep their places.
  expect(stored.pages.slice(0, 3).map((p) => p.id)).toEqual(['home', 'future', 'reference']);
});

test('Alt and the arrow keys move a tab one place, along its own axis, and nothing at either end', async ({ page, korvel }) => {
  await startWith(page, korvel, manyProjects(3, sidebar));
  const projects = page.locator('#tabs .tab:not(.taskmaster)');
  const shown = () => projects.evaluateAll((tabs) => tabs.map((t) => (t as HTMLElement).dataset.page));
  const before = await undoDepth(page);

  // The first project up, a side step and a shifted key: nothing.
  await tabOf(page, 'p-site').focus();
  for (const key of ['Alt+ArrowUp', 'Alt+ArrowLeft', 'Alt+Shift+ArrowDown', 'Control+Alt+ArrowDown']) await page.keyboard.press(key);
  expect(await shown()).toEqual(['p-site', 'p1', 'p2']);
  expect(await undoDepth(page)).toBe(before);

  // Down twice to the end, and once more: the tab moves, keeps the focus, and stops.
  await page.keyboard.press('Alt+ArrowDown');
  await expect(tabOf(page, 'p-site')).toBeFocused();
  await page.keyboard.press('Alt+ArrowDown');
  await page.keyboard.press('Alt+ArrowDown');
  await expect(tabOf(page, 'p-site')).toBeFocused();
  expect(await shown()).toEqual(['p1', 'p2', 'p-site']);
  expect(await undoDepth(page)).toBe(before + 2);

  // A sub-page moves in the sidebar's group of the project it belongs to.
  await tabOf(page, 'p-site').click();
  const subpage = (name: string) => page.locator('.subpage-group').getByRole('button', { name, exact: true });
  await subpage('Brief').focus();
  await page.keyboard.press('Alt+ArrowDown');
  await expect(subpage('Brief')).toBeFocused();
  await expect(page.locator('.subpage-group .subpage-tab')).toHaveText(['Sitemap', 'Brief', 'Copy deck']);
  let stored = await reloadAndRead(page, korvel);
  expect(projectOrder(stored)).toEqual(['p1', 'p2', 'p-site']);
  expect(stored.pages.find((p) => p.id === 'p-site')!.subpages!.map((t) => t.name)).toEqual(['Sitemap', 'Brief', 'Copy deck']);

  // Across the top the keys are Left and Right; the last tab goes no further right.
  await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.layout = 'horizontal'; }));
  const depth = await undoDepth(page);
  await tabOf(page, 'p-site').focus();
  await page.keyboard.press('Alt+ArrowRight');
  await page.keyboard.press('Alt+ArrowDown');
  expect(await shown()).toEqual(['p1', 'p2', 'p-site']);
  expect(await undoDepth(page)).toBe(depth);
  await page.keyboard.press('Alt+ArrowLeft');
  await expect(tabOf(page, 'p-site')).toBeFocused();
  expect(await shown()).toEqual(['p1', 'p-site', 'p2']);
  stored = await reloadAndRead(page, korvel);
  expect(projectOrder(stored)).toEqual(['p1', 'p-site', 'p2']);
});

test('a sub-page dropped on a project tab is refused: no marker, no move, no undo step', async ({ page, korvel }) => {
  await startWith(page, korvel, manyProjects(3, sidebar));
  await tabOf(page, 'p-site').click();
  await stripAtRest(page);
  const before = await undoDepth(page);
  const brief = page.locator('.subpage-group').getByRole('button', { name: 'Brief', exact: true });

  // Held over the project tab mid-drag, the tab shows no drop marker.
  await brief.hover();
  await page.mouse.down();
  const target = (await tabOf(page, 'p2').boundingBox())!;
  await page.mouse.move(target.x + target.width / 2, target.y + target.height * 0.8, { steps: 8 });
  await expect(page.locator('.tab-drop-before, .tab-drop-after')).toHaveCount(0);
  await page.mouse.up();
  await dragOnto(brief, tabOf(page, 'p1'), 'y', 0.8);
  // And a project tab dropped among the sub-pages.
  await dragOnto(tabOf(page, 'p2'), page.locator('.subpage-group').getByRole('button', { name: 'Sitemap' }), 'y', 0.8);
  await expect(page.locator('.tab-drop-before, .tab-drop-after')).toHaveCount(0);
  expect(await undoDepth(page)).toBe(before);

  const stored = await reloadAndRead(page, korvel);
  expect(projectOrder(stored)).toEqual(['p-site', 'p1', 'p2']);
  expect(stored.pages.find((p) => p.id === 'p-site')!.subpages!.map((t) => t.name)).toEqual(['Brief', 'Sitemap', 'Copy deck']);
});

/** The right-click menu of a project tab, by its entries. */
const tabMenu = (page: Page) => page.locator('#context').getByRole('menuitem');

test('a sidebar project semi-hidden from its menu stays so across a reload, in the sidebar only', async ({ page, korvel }) => {
  const doc = manyProjects(3, { layout: 'vertical' });
  await startWith(page, korvel, doc);
  const garden = tabOf(page, 'p2');
  await garden.click({ button: 'right' });
  await expect(tabMenu(page)).toHaveText(['Semi-hide project', 'Project options', 'New subpage', 'Send to Deferred Projects']);
  await tabMenu(page).filter({ hasText: 'Semi-hide project' }).click();

  await expect(garden).toHaveClass(/semi-hidden/);
  await expect(garden).toBeFocused();
  await expect(garden).toHaveAccessibleName('Garden');
  await expect(garden).toHaveAttribute('title', 'Garden · Right-click to unhide project');
  await expect(garden.locator('.tab-name')).toBeHidden();
  await expect(garden.locator('.tab-dot')).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('korvel.sidebar.semiHidden.v1'))).toBe('["p2"]');

  // Kept by the browser, not the document: the stored document is as it was.
  const stored = await reloadAndRead(page, korvel);
  expect(stored.pages).toEqual((await korvel.stored())!.pages);
  expect(JSON.stringify(stored)).not.toContain('semiHidden');
  await expect(tabOf(page, 'p2')).toHaveClass(/semi-hidden/);

  // Across the top every name shows and the menu has no such entry; back in the sidebar it is hidden again.
  await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.layout = 'horizontal'; }));
  await expect(tabOf(page, 'p2')).not.toHaveClass(/semi-hidden/);
  await expect(tabOf(page, 'p2').locator('.tab-name')).toBeVisible();
  await tabOf(page, 'p2').click({ button: 'right' });
  await expect(tabMenu(page)).toHaveText(['Project options', 'New subpage', 'Send to Deferred Projects']);
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.layout = 'vertical'; }));
  await expect(tabOf(page, 'p2')).toHaveClass(/semi-hidden/);

  await tabOf(page, 'p2').click({ button: 'right' });
  await tabMenu(page).filter({ hasText: 'Unhide project' }).click();
  await expect(tabOf(page, 'p2')).not.toHaveClass(/semi-hidden/);
  expect(await page.evaluate(() => localStorage.getItem('korvel.sidebar.semiHidden.v1'))).toBe('[]');
  expect((await reloadAndRead(page, korvel)).pages).toEqual(stored.pages);
});

test('semi-hiding keeps the sidebar where it was scrolled, and a refused write still holds until closing', async ({ page, korvel }) => {
  await page.addInitScript(() => {
    localStorage.setItem('korvel.sidebar.semiHidden.v1', '{"not":"an array"}');
    Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
  });
  await startWith(page, korvel, manyProjects(40, { layout: 'vertical' }));
  await expect(page.locator('#tabs .semi-hidden')).toHaveCount(0);
  const strip = page.locator('#tabs');
  const last = tabOf(page, 'p39');
  await last.scrollIntoViewIfNeeded();
  const scrolled = await strip.evaluate((n) => n.scrollTop);
  expect(scrolled).toBeGreaterThan(0);
  await last.click({ button: 'right' });
  await tabMenu(page).filter({ hasText: 'Semi-hide project' }).click();
  await expect(page.locator('#toast')).toHaveText('This display change will last until you close Korvel.');
  await expect(tabOf(page, 'p39')).toHaveClass(/semi-hidden/);
  await expect(tabOf(page, 'p39')).toBeFocused();
  expect(await strip.evaluate((n) => n.scrollTop)).toBe(scrolled);
  await settled(page);
});

test('right-clicking the home tab opens its options at once, without a name or Delete', async ({ page, korvel }) => {
  await startWith(page, korvel, manyProjects(2));
  await tabOf(page, 'home').click({ button: 'right' });
  await expect(dialog(page)).toHaveAccessibleName('Project options');
  await expect(page.locator('#context')).toBeHidden();
  await expect(fieldOf(page, 'Name')).toHaveCount(0);
  await expect(dialog(page).getByRole('button', { name: 'Delete' })).toHaveCount(0);
  await fieldOf(page, 'Page lines').selectOption('ruled');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await expect(dialog(page)).toBeHidden();
  await expect(tabOf(page, 'home')).toBeFocused();
  const home = (await reloadAndRead(page, korvel)).pages.find((p) => p.id === 'home')!;
  expect(home).toMatchObject({ rules: 'ruled', name: 'Planner' });
});

test('the Tags dialog gives the selected tasks a tag of each kind, and takes a tag they have', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([{ text: 'Call the dentist', tags: ['1', 'B'] }, { text: 'Book train to Lyon' }]));
  const tools = page.locator('#tools');
  // With nothing selected the button leads to search.
  await tools.getByRole('button', { name: 'Tags' }).click();
  await expect(dialog(page)).toHaveAccessibleName('Search');
  await page.keyboard.press('Escape');
  for (const text of ['Call the dentist', 'Book train to Lyon']) await row(inbox(page), text).locator('.task-text').click({ modifiers: ['Control'] });
  await tools.getByRole('button', { name: 'Tags' }).click();
  await expect(dialog(page)).toHaveAccessibleName('Tags');
  // Ordinary tasks have no effort and reward.
  await expect(dialog(page).getByRole('button', { name: 'Effort and reward…' })).toHaveCount(0);
  const tag = (key: string) => dialog(page).getByRole('group', { name: 'Tags' }).getByRole('button', { name: new RegExp(`^${key} · `) });
  await expect(dialog(page).getByRole('group', { name: 'Tags' }).getByRole('button')).toHaveText(['1', '2', '3', 'A', 'B', 'C']);
  await expect(tag('1')).toHaveAttribute('title', 'Gold');
  await expect(tag('B')).toHaveAttribute('aria-pressed', 'mixed');
  await tag('2').click();
  await expect(dialog(page)).toBeHidden();
  await expect(page.locator('.selection-bar')).toHaveCount(0);
  let stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'Call the dentist')!.tags).toEqual(['B', '2']);
  expect(storedTask(stored, 'Book train to Lyon')!.tags).toEqual(['2']);

  // Chosen again for the first task only: "B" goes, "2" stays.
  await row(inbox(page), 'Call the dentist').locator('.task-text').click({ modifiers: ['Control'] });
  await tools.getByRole('button', { name: 'Tags' }).click();
  await expect(tag('B')).toHaveAttribute('aria-pressed', 'true');
  await tag('B').click();
  await expect(row(inbox(page), 'Call the dentist').locator('.tag')).toHaveText(['2']);
  stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'Call the dentist')!.tags).toEqual(['2']);
});

test('for deferred projects only, the Tags dialog leads to their effort and reward', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace([
    { text: 'Learn the cello', page: 'future', place: 'project' },
    { text: 'Build a boat', page: 'future', place: 'project' },
  ]));
  await page.evaluate(() => {
    const t = window.korvelTest!;
    for (const task of t.S.tasks) t.nav.selected.add(task.id);
    t.draw();
  });
  await page.locator('#tools').getByRole('button', { name: 'Tags' }).click();
  await dialog(page).getByRole('button', { name: 'Effort and reward…' }).click();
  await expect(dialog(page)).toHaveAccessibleName('Effort and reward');
  await fieldOf(page, 'Effort').selectOption('2');
  await fieldOf(page, 'Expected reward').selectOption('gold');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  const stored = await reloadAndRead(page, korvel);
  for (const text of ['Learn the cello', 'Build a boat']) expect(storedTask(stored, text)!.rating).toEqual({ effort: 2, reward: 'gold' });
});

test('from the keyboard: the strip and the tools are one Tab stop each, walked with the arrow keys', async ({ page, korvel }) => {
  await startWith(page, korvel, manyProjects(40, sidebar));
  await tabOf(page, 'p-site').click();
  await expect(page.locator('.subpage-group')).toBeVisible();
  const tools = page.locator('#tools');
  await page.locator('#capture').focus();
  // Past the settings button and the five menu buttons.
  for (let i = 0; i < 6; i++) await page.keyboard.press('Tab');
  await expect(page.getByRole('button', { name: 'Other', exact: true })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(page.getByRole('button', { name: '▣ Sticky' })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(tools.getByRole('button', { name: 'Cut' })).toBeFocused();
  await page.keyboard.press('ArrowRight');
  await expect(tools.getByRole('button', { name: 'Copy' })).toBeFocused();
  await page.keyboard.press('End');
  await expect(tools.getByRole('button', { name: 'Rename tab' })).toBeFocused();

  // Into the strip at the tab that held it, down the sidebar, which follows the focus.
  await page.keyboard.press('Tab');
  await expect(tabOf(page, 'p-site')).toBeFocused();
  for (let i = 0; i < 33; i++) await page.keyboard.press('ArrowDown');
  const far = tabOf(page, 'p29');
  await expect(far).toBeFocused();
  await expect(far).toBeInViewport();
  // Opened, with the group of the project above closing: the tab stays where it was.
  const y = (await far.boundingBox())!.y;
  await page.keyboard.press('Enter');
  await expect(far).toHaveAttribute('aria-current', 'page');
  await expect(far).toBeFocused();
  expect((await far.boundingBox())!.y).toBeCloseTo(y, 0);
  await expect(far).toHaveAttribute('aria-expanded', 'true');
  // Its sub-pages follow it in the strip.
  await page.keyboard.press('ArrowDown');
  await expect(page.locator('.subpage-group').getByRole('button', { name: 'Notes' })).toBeFocused();
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Shift+F10');
  await expect(tabMenu(page).first()).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(far).toBeFocused();

  // The strip is left with one press, and entered again where it was left.
  await page.keyboard.press('Tab');
  expect(await page.evaluate(() => document.getElementById('tabs')!.contains(document.activeElement))).toBe(false);
  await page.keyboard.press('Shift+Tab');
  await expect(far).toBeFocused();
  // Project tab, chevron and all, is named by what it shows.
  await expect(far).toHaveAccessibleName('Project 30');
  await settled(page);
});

test('Copy puts the selected tasks on the clipboard, in selection order, and says when it cannot', async ({ page, context, korvel }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await startWith(page, korvel, workspace([{ text: 'Call the dentist' }, { text: 'Book train to Lyon' }]));
  const copy = page.locator('#tools').getByRole('button', { name: 'Copy' });
  await copy.click();
  await expect(page.locator('#toast')).toHaveText('Select text or tasks first');
  for (const text of ['Book train to Lyon', 'Call the dentist']) await row(inbox(page), text).locator('.task-text').click({ modifiers: ['Control'] });
  await copy.click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('Book train to Lyon\nCall the dentist');
  // The selection stays for what comes next.
  await expect(page.locator('.selection-bar')).toContainText('2 selected');

  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError')); });
  await copy.click();
  await expect(page.locator('#toast')).toHaveText('Copy unavailable');
});
