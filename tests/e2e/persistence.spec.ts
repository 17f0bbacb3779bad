import type { Page, Route } from '@playwright/test';
import { expect, openPlanner, SaveLog, settled, test } from './fixtures';

/** Makes every save fail with 500 until the returned function is called. */
async function refuseSaves(page: Page): Promise<() => Promise<void>> {
  const handler = (route: Route) => (route.request().method() === 'PUT' ? route.fulfill({ status: 500, body: 'refused' }) : route.fallback());
  await page.route('**/api/data', handler);
  return () => page.unroute('**/api/data', handler);
}

/** An undoable change that records `value` under a settings key of its own. */
async function mark(page: Page, value: number | string): Promise<void> {
  await page.evaluate((v) => window.korvelTest!.change(() => { window.korvelTest!.S.settings.mark = v; }), value);
}

const toast = (page: Page) => page.locator('#toast');
const saveStatus = (page: Page) => page.locator('#saveStatus');

test.describe('a first start', () => {
  test.use({ firstStart: true });

  test('shows a new workspace and saves it once', async ({ page, korvel }) => {
    const saves = await SaveLog.watch(page);
    expect(await korvel.stored()).toBeNull();
    await openPlanner(page);
    await settled(page);
    expect(saves.puts).toHaveLength(1);
    const stored = await korvel.stored();
    expect(stored!.pages.map((p) => p.id)).toEqual(['home', 'future', 'reference']);
    expect(stored).toEqual(await page.evaluate(() => window.korvelTest!.S));
    await expect(saveStatus(page)).toBeHidden();
  });
});

test('a stored document is saved at start only when normalisation changed it', async ({ page, korvel }) => {
  await openPlanner(page);
  await settled(page);
  await page.reload();
  await page.waitForFunction(() => window.korvelTest?.started);
  await settled(page);
  // The first load adds the Reference tab; from then on the document is stable.
  await page.reload();
  const saves = await SaveLog.watch(page);
  await page.waitForFunction(() => window.korvelTest?.started);
  expect(await page.evaluate(() => window.korvelTest!.rev)).toBe(0);
  expect(saves.puts).toHaveLength(0);

  const stored = (await korvel.stored())!;
  await korvel.store({ ...stored, settings: { ...stored.settings, theme: 'neon', keepMe: 7 }, extra: { kept: true } });
  await page.reload();
  await page.waitForFunction(() => window.korvelTest?.started);
  await settled(page);
  expect(saves.puts).toHaveLength(1);
  const repaired = (await korvel.stored())!;
  expect(repaired.settings.theme).toBe('electric');
  expect(repaired.settings.keepMe).toBe(7);
  expect(repaired.extra).toEqual({ kept: true });
  await expect(page.locator('body')).toHaveAttribute('data-theme', 'electric');
});

test.describe('a document that cannot be loaded is left alone', () => {
  for (const [name, doc] of [['version 2', { version: 2, pages: [{ id: 'home', name: 'H' }], tasks: [] }], ['no home page', { version: 1, pages: [], tasks: [] }]] as const) {
    test(name, async ({ page, korvel }) => {
      await korvel.store(doc);
      const saves = await SaveLog.watch(page);
      await page.goto('/');
      await expect(page.locator('#workspace h2')).toHaveText('Could not load Korvel data');
      await expect(page.locator('#workspace p')).toHaveText('Your saved file has not been changed. Check the Korvel data folder or restart.');
      await expect(saveStatus(page)).toHaveText('Unable to load');
      // Nothing is wired after a failed start: undo does not run, nothing is saved.
      await page.keyboard.press('Control+z');
      await expect(toast(page)).toBeHidden();
      expect(await page.evaluate(() => window.korvelTest!.started)).toBe(false);
      expect(saves.puts).toHaveLength(0);
      expect(await korvel.stored()).toEqual(doc);
    });
  }

  test('a core that answers 500', async ({ page }) => {
    await page.route('**/api/data', (route) => route.fulfill({ status: 500, body: 'broken' }));
    await page.goto('/');
    await expect(saveStatus(page)).toHaveText('Unable to load');
    await expect(page.locator('#workspace h2')).toHaveText('Could not load Korvel data');
  });
});

test('three changes within a moment make one save holding all three', async ({ page, korvel }) => {
  await openPlanner(page);
  await settled(page);
  const saves = await SaveLog.watch(page);
  await page.evaluate(() => {
    const k = window.korvelTest!;
    k.change(() => { k.S.settings.a = 1; });
    k.change(() => { k.S.settings.b = 2; });
    k.change(() => { k.S.settings.c = 3; });
  });
  await settled(page);
  expect(saves.puts).toHaveLength(1);
  expect(saves.bodies()[0]!.settings).toMatchObject({ a: 1, b: 2, c: 3 });
  expect((await korvel.stored())!.settings).toMatchObject({ a: 1, b: 2, c: 3 });
});

test('a change during a save is sent after that save has finished', async ({ page, korvel }) => {
  await openPlanner(page);
  await settled(page);
  let release!: () => void;
  const held = new Promise<void>((r) => { release = r; });
  let first = true;
  await page.route('**/api/data', async (route) => {
    if (route.request().method() === 'PUT' && first) {
      first = false;
      await held;
    }
    await route.fallback();
  });
  const saves = await SaveLog.watch(page);
  await mark(page, 'one');
  await expect.poll(() => saves.puts.length).toBe(1);
  await mark(page, 'two');
  // The second save is queued behind the first, not sent beside it.
  await page.waitForFunction(() => window.korvelTest!.pendingSaves === 2);
  expect(saves.puts).toHaveLength(1);
  release();
  await settled(page);
  await expect.poll(() => saves.events).toEqual(['start 1', 'end 1', 'start 2', 'end 2']);
  expect(saves.bodies().map((d) => d.settings.mark)).toEqual(['one', 'two']);
  expect((await korvel.stored())!.settings.mark).toBe('two');
});

test('refused saves show the failure and are retried until saving works again', async ({ page, korvel }) => {
  await openPlanner(page);
  await settled(page);
  const allow = await refuseSaves(page);
  const saves = await SaveLog.watch(page);
  await mark(page, 'kept');
  await expect(saveStatus(page)).toHaveText('Save failed');
  await expect(toast(page)).toHaveText('Save failed. Export a backup in Tools.');
  expect(await page.evaluate(() => window.korvelTest!.dirty)).toBe(true);
  // Retried on the timer with the whole document each time.
  await expect.poll(() => saves.puts.length, { timeout: 15_000 }).toBeGreaterThanOrEqual(3);
  expect(saves.bodies().every((d) => d.settings.mark === 'kept')).toBe(true);
  expect((await korvel.stored())!.settings.mark).toBeUndefined();

  await allow();
  await expect(saveStatus(page)).toBeHidden({ timeout: 15_000 });
  await settled(page);
  expect((await korvel.stored())!.settings.mark).toBe('kept');
});

test('a new change hides the failure until its own save answers', async ({ page }) => {
  await openPlanner(page);
  await settled(page);
  const allow = await refuseSaves(page);
  await mark(page, 1);
  await expect(saveStatus(page)).toHaveText('Save failed');
  await allow();
  await mark(page, 2);
  await expect(saveStatus(page)).toBeHidden();
  await settled(page);
  await expect(saveStatus(page)).toBeHidden();
});

test('eighteen changes can be undone, the nineteenth cannot', async ({ page, korvel }) => {
  await openPlanner(page);
  await settled(page);
  for (let i = 1; i <= 19; i++) await mark(page, i);
  expect(await page.evaluate(() => window.korvelTest!.undoStack.length)).toBe(18);
  for (let i = 18; i >= 1; i--) {
    await page.keyboard.press('Control+z');
    await expect(toast(page)).toHaveText('Undone');
    expect(await page.evaluate(() => window.korvelTest!.S.settings.mark)).toBe(i);
  }
  await page.keyboard.press('Control+z');
  await expect(toast(page)).toHaveText('Nothing to undo');
  expect(await page.evaluate(() => window.korvelTest!.S.settings.mark)).toBe(1);
  await settled(page);
  expect((await korvel.stored())!.settings.mark).toBe(1);
});

test('undo keeps the receipts of phone operations applied since', async ({ page }) => {
  await openPlanner(page);
  await mark(page, 'before');
  await page.evaluate(() => {
    const k = window.korvelTest!;
    k.S.tandemReceipts = ['op-1', 'op-2'];
    k.touch();
  });
  await page.keyboard.press('Control+z');
  expect(await page.evaluate(() => [window.korvelTest!.S.settings.mark, window.korvelTest!.S.tandemReceipts])).toEqual([undefined, ['op-1', 'op-2']]);
});

test('undo of a change that removed the shown page shows the home page', async ({ page }) => {
  await openPlanner(page);
  await page.evaluate(() => {
    const k = window.korvelTest!;
    k.change(() => { k.S.pages.push({ id: 'p1', name: 'Garden', color: '#43825a', notes: [], rules: 'none' }); });
    k.nav.active = 'p1';
  });
  await page.keyboard.press('Control+z');
  expect(await page.evaluate(() => window.korvelTest!.nav.active)).toBe('home');
  await expect(page.locator('#workspace')).toHaveAttribute('data-page', 'home');
});

test('a change that fails half-way leaves the document as it was', async ({ page }) => {
  await openPlanner(page);
  await settled(page);
  const before = await page.evaluate(() => [JSON.stringify(window.korvelTest!.S), window.korvelTest!.rev, window.korvelTest!.undoStack.length]);
  const error = await page.evaluate(() => {
    try {
      window.korvelTest!.change(() => {
        window.korvelTest!.S.settings.mark = 'half';
        window.korvelTest!.S.tasks.push(null as never);
        throw new Error('boom');
      });
    } catch (e) {
      return String(e);
    }
    return 'no error';
  });
  expect(error).toContain('boom');
  expect(await page.evaluate(() => [JSON.stringify(window.korvelTest!.S), window.korvelTest!.rev, window.korvelTest!.undoStack.length])).toEqual(before);
  expect(await page.evaluate(() => window.korvelTest!.dirty)).toBe(false);
});

test('Ctrl+Z typed in a text field belongs to the field', async ({ page }) => {
  await openPlanner(page);
  await mark(page, 'x');
  await page.locator('#capture').click();
  await page.locator('.capture-text').fill('groceries');
  await page.locator('.capture-text').press('Control+z');
  await expect(toast(page)).toBeHidden();
  expect(await page.evaluate(() => [window.korvelTest!.undoStack.length, window.korvelTest!.S.settings.mark])).toEqual([1, 'x']);
});

test('a reload shows exactly what was saved', async ({ page, korvel }) => {
  await openPlanner(page);
  await page.evaluate(() => {
    const k = window.korvelTest!;
    k.change(() => {
      k.S.pages.push({ id: 'p1', name: 'Garden', color: '#43825a', notes: [], rules: 'none' });
      k.S.settings.theme = 'midnight';
      k.S.settings.brandThemes.korvel = 'midnight';
    });
  });
  await settled(page);
  expect(await korvel.stored()).toEqual(await page.evaluate(() => window.korvelTest!.S));
  // The first reload brings the new page to the sub-page form and saves that; after it, what is
  // stored is what shows, and a reload changes nothing.
  await page.reload();
  await page.waitForFunction(() => window.korvelTest?.started);
  await settled(page);
  const shown = await page.evaluate(() => window.korvelTest!.S);
  expect(shown.pages.find((p) => p.id === 'p1')!.name).toBe('Garden');
  expect(await korvel.stored()).toEqual(shown);
  await page.reload();
  await page.waitForFunction(() => window.korvelTest?.started);
  expect(await page.evaluate(() => [window.korvelTest!.S, window.korvelTest!.rev])).toEqual([shown, 0]);
  await expect(page.locator('body')).toHaveAttribute('data-theme', 'midnight');
});

test('a change made just before the window closes still reaches the core', async ({ page, korvel }) => {
  await openPlanner(page);
  await settled(page);
  await mark(page, 'last words');
  await page.close();
  await expect.poll(async () => (await korvel.stored())!.settings.mark).toBe('last words');
});

test('leaving with unsaved changes starts the save and asks to confirm', async ({ page, korvel }) => {
  await openPlanner(page);
  await settled(page);
  await refuseSaves(page);
  await mark(page, 'pending');
  await expect(saveStatus(page)).toHaveText('Save failed');
  const asked = page.waitForEvent('dialog');
  await page.close({ runBeforeUnload: true });
  const dialog = await asked;
  expect(dialog.type()).toBe('beforeunload');
  await dialog.dismiss();
  expect(page.isClosed()).toBe(false);
  expect((await korvel.stored())!.settings.mark).toBeUndefined();
});

test('the week moves along at midnight once no dialog is open', async ({ page }) => {
  // Saturday 23:59:45 local time; the planner week starts on Sunday.
  await page.clock.install({ time: new Date(2026, 2, 7, 23, 59, 45) });
  await openPlanner(page);
  expect(await page.evaluate(() => [window.korvelTest!.nav.week, window.korvelTest!.nav.liveWeek])).toEqual(['2026-03-01', '2026-03-01']);
  await page.evaluate(() => window.korvelTest!.quit());
  await page.clock.runFor(31_000);
  expect(await page.evaluate(() => window.korvelTest!.nav.week)).toBe('2026-03-01');
  await page.keyboard.press('Escape');
  await page.clock.runFor(30_000);
  expect(await page.evaluate(() => [window.korvelTest!.nav.week, window.korvelTest!.nav.liveWeek])).toEqual(['2026-03-08', '2026-03-08']);
});

test('a planner paged to another week stays there when the week changes', async ({ page }) => {
  await page.clock.install({ time: new Date(2026, 2, 7, 23, 59, 45) });
  await openPlanner(page);
  await page.evaluate(() => { window.korvelTest!.nav.week = '2026-03-15'; });
  await page.clock.runFor(31_000);
  expect(await page.evaluate(() => [window.korvelTest!.nav.week, window.korvelTest!.nav.liveWeek])).toEqual(['2026-03-15', '2026-03-08']);
});

test('a save that arrives late never overwrites a newer one', async ({ page, korvel }) => {
  await openPlanner(page);
  await settled(page);
  let release!: () => void;
  const held = new Promise<void>((r) => { release = r; });
  const statuses: number[] = [];
  let holding = false;
  let first = true;
  await page.route('**/api/data', async (route) => {
    if (route.request().method() !== 'PUT') return route.fallback();
    const hold = first;
    first = false;
    if (hold) {
      holding = true;
      await held;
    }
    const response = await route.fetch();
    statuses.push(response.status());
    await route.fulfill({ response });
  });
  await mark(page, 'older');
  await expect.poll(() => holding).toBe(true);
  // The page goes away with a newer edit: its last request outlives it, outside the save chain,
  // and reaches the core before the older save still held on the way.
  await mark(page, 'newer');
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  await expect.poll(async () => (await korvel.stored())!.settings.mark).toBe('newer');
  release();
  await expect.poll(() => statuses[1]).toBe(409);
  await settled(page);
  expect((await korvel.stored())!.settings.mark).toBe('newer');
  await expect(saveStatus(page)).toBeHidden();
});

test('a window overtaken by another one stops saving and says so', async ({ page, korvel, context }) => {
  await openPlanner(page);
  await settled(page);
  await mark(page, 'first window');
  await settled(page);

  const second = await context.newPage();
  await openPlanner(second);
  expect(await second.evaluate(() => window.korvelTest!.S.settings.mark)).toBe('first window');
  await mark(second, 'second window');
  await settled(second);
  expect((await korvel.stored())!.settings.mark).toBe('second window');

  const saves = await SaveLog.watch(page);
  await mark(page, 'stale');
  await expect(saveStatus(page)).toHaveText('Korvel was changed in another window. Reload to continue.');
  await expect(toast(page)).toHaveText('Korvel was changed in another window. Reload to continue.');
  expect(await page.evaluate(() => window.korvelTest!.overtaken)).toBe(true);
  await mark(page, 'staler');
  await page.evaluate(() => window.korvelTest!.flush());
  expect(saves.puts).toHaveLength(1);
  expect((await korvel.stored())!.settings.mark).toBe('second window');

  // The second window goes on saving; a reload of the first one takes over again.
  await mark(second, 'still saving');
  await settled(second);
  expect((await korvel.stored())!.settings.mark).toBe('still saving');
  await openPlanner(page);
  await mark(page, 'reloaded');
  await settled(page);
  expect((await korvel.stored())!.settings.mark).toBe('reloaded');
});
