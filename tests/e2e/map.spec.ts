// The map maker through the screen: every gesture by pointer at grid positions on the canvas as
// shown (whatever its scale), the dialog's own undo, saving, the preview and the PNG export.
import { readFile } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import type { MapRecord, Workspace } from '../../web/src/planner/model/document';
import { expect, screenPath, settled, test } from './fixtures';
import { dialog, reloadAndRead, startWith } from './planner-helpers';
import { pagesWorkspace } from './pages-helpers';

type Grid = { cells: Record<string, unknown>; edges: Record<string, unknown>; symbols: Record<string, unknown> };

const canvas = (page: Page) => dialog(page).getByRole('img', { name: 'Dungeon grid map' });
const working = (page: Page) => page.evaluate(() => window.korvelTest!.mapMakerState()!.map) as Promise<Grid>;
const history = (page: Page) => page.evaluate(() => window.korvelTest!.mapMakerState()!.history);
const subpage = (doc: Workspace, id: string) => doc.pages.find((p) => p.id === 'p-site')!.subpages!.find((t) => t.id === id)!;

/** The project page with its grid sub-page selected, holding `map` when given. */
function gridWorkspace(map: MapRecord | null = null): Workspace {
  const doc = pagesWorkspace();
  const site = doc.pages.find((p) => p.id === 'p-site')!;
  site.activeSubpage = 'sp-notes';
  subpage(doc, 'sp-notes').map = map;
  return doc;
}

async function openMaker(page: Page): Promise<void> {
  await page.locator('#tabs .tab[data-page="p-site"]').click();
  await page.locator('#tools').getByRole('button', { name: 'Map maker' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('Map maker');
}

async function tool(page: Page, label: string): Promise<void> {
  await dialog(page).getByRole('group', { name: 'Map tools' }).getByRole('button', { name: label, exact: true }).click();
}

/** The page position of grid point (x, y) on the canvas as laid out. */
async function at(page: Page, x: number, y: number): Promise<[number, number]> {
  const box = (await canvas(page).boundingBox())!;
  return [box.x + (x * box.width) / 32, box.y + (y * box.height) / 22];
}

/** A press at the first point, moves through the others (each one pointer event), a release at the last. */
async function gesture(page: Page, ...points: [number, number][]): Promise<void> {
  const [first, ...rest] = points;
  await page.mouse.move(...(await at(page, ...first!)));
  await page.mouse.down();
  for (const p of rest) await page.mouse.move(...(await at(page, ...p)));
  await page.mouse.up();
}

const edgeKeys = (map: Grid) => Object.keys(map.edges).sort();

test('walls: a press sets the nearest side; a drag locks its axis and follows the pointer back', async ({ page, korvel }) => {
  await startWith(page, korvel, gridWorkspace());
  await openMaker(page);
  await expect(dialog(page).getByRole('button', { name: 'Floor', exact: true })).toHaveAttribute('aria-pressed', 'true');
  await tool(page, 'Wall');
  await expect(dialog(page).getByRole('button', { name: 'Wall', exact: true })).toHaveAttribute('aria-pressed', 'true');
  await gesture(page, [3.5, 2.1]);
  expect((await working(page)).edges).toEqual({ '3,2,h': 'wall' });
  expect(await history(page)).toBe(1);

  await tool(page, 'Undo');
  expect((await working(page)).edges).toEqual({});
  // Jitter inside the dead zone, the lock, the stretch to column 9, and back past the start.
  await page.mouse.move(...(await at(page, 3.2, 5.1)));
  await page.mouse.down();
  await page.mouse.move(...(await at(page, 3.35, 5.3)));
  expect(edgeKeys(await working(page))).toEqual(['3,5,h']);
  await page.mouse.move(...(await at(page, 9.7, 5.3)));
  expect(edgeKeys(await working(page))).toEqual(['3,5,h', '4,5,h', '5,5,h', '6,5,h', '7,5,h', '8,5,h', '9,5,h']);
  await page.mouse.move(...(await at(page, 1.4, 5.2)));
  await page.mouse.up();
  expect(edgeKeys(await working(page))).toEqual(['1,5,h', '2,5,h', '3,5,h']);

  // A vertical drag on the grid line nearest the start's x.
  await gesture(page, [12.8, 3.5], [12.9, 7.2]);
  expect(edgeKeys(await working(page)).filter((k) => k.endsWith('v'))).toEqual(['13,3,v', '13,4,v', '13,5,v', '13,6,v', '13,7,v']);

  // A drag let go over the dim backdrop runs to the grid's edge and leaves the dialog open.
  await page.mouse.move(...(await at(page, 28.5, 10.2)));
  await page.mouse.down();
  const outside = (await dialog(page).boundingBox())!;
  await page.mouse.move(outside.x + outside.width + 40, outside.y + 200, { steps: 3 });
  await page.mouse.up();
  await expect(dialog(page)).toBeVisible();
  expect(edgeKeys(await working(page)).filter((k) => k.endsWith(',10,h'))).toEqual(['28,10,h', '29,10,h', '30,10,h', '31,10,h']);
});

test('water dragged fast leaves no gaps; erase takes an edge near it, else the square', async ({ page, korvel }) => {
  await startWith(page, korvel, gridWorkspace({
    cells: { '5,5': 'floor' },
    edges: { '5,5,h': 'wall', '5,6,h': 'door', '5,5,v': 'secret' },
    symbols: { '5,5': 'pillar' },
  }));
  await openMaker(page);
  await tool(page, 'Water');
  // One pointer move down the diagonal: each painted square touches the next, side or corner.
  await gesture(page, [0.5, 0.5], [31.5, 21.5]);
  const painted = new Set(Object.keys((await working(page)).cells).filter((k) => k !== '5,5'));
  const reached = new Set(['0,0']);
  for (const key of reached) {
    const [x, y] = key.split(',').map(Number) as [number, number];
    for (const dx of [-1, 0, 1]) for (const dy of [-1, 0, 1]) {
      const next = `${x + dx},${y + dy}`;
      if (painted.has(next)) reached.add(next);
    }
  }
  expect(reached.has('31,21')).toBe(true);
  // One pointer move across the whole width.
  await tool(page, 'Undo');
  await gesture(page, [0.5, 15.5], [31.5, 15.5]);
  const row = Object.keys((await working(page)).cells).filter((k) => k.endsWith(',15'));
  expect(row).toHaveLength(32);

  await tool(page, 'Erase');
  await gesture(page, [5.5, 5.1]);
  let map = await working(page);
  expect(map.edges).toEqual({ '5,6,h': 'door', '5,5,v': 'secret' });
  expect(map.cells['5,5']).toBe('floor');
  expect(map.symbols['5,5']).toBe('pillar');
  await gesture(page, [5.5, 5.5]);
  map = await working(page);
  expect(map.cells['5,5']).toBeUndefined();
  expect(map.symbols['5,5']).toBeUndefined();
  expect(map.edges).toEqual({ '5,6,h': 'door', '5,5,v': 'secret' });
});

test('curved ends open to the nearest side; room labels are asked for until they fit', async ({ page, korvel }) => {
  await startWith(page, korvel, gridWorkspace());
  await openMaker(page);
  await tool(page, 'Curved end');
  await gesture(page, [7.5, 7.5]);
  await gesture(page, [9.8, 7.5]);
  await gesture(page, [11.5, 7.1]);
  let map = await working(page);
  expect(map.symbols).toEqual({
    '7,7': { type: 'curve', open: 's' },
    '9,7': { type: 'curve', open: 'e' },
    '11,7': { type: 'curve', open: 'n' },
  });

  await tool(page, 'Room label');
  const asked: string[] = [];
  let answers: (string | null)[] = [];
  page.on('dialog', (d) => {
    asked.push(`${d.message()} [${d.defaultValue()}]`);
    const answer = answers.shift();
    void (answer === null || answer === undefined ? d.dismiss() : d.accept(answer));
  });
  const press = async (x: number, y: number, replies: (string | null)[]) => {
    answers = replies;
    asked.length = 0;
    await gesture(page, [x, y]);
  };
  const steps = await history(page);
  await press(10.5, 10.5, ['A-1', 'ABCDEFG', ' A12 ']);
  expect(asked).toEqual(['Room number or letter []', 'Enter 1–6 letters or numbers [A-1]', 'Enter 1–6 letters or numbers [ABCDEFG]']);
  expect((await working(page)).symbols['10,10']).toEqual({ type: 'room', label: 'A12' });
  expect(await history(page)).toBe(steps + 1);
  // The same label again, a cancel and a blank answer change nothing.
  await press(10.5, 10.5, ['A12']);
  expect(asked).toEqual(['Room number or letter [A12]']);
  await press(10.5, 10.5, [null]);
  await press(12.5, 10.5, ['   ']);
  map = await working(page);
  expect(map.symbols['10,10']).toEqual({ type: 'room', label: 'A12' });
  expect(map.symbols['12,10']).toBeUndefined();
  expect(await history(page)).toBe(steps + 1);
});

test('41 strokes then 41 undos by key go back to the first stroke, never to the document', async ({ page, korvel }) => {
  await startWith(page, korvel, gridWorkspace());
  await openMaker(page);
  const documentSteps = await page.evaluate(() => window.korvelTest!.undoStack.length);
  for (let i = 0; i < 41; i++) await gesture(page, [(i % 32) + 0.5, Math.floor(i / 32) + 0.5]);
  expect(Object.keys((await working(page)).cells)).toHaveLength(41);
  expect(await history(page)).toBe(40);
  await expect(canvas(page)).toBeFocused();
  for (let i = 0; i < 41; i++) await page.keyboard.press('Control+z');
  expect(await working(page)).toEqual({ cells: { '0,0': 'floor' }, edges: {}, symbols: {} });
  // From the palette too, and with nothing left it does nothing.
  await dialog(page).getByRole('button', { name: 'Stairs', exact: true }).focus();
  await page.keyboard.press('Control+z');
  expect(await working(page)).toEqual({ cells: { '0,0': 'floor' }, edges: {}, symbols: {} });
  expect(await page.evaluate(() => window.korvelTest!.undoStack.length)).toBe(documentSteps);

  // Cancel drops the drawing.
  await dialog(page).getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog(page)).toBeHidden();
  expect(await page.evaluate(() => window.korvelTest!.S.pages.find((p) => p.id === 'p-site')!.subpages![1]!.map)).toBeNull();
});

test('Save map stores the map in one undo step, shows it above the notes, and Export PNG saves the picture', async ({ page, korvel }) => {
  await startWith(page, korvel, gridWorkspace());
  await openMaker(page);
  await gesture(page, [2.5, 2.5], [8.5, 2.5], [8.5, 6.5]);
  await tool(page, 'Wall');
  await gesture(page, [2.2, 2.05], [9.6, 2.1]);
  await tool(page, 'Door');
  await gesture(page, [5.5, 7.95]);
  await tool(page, 'Secret door');
  await gesture(page, [2.05, 4.5]);
  for (const [label, x, y] of [['Stairs', 3.5, 3.5], ['Pillar', 5.5, 4.5], ['Trap', 7.5, 3.5], ['Special', 7.5, 5.5]] as const) {
    await tool(page, label);
    await gesture(page, [x, y]);
  }
  await tool(page, 'Curved end');
  await gesture(page, [10.5, 4.9]);
  page.once('dialog', (d) => void d.accept('1'));
  await tool(page, 'Room label');
  await gesture(page, [4.5, 5.5]);
  // Last, so that the canvas holds strokes painted square by square over walls and symbols.
  await tool(page, 'Water');
  await gesture(page, [12.5, 3.5], [16.5, 5.5]);
  await gesture(page, [1.5, 6.5], [8.5, 3.5], [11.5, 4.5]);
  await expect(dialog(page).getByRole('button', { name: 'Room label' })).toHaveAttribute('title', 'Click a square to enter a room number or letter');
  await page.screenshot({ path: screenPath('map-maker.png') });

  // The download holds exactly the picture on the canvas.
  const download = page.waitForEvent('download');
  await dialog(page).getByRole('button', { name: 'Export PNG' }).click();
  const file = await download;
  expect(file.suggestedFilename()).toBe('Dungeon-Map.png');
  const bytes = await readFile((await file.path())!);
  expect([...bytes.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const differing = await page.evaluate(async (data) => {
    const image = await createImageBitmap(new Blob([new Uint8Array(data)], { type: 'image/png' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const shown = document.querySelector<HTMLCanvasElement>('#modal canvas.map-canvas')!;
    if (image.width !== shown.width || image.height !== shown.height) return -1;
    const decoded = Object.assign(document.createElement('canvas'), { width: image.width, height: image.height });
    decoded.getContext('2d')!.drawImage(image, 0, 0);
    const a = decoded.getContext('2d')!.getImageData(0, 0, image.width, image.height).data;
    const b = shown.getContext('2d')!.getImageData(0, 0, image.width, image.height).data;
    let count = 0;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) count++;
    return count;
  }, [...bytes]);
  expect(differing).toBe(0);

  const drawn = await working(page);
  // Strokes repaint only the squares they touch; the picture must still be what a full paint makes.
  await page.evaluate(() => {
    const shown = document.querySelector<HTMLCanvasElement>('#modal canvas.map-canvas')!;
    (window as unknown as { strokes: Uint8ClampedArray }).strokes = shown.getContext('2d')!.getImageData(0, 0, 768, 528).data;
  });
  const steps = await page.evaluate(() => window.korvelTest!.undoStack.length);
  await dialog(page).getByRole('button', { name: 'Save map' }).click();
  await expect(dialog(page)).toBeHidden();
  expect(await page.evaluate(() => window.korvelTest!.undoStack.length)).toBe(steps + 1);
  const preview = page.locator('.page-view .map-preview');
  await expect(preview.getByRole('heading', { name: 'Dungeon map' })).toBeVisible();
  // On grid paper the map is edited from the ribbon, not from the preview.
  await expect(preview.getByRole('button', { name: 'Edit map' })).toHaveCount(0);
  // Only the smoothing of curves cut by the repaint's edge may come out a shade apart; a stamp
  // missing or left behind differs by far more.
  const apart = await preview.locator('canvas').evaluate((c: HTMLCanvasElement) => {
    const full = c.getContext('2d')!.getImageData(0, 0, 768, 528).data;
    const strokes = (window as unknown as { strokes: Uint8ClampedArray }).strokes;
    let most = 0;
    let pixels = 0;
    for (let i = 0; i < full.length; i += 4) {
      const d = Math.max(...[0, 1, 2, 3].map((k) => Math.abs(full[i + k]! - strokes[i + k]!)));
      most = Math.max(most, d);
      if (d) pixels++;
    }
    return { most, pixels };
  });
  expect(apart.most).toBeLessThanOrEqual(48);
  expect(apart.pixels).toBeLessThan(768 * 528 / 1000);

  const doc = await reloadAndRead(page, korvel);
  expect(subpage(doc, 'sp-notes').map).toEqual(drawn);
  // Another sub-page's lines: the preview stays, with its own way into the map maker.
  await page.locator('#tabs .tab[data-page="p-site"]').click();
  await page.evaluate(() => window.korvelTest!.change(() => {
    window.korvelTest!.S.pages.find((p) => p.id === 'p-site')!.subpages![1]!.rules = 'ruled';
  }));
  await expect(page.locator('#tools').getByRole('button', { name: 'Map maker' })).toHaveCount(0);
  await page.locator('.map-preview').getByRole('button', { name: 'Edit map' }).click();
  expect(await working(page)).toEqual(drawn);
  await page.keyboard.press('Escape');
  await settled(page);
});
