// Tandem through the real host against the relay test double: consent and pairing by QR code,
// phone operations applied once across reloads and redeliveries, desktop changes published, the
// loop held back while the user types, and closing and replacing the cloud workspace.
import jsQR from 'jsqr';
import type { Page } from '@playwright/test';
import { expectNoAxeViolations } from './axe';
import { expect, screenPath, settled } from './fixtures';
import { inbox, row, startWith, storedTask, TODAY, workspace } from './planner-helpers';
import {
  answerBoxes, enrol, openTandem, recordTexts, shownTexts, startSyncing, syncState, tandemDialog, tandemStatusLine, tandemTest as test,
  type PhoneOp,
} from './tandem-helpers';

const capture = (opId: string, itemId: string, title: string): PhoneOp =>
  ({ opId, type: 'inbox.capture', itemId, title, at: '2026-03-04T07:45:00Z' });

/** Reads the dialog's QR canvas and decodes it independently of the encoder that drew it. */
async function decodeQR(page: Page): Promise<{ text: string | null; version: number; width: number }> {
  const image = await tandemDialog(page).locator('canvas').evaluate((canvas: HTMLCanvasElement) => {
    const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
    return { width: data.width, height: data.height, pixels: Array.from(data.data) };
  });
  const found = jsQR(Uint8ClampedArray.from(image.pixels), image.width, image.height);
  return { text: found?.data ?? null, version: found?.version ?? 0, width: image.width };
}

test('consent enables Tandem and shows a QR code of the pairing link; phones are listed and disconnected', async ({ page, korvel, relay }) => {
  await startWith(page, korvel, workspace());
  await openTandem(page);
  await expect(tandemStatusLine(page)).toHaveText('Not connected. Enable Tandem to pair your phone.');
  await expect(tandemDialog(page).getByRole('button', { name: 'Generate pairing QR code' })).toBeDisabled();
  await page.screenshot({ path: screenPath('tandem-not-connected.png') });
  await expectNoAxeViolations(page, 'tandem, not connected');

  // Declining the confirmation sends nothing.
  const enable = tandemDialog(page).getByRole('button', { name: 'Enable Tandem and generate QR' });
  const declined = answerBoxes(page, false);
  await enable.click();
  expect((await declined)[0]).toContain('will be sent to the Tandem relay, even when your phone is not connected.');
  expect((await relay.state()).enrolls).toBe(0);

  const accepted = answerBoxes(page, true);
  await enable.click();
  await accepted;
  const link = tandemDialog(page).getByRole('textbox', { name: 'Pairing link' });
  await expect(link).toBeVisible();
  await expect(enable).toHaveCount(0);
  const state = await relay.state();
  expect(state.enrolls).toBe(1);
  const url = await link.inputValue();
  expect(url).toMatch(new RegExp(`^${relay.origin.replace(/\./g, '\\.')}/#pair=${state.workspaceId}_[A-Za-z0-9_-]{43}_[A-Za-z0-9_-]{22}$`));
  const qr = await decodeQR(page);
  expect(qr.text).toBe(url);
  // Whole pixels per module, at least 3, and four modules of quiet zone on each side.
  const side = 17 + 4 * qr.version + 8;
  expect(qr.width).toBe(side * Math.max(3, Math.floor(272 / side)));
  await expect(tandemDialog(page).getByText('Cloud data', { exact: true })).toBeVisible();
  await expect(tandemDialog(page).getByText('No phones paired yet.')).toBeVisible();
  await page.screenshot({ path: screenPath('tandem-pairing.png') });
  await expectNoAxeViolations(page, 'tandem, pairing code');

  // A phone that paired shows up under its short id and can be disconnected.
  await relay.pairPhone('a1b2c3d4e5f60718');
  await tandemDialog(page).getByRole('button', { name: 'Refresh devices' }).click();
  const disconnect = tandemDialog(page).getByRole('button', { name: 'Disconnect a1b2c3d4…' });
  await expect(disconnect).toBeVisible();
  const asked = answerBoxes(page, true);
  await disconnect.click();
  expect(await asked).toEqual(['Disconnect this phone?']);
  await expect(tandemDialog(page).getByText('No phones paired yet.')).toBeVisible();
  expect((await relay.state()).devices).toEqual([]);

  // A code that is not used in time is taken off the screen.
  await relay.set({ expiresIn: 1 });
  await tandemDialog(page).getByRole('button', { name: 'Generate pairing QR code' }).click();
  await expect(tandemDialog(page).getByText('Code expired. Generate a new code.')).toBeVisible();
  await expect(link).toHaveCount(0);
});

test('a phone capture lands in the Inbox once, across a failed publish, a reload and a redelivery', async ({ page, korvel, relay }) => {
  await startSyncing(page, korvel, relay, workspace([{ text: 'Existing task' }]));
  // The first acknowledgement does not get through: the relay keeps the capture and hands it out again.
  await relay.force('/api/desktop/publish', 503);
  await recordTexts(page.locator('#toast'), 'toast');
  await relay.phone(capture('op-1', 'phone-1', 'Buy oat milk'));
  const landed = row(inbox(page), 'Buy oat milk');
  await expect(landed).toHaveCount(1);
  expect(await shownTexts(page, 'toast')).toContain('Korvel Tandem updated');
  const acked = await relay.until('the capture acknowledged', (s) => s.pending.length === 0);
  const last = acked.publishes.at(-1)!;
  expect(acked.publishes.flatMap((p) => p.acknowledgedOpIds)).toContain('op-1');
  expect(last.snapshot.inbox.map((e) => [e.id, e.title, e.createdAt])).toContainEqual(['phone-1', 'Buy oat milk', '2026-03-04T07:45:00Z']);
  // Nothing is undoable after a phone change: undo would take it back.
  expect(await page.evaluate(() => window.korvelTest!.undoStack.length)).toBe(0);

  await settled(page);
  await page.reload();
  await page.waitForFunction(() => window.korvelTest?.started === true);
  await relay.phone(capture('op-1', 'phone-1', 'Buy oat milk'));
  await relay.until('the redelivery acknowledged', (s) => s.pending.length === 0);
  await expect(landed).toHaveCount(1);
  const stored = (await korvel.stored())!;
  expect(stored.tasks.filter((t) => t.id === 'phone-1')).toHaveLength(1);
  expect(stored.tandemReceipts).toEqual(['op-1']);
});

test('a completion made on the desktop reaches the next publish', async ({ page, korvel, relay }) => {
  await startSyncing(page, korvel, relay, workspace([{ id: 'today-1', text: 'Send the invoice', place: 'planned', date: TODAY, category: 'major' }]));
  expect((await relay.state()).publishes.at(-1)!.snapshot.tasks).toEqual([
    { id: 'today-1', title: 'Send the invoice', group: 'major', date: TODAY, completed: false },
  ]);
  await row(page, 'Send the invoice').getByRole('checkbox', { name: 'Complete Send the invoice' }).check();
  await relay.until('the completion published', (s) => s.publishes.at(-1)!.snapshot.tasks[0]?.completed === true);
  expect(storedTask((await korvel.stored())!, 'Send the invoice')).toMatchObject({ done: true, completedAt: TODAY });
});

test('a text field with the focus holds the loop back until it loses it', async ({ page, korvel, relay }) => {
  await startSyncing(page, korvel, relay, workspace());
  const search = page.getByRole('searchbox', { name: 'Search everything' });
  await search.focus();
  const pulls: string[] = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/tandem/pull')) pulls.push(r.url()); });
  const before = (await syncState(page)).heldBack;
  await relay.phone(capture('op-typing', 'phone-typing', 'Call the plumber'));
  // The relay's notification ends the wait; two passes then find the user typing.
  await expect.poll(async () => (await syncState(page)).heldBack).toBeGreaterThanOrEqual(before + 2);
  expect(pulls).toEqual([]);
  await expect(row(inbox(page), 'Call the plumber')).toHaveCount(0);
  await search.blur();
  await expect(row(inbox(page), 'Call the plumber')).toHaveCount(1);
});

test('a closed workspace stops the loop and the dialog says "Cloud workspace closed"', async ({ page, korvel, relay }) => {
  await startSyncing(page, korvel, relay, workspace());
  await relay.set({ closed: true });
  await expect.poll(async () => (await syncState(page)).status).toBe('Cloud workspace closed');
  expect((await syncState(page)).configured).toBe(false);
  await openTandem(page);
  await expect(tandemStatusLine(page)).toHaveText('Cloud workspace closed. Your desktop data is unchanged.');
  await expect(tandemDialog(page).getByRole('button', { name: 'Generate pairing QR code' })).toBeDisabled();
  await expect(tandemDialog(page).getByRole('button', { name: 'Create a new Tandem workspace' })).toBeVisible();
});

test('closing the workspace: a 409 while phone changes wait, then the explicit discard', async ({ page, korvel, relay }) => {
  await startWith(page, korvel, workspace());
  await enrol(page);
  await openTandem(page);
  // The dialog holds the loop back, so this capture stays at the relay, unconfirmed.
  await relay.phone(capture('op-late', 'phone-late', 'Unsynced idea'));
  const remove = tandemDialog(page).getByRole('button', { name: 'Delete cloud data and close workspace' });

  // A typed answer other than the exact phrase ends the flow without a request.
  let asked = answerBoxes(page, true, 'delete');
  await remove.click();
  await asked;
  await expect(remove).toBeEnabled();
  expect((await relay.state()).closes).toBe(0);

  asked = answerBoxes(page, true, 'DELETE');
  await remove.click();
  expect((await asked)[0]).toContain('cannot be checked by the server');
  await expect(tandemStatusLine(page)).toHaveText(
    'Unsaved phone changes remain. Close this dialog to sync, then try again. Or explicitly confirm discarding them.');
  await expect(remove).toBeEnabled();
  expect((await relay.state()).closed).toBe(false);
  await page.screenshot({ path: screenPath('tandem-close-refused.png') });

  asked = answerBoxes(page, true, 'DELETE INCLUDING UNSYNCED');
  await remove.click();
  await asked;
  await expect(tandemStatusLine(page)).toHaveText('Cloud workspace closed. Your desktop data is unchanged.');
  const create = tandemDialog(page).getByRole('button', { name: 'Create a new Tandem workspace' });
  await expect(create).toBeFocused();
  expect((await relay.state()).closed).toBe(true);
  await page.screenshot({ path: screenPath('tandem-closed.png') });
  await expectNoAxeViolations(page, 'tandem, closed');
});

test('a new workspace the relay refuses keeps the old key; a second try pairs afresh', async ({ page, korvel, relay }) => {
  await startSyncing(page, korvel, relay, workspace());
  const old = await relay.set({ closed: true, refuseReconnect: true });
  await expect.poll(async () => (await syncState(page)).running).toBe(false);
  await openTandem(page);
  const create = tandemDialog(page).getByRole('button', { name: 'Create a new Tandem workspace' });

  const asked = answerBoxes(page, true, 'reconnect');
  await create.click();
  expect((await asked)[0]).toContain('paired again');
  // Only the exact word goes on.
  await expect(create).toBeEnabled();
  expect((await relay.state()).reconnects).toBe(0);

  const again = answerBoxes(page, true, 'RECONNECT');
  await create.click();
  await again;
  await expect(tandemStatusLine(page)).toHaveText(
    'Reconnect not confirmed. Your desktop data is unchanged. Refresh or retry; older beta or lost credentials require support.');
  await expect(create).toBeEnabled();
  expect(await relay.state()).toMatchObject({ reconnects: 1, workspaceId: old.workspaceId });
  // The host still speaks for the old workspace: its status answers with the old key.
  await page.keyboard.press('Escape');
  await openTandem(page);
  await expect(tandemStatusLine(page)).toHaveText('Cloud workspace closed. Your desktop data is unchanged.');

  await relay.set({ refuseReconnect: false });
  // The device list, refreshed right after, puts the sync status back on the line.
  await recordTexts(tandemStatusLine(page), 'status');
  const third = answerBoxes(page, true, 'RECONNECT');
  await tandemDialog(page).getByRole('button', { name: 'Create a new Tandem workspace' }).click();
  await third;
  const fresh = await relay.until('a new workspace', (s) => s.workspaceId !== old.workspaceId);
  await expect(tandemDialog(page).getByRole('textbox', { name: 'Pairing link' })).toHaveValue(new RegExp(`#pair=${fresh.workspaceId}_`));
  expect((await shownTexts(page, 'status')).slice(0, 2)).toEqual(['Preparing a new workspace…', 'New workspace created. Pair your phone again.']);
  // With the dialog closed the loop syncs the new workspace.
  const published = fresh.publishes.length;
  await page.keyboard.press('Escape');
  await relay.until('a publish to the new workspace', (s) => s.publishes.length > published);
});

test('from the keyboard alone: enable, pair, copy the link, and back to Settings', async ({ page, context, korvel, relay }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await startWith(page, korvel, workspace());
  const tabTo = async (name: string) => {
    const target = page.getByRole('button', { name, exact: true });
    for (let i = 0; i < 20 && !(await target.evaluate((n) => n === document.activeElement).catch(() => false)); i++) {
      await page.keyboard.press('Tab');
    }
    await expect(target).toBeFocused();
  };
  const settings = page.getByRole('button', { name: 'Settings' });
  await settings.focus();
  await page.keyboard.press('Enter');
  await tabTo('Pair Korvel Tandem');
  await page.keyboard.press('Enter');
  await expect(tandemDialog(page).getByRole('button', { name: 'Enable Tandem and generate QR' })).toBeVisible();
  await tabTo('Enable Tandem and generate QR');
  const asked = answerBoxes(page, true);
  await page.keyboard.press('Enter');
  await asked;
  // The enable button is gone; the focus waits on the pairing button, not on the page behind.
  await expect(tandemDialog(page).getByRole('textbox', { name: 'Pairing link' })).toBeVisible();
  await expect(tandemDialog(page).getByRole('button', { name: 'Generate pairing QR code' })).toBeFocused();
  await tabTo('Copy link');
  await page.keyboard.press('Enter');
  await expect(page.locator('#toast')).toHaveText('Pairing link copied');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(new RegExp(`^${relay.origin.replace(/\./g, '\\.')}/#pair=`));
  await page.keyboard.press('Escape');
  await expect(tandemDialog(page)).toBeHidden();
  await expect(settings).toBeFocused();
});

test('the address "#pair-tandem" opens the pairing dialog and leaves the address bare', async ({ page, korvel }) => {
  await korvel.store(workspace());
  await page.goto('/#pair-tandem');
  await expect(tandemDialog(page)).toBeVisible();
  await expect(tandemStatusLine(page)).toHaveText('Not connected. Enable Tandem to pair your phone.');
  expect(new URL(page.url()).hash).toBe('');
});

test.describe('on a first start', () => {
  test.use({ firstStart: true });
  test('"#pair-tandem" leaves the tutorial in place and says where pairing is', async ({ page }) => {
    await page.goto('/#pair-tandem');
    await expect(page.locator('#toast')).toHaveText('Pair later from Settings > Pair Korvel Tandem');
    await expect(tandemDialog(page)).toHaveCount(0);
    expect(new URL(page.url()).hash).toBe('');
  });
});
