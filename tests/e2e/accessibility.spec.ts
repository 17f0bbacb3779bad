// axe-core finds nothing, of any impact, on every screen, menu and dialog of the planner, and on
// the dashboard with a dialog open in each of the five themes; every symbol draws from the
// bundled glyph font; and what keyboard focus looks like, in screenshots for review.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { THEMES, type Task } from '../../web/src/planner/model/document';
import { expectNoAxeViolations } from './axe';
import { expect, screenPath, settled, test } from './fixtures';
import { cell, dialog, fieldOf, inbox, menuPick, row, startWith, waiting, workspace } from './planner-helpers';
import { pagesWorkspace } from './pages-helpers';
import { reviewsWorkspace } from './reviews-helpers';

/** Every badge, link and state a dashboard can show, and a task in a later week. */
const TASKS: Partial<Task>[] = [
  { text: 'Call the dentist', tags: ['1', 'A'] },
  { text: 'Follow up: Alex · Website materials', highlight: true, followOf: 'w-site', triggerDate: '2026-03-04', page: 'p-site' },
  { text: 'Book train to Lyon', deadline: '2026-03-12' },
  { id: 'w-site', text: 'Website materials', place: 'waiting', person: 'Alex', follow: '2026-03-04', followMode: 'date', page: 'p-site' },
  { id: 'w-bank', text: 'Mortgage statement', place: 'waiting', person: 'Bank', follow: '2026-03-09', followMode: 'week' },
  { text: 'Signed contract', place: 'waiting' },
  { text: 'Feedback on draft', place: 'waiting', person: 'Priya', done: true },
  { id: 'seq-a', text: 'Draft the outline', place: 'planned', date: '2026-03-03', category: 'first', sequence: 's1', seqIndex: 1, repeat: 'weekly' },
  { id: 'seq-b', text: 'Write the post', place: 'planned', date: '2026-03-03', category: 'first', sequence: 's1', seqIndex: 2, deps: ['w-bank'] },
  { text: 'Pay invoices', place: 'planned', date: '2026-03-04', category: 'first', deps: ['w-site'], tags: ['2', 'B'] },
  { text: 'Gym', place: 'planned', date: '2026-03-05', category: 'major', done: true },
  { text: 'Tidy desk', place: 'planned', date: '2026-03-06', category: 'minor', tags: ['3', 'C'] },
  { text: 'Quarterly planning', place: 'planned', date: '2026-03-11', category: 'major', deps: ['w-bank'] },
];

function lived(theme = 'electric') {
  const doc = workspace(TASKS, { theme });
  doc.sequences = [{ id: 's1', ids: ['seq-a', 'seq-b'] }];
  return doc;
}

/** Opens a dialog, checks it and the page under it, and closes it with Escape. */
async function checkDialog(page: Page, state: string, open: () => Promise<void>): Promise<void> {
  await open();
  await expect(dialog(page)).toBeVisible();
  await expectNoAxeViolations(page, state);
  await page.keyboard.press('Escape');
  await expect(dialog(page)).toBeHidden();
}

test('no screen, menu or dialog has an accessibility fault of any impact', async ({ page, korvel }) => {
  test.setTimeout(120_000);
  await startWith(page, korvel, lived());
  await expectNoAxeViolations(page, 'dashboard');

  const dialogs: [string, () => Promise<void>][] = [
    ['quick capture', () => page.getByRole('button', { name: '＋ Capture' }).click()],
    ['new task', () => cell(page, '2026-03-05', 'major').locator('.cell-add').click()],
    ['edit task', () => row(inbox(page), 'Call the dentist').locator('.task-text').click()],
    ['new waiting item', () => waiting(page).getByRole('button', { name: 'Add waiting item' }).click()],
    ['edit waiting item', () => row(waiting(page), 'Mortgage statement').locator('.task-text').click()],
    ['schedule', () => menuPick(page, row(inbox(page), 'Book train to Lyon'), 'Schedule…')],
    ['schedule for future', () => menuPick(page, row(inbox(page), 'Book train to Lyon'), 'Schedule for future…')],
    ['delete', () => menuPick(page, row(inbox(page), 'Book train to Lyon'), 'Delete')],
    ['sequence', () => menuPick(page, page.locator('.task[data-id="seq-b"]'), 'Reorder sequence')],
    ['shortcuts', () => page.keyboard.press('?')],
    ['tandem pairing', async () => {
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('button', { name: 'Pair Korvel Tandem' }).click();
      await expect(page.getByRole('button', { name: 'Enable Tandem and generate QR' })).toBeVisible();
    }],
    ['exit', async () => {
      await page.getByRole('button', { name: 'Tools', exact: true }).click();
      await page.getByRole('button', { name: 'Exit' }).click();
    }],
    ['restore', async () => {
      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('button', { name: 'Restore backup' }).click();
      await (await chooser).setFiles({ name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(lived())) });
    }],
  ];
  for (const [name, open] of dialogs) await checkDialog(page, name, open);
  await page.getByRole('button', { name: 'Home', exact: true }).click();

  await checkDialog(page, 'task dialog with ratings', async () => {
    await row(inbox(page), 'Call the dentist').locator('.task-text').click();
    await fieldOf(page, 'Location').selectOption('project');
    await fieldOf(page, 'Project').selectOption('future');
    await expect(fieldOf(page, 'Effort')).toBeVisible();
  });

  // A selection with its bar, the task menu over it, and a toast.
  await row(inbox(page), 'Call the dentist').locator('.task-text').click({ modifiers: ['Control'] });
  await row(inbox(page), 'Book train to Lyon').locator('.task-text').click({ modifiers: ['Control'] });
  await expect(page.locator('.selection-bar')).toBeVisible();
  await row(inbox(page), 'Book train to Lyon').click({ button: 'right' });
  await expect(page.locator('#context')).toBeVisible();
  await expectNoAxeViolations(page, 'selection and task menu');
  await page.keyboard.press('Escape');
  await checkDialog(page, 'create sequence', () => page.getByRole('button', { name: 'Create sequence' }).click());
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Undo' }).click();
  await expect(page.locator('#toast')).toBeVisible();
  await expectNoAxeViolations(page, 'toast');

  await page.getByRole('button', { name: 'Next week' }).click();
  await expectNoAxeViolations(page, 'next week');
  await page.getByRole('button', { name: 'Other', exact: true }).click();
  await page.getByRole('button', { name: 'Future Tasks' }).click();
  await expect(row(page, 'Quarterly planning')).toBeVisible();
  await expectNoAxeViolations(page, 'Future Tasks');
  await checkDialog(page, 'new future task', () => page.getByRole('button', { name: 'Add future task' }).click());

  // A failed save shows in the header.
  await page.route('**/api/data', (route) => (route.request().method() === 'PUT' ? route.fulfill({ status: 503 }) : route.fallback()));
  await row(page, 'Quarterly planning').getByRole('checkbox').click();
  await expect(page.locator('#saveStatus')).toHaveText('Save failed');
  await expectNoAxeViolations(page, 'save failed');
  await page.unroute('**/api/data');

  // The empty Future Tasks view, then the screen of a start that failed.
  await korvel.store(workspace([], { theme: 'electric' }));
  await page.reload();
  await page.getByRole('button', { name: 'Other', exact: true }).click();
  await page.getByRole('button', { name: 'Future Tasks' }).click();
  await expect(page.getByText('No future tasks yet.')).toBeVisible();
  await expectNoAxeViolations(page, 'empty Future Tasks');
  await page.route('**/api/data', (route) => route.fulfill({ status: 500, body: 'broken' }));
  await page.reload();
  await expect(page.locator('#workspace h2')).toHaveText('Could not load Korvel data');
  await expectNoAxeViolations(page, 'load failure');
});

test('in every theme the dashboard and a dialog over it have no accessibility fault', async ({ page, korvel }) => {
  test.setTimeout(120_000);
  for (const theme of THEMES) {
    await startWith(page, korvel, lived(theme.key));
    await expect(page.locator('body')).toHaveAttribute('data-theme', theme.key);
    await expectNoAxeViolations(page, `${theme.key} dashboard`);
    await row(waiting(page), 'Mortgage statement').locator('.task-text').click();
    await expect(dialog(page)).toBeVisible();
    await expectNoAxeViolations(page, `${theme.key} task dialog`);
    await page.keyboard.press('Escape');
    await checkDialog(page, `${theme.key} settings`, () => page.getByRole('button', { name: 'Settings' }).click());
    await checkDialog(page, `${theme.key} search`, async () => {
      await page.keyboard.press('Control+k');
      await page.getByRole('searchbox', { name: 'Tasks, notes, projects…' }).fill('a');
    });
    // All saved, so that nothing this page sends as it goes overwrites the next theme's document.
    await settled(page);
  }
});

test('the tab strip, its menu, the sidebar, the ribbon menus and the Tags dialog have no accessibility fault', async ({ page, korvel }) => {
  await startWith(page, korvel, lived());
  const site = page.locator('#tabs .tab[data-page="p-site"]');
  await site.click({ button: 'right' });
  await expect(page.locator('#context')).toBeVisible();
  await expectNoAxeViolations(page, 'tab menu');
  await page.keyboard.press('Escape');
  for (const menu of ['Insert', 'View', 'Other']) {
    await page.getByRole('button', { name: menu, exact: true }).click();
    await expectNoAxeViolations(page, `${menu} menu`);
  }
  await page.getByRole('button', { name: 'Home', exact: true }).click();
  await row(inbox(page), 'Call the dentist').locator('.task-text').click({ modifiers: ['Control'] });
  await checkDialog(page, 'tags', () => page.locator('#tools').getByRole('button', { name: 'Tags' }).click());

  await page.evaluate(() => window.korvelTest!.change(() => {
    window.korvelTest!.S.settings.layout = 'vertical';
    window.korvelTest!.S.settings.subpageLayout = 'indented';
  }));
  await site.click();
  await expect(page.locator('.subpage-group')).toBeVisible();
  await page.waitForFunction(() => document.getElementById('tabs')!.getAnimations({ subtree: true }).length === 0);
  await site.click({ button: 'right' });
  await page.locator('#context').getByRole('menuitem', { name: 'Semi-hide project' }).click();
  await expect(site).toHaveClass(/semi-hidden/);
  await expectNoAxeViolations(page, 'sidebar with sub-pages and a semi-hidden project');
  await settled(page);
});

test('the page views, the deferred-project menus and every page dialog have no accessibility fault', async ({ page, korvel }) => {
  test.setTimeout(120_000);
  await startWith(page, korvel, pagesWorkspace());
  const tools = page.locator('#tools');
  const view = page.locator('.page-view');
  await page.locator('#tabs .tab[data-page="p-site"]').click();
  await expectNoAxeViolations(page, 'project page');
  const bar = view.getByRole('group', { name: 'Project subpages' });
  const projectDialogs: [string, () => Promise<void>][] = [
    ['project options', () => tools.getByRole('button', { name: 'Project options' }).click()],
    ['delete project', async () => {
      await tools.getByRole('button', { name: 'Project options' }).click();
      await dialog(page).getByRole('button', { name: 'Delete' }).click();
    }],
    ['new project', () => page.getByRole('button', { name: 'New project' }).click()],
    ['new subpage', () => bar.getByRole('button', { name: 'Add project subpage' }).click()],
    ['rename subpage', () => bar.getByRole('button', { name: 'Plan' }).click({ button: 'right' })],
    ['delete subpage', async () => {
      await bar.getByRole('button', { name: 'Plan' }).click({ button: 'right' });
      await dialog(page).getByRole('button', { name: 'Delete' }).click();
    }],
    ['new project task', () => view.getByRole('button', { name: 'Task', exact: true }).click()],
    ['insert table', async () => {
      await page.getByRole('button', { name: 'Insert', exact: true }).click();
      await tools.getByRole('button', { name: 'Table' }).click();
    }],
    ['insert link', () => tools.getByRole('button', { name: 'Link' }).click()],
  ];
  for (const [name, open] of projectDialogs) await checkDialog(page, name, open);
  // The notes being edited, with the formatting tools over them.
  await page.getByRole('button', { name: 'Home', exact: true }).click();
  await view.getByRole('textbox', { name: 'Project notes' }).getByText('Launch checklist').click();
  await expect(view.getByRole('textbox', { name: 'Project notes' })).toBeFocused();
  await expectNoAxeViolations(page, 'project notes being edited');
  await row(view, 'Choose product photos').locator('.task-text').click({ modifiers: ['Control'] });
  await expect(page.locator('.selection-bar')).toBeVisible();
  await expectNoAxeViolations(page, 'project page with a selection');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Meeting notes' }).click();
  await expectNoAxeViolations(page, 'sub-page on its own paper');

  await page.getByRole('button', { name: 'Other', exact: true }).click();
  await tools.getByRole('button', { name: 'Deferred Projects' }).click();
  const parked = view.locator('.parked-project', { hasText: 'Photo book' });
  await parked.getByRole('button', { name: '(Show tab)' }).click();
  await page.getByRole('button', { name: 'Other', exact: true }).click();
  await tools.getByRole('button', { name: 'Deferred Projects' }).click();
  await expect(parked.getByRole('button', { name: '(Open tab)' })).toBeVisible();
  await expectNoAxeViolations(page, 'Deferred Projects with a revealed tab');
  await row(view, 'Learn to sail').getByRole('button', { name: 'Project actions' }).click();
  await expectNoAxeViolations(page, 'deferred-project menu');
  await page.keyboard.press('Escape');
  await parked.getByRole('button', { name: 'Project actions' }).click();
  await expectNoAxeViolations(page, 'parked project menu');
  await page.keyboard.press('Escape');
  const deferredDialogs: [string, () => Promise<void>][] = [
    ['add deferred project', () => view.getByRole('button', { name: 'Add deferred project' }).click()],
    ['edit deferred project', () => row(view, 'Learn to sail').locator('.task-text').click()],
    ['effort and reward of a parked project', async () => {
      await parked.click({ button: 'right' });
      await page.locator('#context').getByRole('menuitem', { name: 'Effort and reward…' }).click();
    }],
    ['discard parked project', async () => {
      await parked.click({ button: 'right' });
      await page.locator('#context').getByRole('menuitem', { name: 'Discard' }).click();
    }],
  ];
  for (const [name, open] of deferredDialogs) await checkDialog(page, name, open);

  await page.getByRole('button', { name: 'Other', exact: true }).click();
  await tools.getByRole('button', { name: 'Reference' }).click();
  await expectNoAxeViolations(page, 'Reference page');
  const refBar = view.getByRole('group', { name: 'Reference tabs' });
  const referenceDialogs: [string, () => Promise<void>][] = [
    ['new reference tab', () => refBar.getByRole('button', { name: 'Add reference tab' }).click()],
    ['rename reference tab', () => refBar.getByRole('button', { name: 'Recipes' }).click({ button: 'right' })],
    ['delete reference tab', async () => {
      await refBar.getByRole('button', { name: 'Recipes' }).click({ button: 'right' });
      await dialog(page).getByRole('button', { name: 'Delete' }).click();
    }],
  ];
  for (const [name, open] of referenceDialogs) await checkDialog(page, name, open);

  // Empty pages, and a project with its sub-pages in the sidebar.
  await page.evaluate(() => window.korvelTest!.change(() => {
    const S = window.korvelTest!.S;
    S.tasks = [];
    for (const p of S.pages) p.dormant = false;
    S.settings.layout = 'vertical';
    S.settings.subpageLayout = 'indented';
  }));
  await page.getByRole('button', { name: 'Other', exact: true }).click();
  await tools.getByRole('button', { name: 'Deferred Projects' }).click();
  await expect(view.getByText('No deferred projects yet.')).toBeVisible();
  await expectNoAxeViolations(page, 'empty Deferred Projects');
  await page.locator('#tabs .tab[data-page="p-site"]').click();
  await expect(view.getByText('No tasks yet.')).toBeVisible();
  await expect(view.getByRole('heading', { name: 'Meeting notes' })).toBeVisible();
  await page.waitForFunction(() => document.getElementById('tabs')!.getAnimations({ subtree: true }).length === 0);
  await expectNoAxeViolations(page, 'empty project with its sub-pages in the sidebar');
  await settled(page);
});

test('the reviews, reports and completed tasks have no accessibility fault', async ({ page, korvel }) => {
  await startWith(page, korvel, reviewsWorkspace());
  const tools = page.locator('#tools');
  const fromTools = async (name: string) => {
    await page.getByRole('button', { name: 'Tools', exact: true }).click();
    await tools.getByRole('button', { name: new RegExp(`(^| )${name}$`) }).click();
  };
  await page.getByRole('button', { name: 'Tools', exact: true }).click();
  await expectNoAxeViolations(page, 'Tools menu');
  const reviewDialogs: [string, () => Promise<void>][] = [
    ['weekly review', () => page.getByRole('button', { name: 'Weekly Review' }).first().click()],
    ['report view', async () => {
      await page.getByRole('button', { name: 'Weekly Review' }).first().click();
      await dialog(page).getByRole('button', { name: 'View accomplishments' }).click();
    }],
    ['reports', () => fromTools('Reports')],
    ['completed tasks', () => fromTools('Completed')],
    ['deferred projects review', async () => {
      await page.getByRole('button', { name: 'Other', exact: true }).click();
      await tools.getByRole('button', { name: 'Deferred Projects' }).click();
      await page.getByRole('button', { name: 'Review now' }).click();
    }],
  ];
  for (const [name, open] of reviewDialogs) await checkDialog(page, name, open);
  // Saved reports listed, and an empty report.
  await page.evaluate(() => window.korvelTest!.change(() => {
    window.korvelTest!.S.reports.push({ id: 'r1', start: '2026-02-01', end: '2026-02-07', project: 'all', created: '2026-02-07', rows: [] });
  }));
  await checkDialog(page, 'reports with a saved one', () => fromTools('Reports'));
  await checkDialog(page, 'empty report', async () => {
    await fromTools('Reports');
    await dialog(page).getByRole('button', { name: /· 0 completed$/ }).click();
    await expect(dialog(page).getByText('No completed tasks for this period.')).toBeVisible();
  });
  await settled(page);
});

/** The fonts that drew `selector`'s text, as the browser reports them. */
async function fontsOf(page: Page, selector: string): Promise<{ familyName: string; postScriptName: string; glyphCount: number }[]> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  await cdp.detach();
  return fonts;
}

test('every symbol the page draws comes from the bundled glyph font, regular and bold', async ({ page, korvel }) => {
  const listed = readFileSync(resolve(import.meta.dirname, '../../core/assets/glyphs.txt'), 'utf8').split('\n')
    .filter((line) => line.trim() && !line.startsWith('#')).map((line) => [...line.trim()][0]).join('');
  await startWith(page, korvel, lived());
  await page.evaluate((text) => {
    for (const [id, weight] of [['glyphProbe', '400'], ['glyphProbeBold', '700']] as const) {
      const probe = document.createElement('span');
      probe.id = id;
      probe.style.fontWeight = weight;
      probe.textContent = text;
      document.querySelector('#top')!.append(probe);
    }
  }, listed);
  await page.evaluate(() => document.fonts.ready);
  const count = [...listed].length;
  await expect.poll(() => fontsOf(page, '#glyphProbe'))
    .toEqual([{ familyName: 'Korvel Glyphs', postScriptName: 'KorvelGlyphs-Regular', isCustomFont: true, glyphCount: count }]);
  await expect.poll(() => fontsOf(page, '#glyphProbeBold'))
    .toEqual([{ familyName: 'Korvel Glyphs', postScriptName: 'KorvelGlyphs-Bold', isCustomFont: true, glyphCount: count }]);
  // "＋ Capture" keeps its text; its "＋" is the bundled one, the rest the system's text font.
  await expect(page.locator('#capture')).toHaveText('＋ Capture');
  const capture = await fontsOf(page, '#capture');
  expect(capture.find((f) => f.familyName === 'Korvel Glyphs')?.glyphCount).toBe(1);
  expect(capture.filter((f) => f.familyName !== 'Korvel Glyphs').reduce((n, f) => n + f.glyphCount, 0)).toBe(' Capture'.length);
});

/** A screenshot of what surrounds `node`, for looking at its focus ring. */
async function shotAround(page: Page, node: import('@playwright/test').Locator, name: string): Promise<void> {
  const box = (await node.boundingBox())!;
  const x = Math.max(0, box.x - 60);
  const y = Math.max(0, box.y - 40);
  await page.screenshot({ animations: 'disabled', path: screenPath(name), clip: { x, y, width: box.width + 120, height: box.height + 80 } });
}

test('keyboard focus shows in every theme', async ({ page, korvel }) => {
  test.setTimeout(90_000);
  for (const theme of THEMES) {
    await startWith(page, korvel, lived(theme.key));
    // The focus rings of a ticked box, a selected row, a "+" at rest and a dialog field.
    const done = row(cell(page, '2026-03-05', 'major'), 'Gym');
    const selected = row(cell(page, '2026-03-04', 'first'), 'Pay invoices');
    await selected.locator('.task-text').click({ modifiers: ['Control'] });
    await page.getByRole('button', { name: /^Weekly Review/ }).focus();
    await page.keyboard.press('Tab');
    await expect(selected).toBeFocused();
    await shotAround(page, selected, `focus-${theme.key}-selected-row.png`);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    await expect(done).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(done.getByRole('checkbox')).toBeFocused();
    await shotAround(page, done, `focus-${theme.key}-ticked-box.png`);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('ArrowDown');
    await expect(cell(page, '2026-03-05', 'major').locator('.cell-add')).toBeFocused();
    await shotAround(page, cell(page, '2026-03-05', 'major'), `focus-${theme.key}-cell-add.png`);
    await page.keyboard.press('Enter');
    await expect(page.getByRole('textbox', { name: 'Task' })).toBeFocused();
    await page.keyboard.press('Tab');
    await page.screenshot({ animations: 'disabled', path: screenPath(`focus-${theme.key}-dialog.png`) });
    await page.keyboard.press('Escape');
    await page.locator('#capture').focus();
    await page.keyboard.press('Tab');
    await page.screenshot({ animations: 'disabled', path: screenPath(`focus-${theme.key}-ribbon.png`), clip: { x: 0, y: 0, width: 640, height: 180 } });
    await settled(page);
  }
});

test('the tutorial, the about box, the legal documents and the startup preferences have no fault', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  const body = page.locator('#modalBody');
  await page.evaluate(() => window.korvelTest!.showTutorial());
  for (let n = 1; n <= 12; n++) {
    await expect(body.locator('.tutorial-count')).toHaveText(`${n} of 12`);
    await expectNoAxeViolations(page, `tutorial page ${n}`);
    if (n < 12) await body.getByRole('button', { name: 'Next' }).click();
  }
  await page.keyboard.press('Escape');
  await checkDialog(page, 'about', () => page.evaluate(() => window.korvelTest!.about()));
  await checkDialog(page, 'license', async () => {
    await page.evaluate(() => window.korvelTest!.showLegal('license'));
    await expect(page.getByRole('region', { name: 'License Agreement' })).not.toHaveText('Loading…');
  });
  await checkDialog(page, 'startup preferences', async () => {
    await page.evaluate(() => window.korvelTest!.openModal('Settings', (b) => window.korvelTest!.startupSettings(b)));
    await page.getByRole('checkbox', { name: 'Show startup animation' }).uncheck();
    await expect(page.getByRole('checkbox', { name: 'Play startup sound' })).toBeDisabled();
  });
});

test('sticky notes, the map maker and a map preview have no accessibility fault', async ({ page, korvel }) => {
  const doc = pagesWorkspace();
  const site = doc.pages.find((p) => p.id === 'p-site')!;
  site.subpages![0]!.map = { cells: { '1,1': 'floor', '2,1': 'water' }, edges: { '1,1,h': 'wall' }, symbols: { '1,1': { type: 'room', label: '1' } } };
  doc.stickies = [
    { id: 'n1', type: 'sticky', x: 600, y: 30, w: 270, h: 145, html: '<p><b>Today</b></p><p>Call the printer</p>' },
    { id: 'n2', type: 'sticky', x: 700, y: 220, w: 270, h: 145, html: '' },
  ];
  await startWith(page, korvel, doc);
  await page.locator('#tabs .tab[data-page="p-site"]').click();
  await expect(page.locator('.map-preview')).toBeVisible();
  await expectNoAxeViolations(page, 'project page with a map preview and two sticky notes');
  await checkDialog(page, 'delete note', () => page.locator('#stickyLayer .note.sticky').first().getByRole('button', { name: 'Delete note' }).click());
  await checkDialog(page, 'map maker from the preview', () => page.locator('.map-preview').getByRole('button', { name: 'Edit map' }).click());
  await page.locator('.page-view').getByRole('button', { name: 'Meeting notes' }).click();
  await checkDialog(page, 'map maker from the ribbon', () => page.locator('#tools').getByRole('button', { name: 'Map maker' }).click());
  await settled(page);
});
