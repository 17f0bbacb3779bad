// Sticky notes through the screen: where new ones land, how they stay inside the main area while
// dragged, resized and when the window shrinks, formatting with the caret in a note, and deleting.
import type { Page } from '@playwright/test';
import type { StickyRecord } from '../../web/src/planner/model/document';
import { expect, reopenPlanner, screenPath, settled, test } from './fixtures';
import { dialog, reloadAndRead, startWith, workspace } from './planner-helpers';
import { pagesWorkspace } from './pages-helpers';

const notes = (page: Page) => page.locator('#stickyLayer .note.sticky');
const stickies = (page: Page) => page.evaluate(() => window.korvelTest!.S.stickies.map((n) => ({ ...n })));
const undoSteps = (page: Page) => page.evaluate(() => window.korvelTest!.undoStack.length);

/** The box of a note relative to the main area, as drawn. */
async function drawnBox(page: Page, index: number): Promise<{ x: number; y: number; w: number; h: number }> {
  return notes(page).nth(index).evaluate((box) => {
    const layer = document.getElementById('main')!.getBoundingClientRect();
    const r = box.getBoundingClientRect();
    return { x: Math.round(r.left - layer.left), y: Math.round(r.top - layer.top), w: Math.round(r.width), h: Math.round(r.height) };
  });
}

/** Resizes the window so that the main area is `width` px wide. */
async function mainWidth(page: Page, width: number, height = 800): Promise<void> {
  const now = await page.locator('#main').evaluate((m) => m.getBoundingClientRect().width);
  const viewport = page.viewportSize()!;
  await page.setViewportSize({ width: Math.round(viewport.width - now + width), height });
  await page.waitForFunction((w) => document.getElementById('stickyLayer')!.clientWidth === w, width);
}

const sticky = (over: Partial<StickyRecord>): StickyRecord => ({ id: 'n1', type: 'sticky', x: 0, y: 0, w: 270, h: 145, html: '', ...over });

test('new notes cascade from the top right, take the focus, and are one undo step each', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  await mainWidth(page, 1000);
  const button = page.getByRole('button', { name: '▣ Sticky' });
  // Under the capture button, as wide as it.
  const [capture, under] = await Promise.all([page.locator('#capture').boundingBox(), button.boundingBox()]);
  expect(Math.round(under!.x)).toBe(Math.round(capture!.x));
  expect(Math.round(under!.width)).toBe(Math.round(capture!.width));

  for (let i = 0; i < 9; i++) await button.click();
  await expect(notes(page)).toHaveCount(9);
  await expect(notes(page).nth(8).getByRole('textbox', { name: 'Note content' })).toBeFocused();
  const placed = (await stickies(page)).map((n) => [n.x, n.y]);
  expect(placed[0]).toEqual([710, 12]);
  expect(placed[1]).toEqual([686, 36]);
  expect(placed[8]).toEqual([698, 24]);
  expect(await drawnBox(page, 0)).toEqual({ x: 710, y: 12, w: 270, h: 145 });
  expect(await undoSteps(page)).toBe(9);

  await page.keyboard.type('Milk');
  await page.getByRole('button', { name: 'Undo' }).click();
  await expect(notes(page)).toHaveCount(8);
  const doc = await reloadAndRead(page, korvel);
  expect(doc.stickies).toHaveLength(8);
  expect(doc.stickies[0]).toMatchObject({ type: 'sticky', x: 710, y: 12, w: 270, h: 145, html: '' });
});

test('notes stay inside the main area: drawn, dragged, resized and when the window shrinks', async ({ page, korvel }) => {
  const doc = workspace();
  doc.stickies = [
    sticky({ id: 'n1', x: 700, y: 300, html: '<p>Call Alex</p>' }),
    sticky({ id: 'n2', x: -40, y: 20, w: 100, h: 50 }),
    sticky({ id: 'n3', x: 10, y: 400, w: 1200, h: 200 }),
  ];
  await startWith(page, korvel, doc);
  await mainWidth(page, 1000, 800);
  // Too small and off the left edge: drawn at least 170 × 100, at 0.
  expect(await drawnBox(page, 1)).toMatchObject({ x: 0, y: 20, w: 170, h: 100 });
  // Wider than the area: limited to it.
  expect((await drawnBox(page, 2)).w).toBe(1000);

  await mainWidth(page, 800, 800);
  const layer = await page.locator('#stickyLayer').evaluate((l) => ({ w: l.clientWidth, h: l.clientHeight }));
  expect(await drawnBox(page, 0)).toMatchObject({ x: 800 - 270, y: 300 });
  expect((await drawnBox(page, 2)).w).toBe(800);
  expect((await stickies(page))[0]).toMatchObject({ x: 530 });
  // The limit is the window's doing, not a resize: after the size observers have run, the note
  // still has its own size for a larger window.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  expect((await stickies(page))[2]).toMatchObject({ w: 1200, h: 200 });

  // Dragged by the header past the right and bottom edges, then past the left and top ones.
  const steps = await undoSteps(page);
  const head = notes(page).nth(0).locator('.sticky-head');
  const start = (await head.boundingBox())!;
  await page.mouse.move(start.x + 40, start.y + 8);
  await page.mouse.down();
  await page.mouse.move(start.x + 2000, start.y + 2000, { steps: 4 });
  expect(await drawnBox(page, 0)).toMatchObject({ x: layer.w - 270, y: layer.h - 145 });
  await page.mouse.move(start.x - 2000, start.y - 2000, { steps: 4 });
  await page.mouse.up();
  expect(await drawnBox(page, 0)).toMatchObject({ x: 0, y: 0 });
  expect((await stickies(page))[0]).toMatchObject({ x: 0, y: 0 });
  expect(await undoSteps(page)).toBe(steps);

  // A resize the note's own handle makes is kept; one below the least size is not.
  await notes(page).nth(0).evaluate((box) => { box.style.width = '400px'; box.style.height = '220px'; });
  await page.waitForFunction(() => window.korvelTest!.S.stickies[0]!.w === 400 && window.korvelTest!.S.stickies[0]!.h === 220);
  expect(await undoSteps(page)).toBe(steps);

  const stored = await reloadAndRead(page, korvel);
  expect(stored.stickies[0]).toMatchObject({ id: 'n1', x: 0, y: 0, w: 400, h: 220, html: '<p>Call Alex</p>' });
  await settled(page);
});

test('formatting with the caret in a note changes that note, not the notes of the page; pastes are sanitised', async ({ page, korvel }) => {
  const doc = pagesWorkspace();
  doc.stickies = [sticky({ id: 'n1', x: 500, y: 300 })];
  await startWith(page, korvel, doc);
  await page.locator('#tabs .tab[data-page="p-site"]').click();
  const pageNotes = await page.evaluate(() => window.korvelTest!.S.pages.find((p) => p.id === 'p-site')!.subpages![0]!.html);

  const body = notes(page).getByRole('textbox', { name: 'Note content' });
  await body.click();
  await page.keyboard.type('Buy milk');
  // A draw keeps the box that shows what its record holds; an undo, which replaces the record, does not.
  const typed = await body.elementHandle();
  // ...with its focus and caret: typing goes on where it was.
  await page.evaluate(() => window.korvelTest!.draw());
  expect(await typed!.evaluate((n) => n.isConnected)).toBe(true);
  await expect(body).toBeFocused();
  await page.keyboard.press('Shift+Home');
  // The focus leaves the note, as it does when a control outside is used; the note keeps its selection.
  await page.getByRole('button', { name: 'Home', exact: true }).focus();
  await page.getByRole('button', { name: 'Bold', exact: true }).click();
  await expect(body.locator('b')).toHaveText('Buy milk');
  await expect(body).toBeFocused();

  // A paste brings the clipboard's HTML through the sanitiser.
  await page.keyboard.press('End');
  await body.evaluate((node) => {
    const data = new DataTransfer();
    data.setData('text/html', '<p onclick="alert(1)"> and <a href="javascript:alert(2)">bread</a><script>alert(3)</script></p>');
    data.setData('text/plain', ' and bread');
    node.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  await expect(body.locator('a')).toHaveText('bread');
  await page.evaluate(() => window.korvelTest!.change(() => { window.korvelTest!.S.settings.theme = 'copper'; }));
  await page.evaluate(() => window.korvelTest!.undo());
  await expect(body.locator('b')).toHaveText('Buy milk');
  expect(await typed!.evaluate((n) => n.isConnected)).toBe(false);

  const stored = await reloadAndRead(page, korvel);
  expect(stored.stickies[0]!.html).toMatch(/^<b>Buy milk<\/b>/);
  expect(stored.stickies[0]!.html).toContain('bread</a>');
  expect(stored.stickies[0]!.html).not.toMatch(/onclick|javascript|script/i);
  expect(stored.pages.find((p) => p.id === 'p-site')!.subpages![0]!.html).toBe(pageNotes);
});

// A sticky note is read out of its box when typing pauses or something reads it, as every note is.
const rightAfterTyping: { name: string; act: (page: Page) => Promise<void> }[] = [
  { name: 'a reload', act: reopenPlanner },
  {
    name: 'an undoable change and its undo',
    act: async (page) => {
      await page.evaluate(() => window.korvelTest!.change(() => {}));
      await page.getByRole('button', { name: 'Undo' }).click();
      await expect(notes(page).getByRole('textbox', { name: 'Note content' })).toHaveText('Call Alex');
    },
  },
];

for (const { name, act } of rightAfterTyping) {
  test(`the last keystroke in a sticky note is stored by ${name} right after it`, async ({ page, korvel }) => {
    const doc = workspace();
    doc.stickies = [sticky({ id: 'n1', x: 40, y: 40 })];
    await startWith(page, korvel, doc);
    await notes(page).getByRole('textbox', { name: 'Note content' }).click();
    await page.keyboard.type('Call Alex');
    await act(page);
    await expect.poll(async () => (await korvel.stored())!.stickies[0]!.html).toBe('Call Alex');
  });
}

test('deleting a note asks first and can be undone; two notes over a project page', async ({ page, korvel }) => {
  const doc = pagesWorkspace();
  doc.stickies = [
    sticky({ id: 'n1', x: 620, y: 40, html: '<p><b>Today</b></p><ul><li>Call the printer</li><li>Send the proofs</li></ul>' }),
    sticky({ id: 'n2', x: 700, y: 230, w: 300, h: 170, html: '<p>Ideas for the launch party</p>' }),
  ];
  await startWith(page, korvel, doc);
  await page.locator('#tabs .tab[data-page="p-site"]').click();
  await expect(notes(page)).toHaveCount(2);
  await page.screenshot({ path: screenPath('sticky-notes.png') });

  await notes(page).nth(0).getByRole('button', { name: 'Delete note' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Delete note?');
  await dialog(page).getByRole('button', { name: 'Cancel' }).click();
  await expect(notes(page)).toHaveCount(2);
  await notes(page).nth(0).getByRole('button', { name: 'Delete note' }).click();
  await dialog(page).getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(dialog(page)).toBeHidden();
  await expect(notes(page)).toHaveCount(1);
  expect((await stickies(page)).map((n) => n.id)).toEqual(['n2']);
  await page.getByRole('button', { name: 'Undo' }).click();
  expect((await stickies(page)).map((n) => n.id)).toEqual(['n1', 'n2']);
  await settled(page);
});
