// The phone companion page in a phone-sized browser against a scripted relay: the page's files are
// the built ones, the relay's calls and its live channel are answered by the test.
import { test, expect, type Page, type WebSocketRoute } from '@playwright/test';
import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { expectNoAxeViolations } from './axe';

const PHONE = resolve(import.meta.dirname, '..', '..', process.env.KORVEL_BUILD ?? 'build', 'web', 'phone');
const ORIGIN = 'https://relay.test';
const CODE = `${'a'.repeat(32)}_${'B'.repeat(43)}_${'c'.repeat(22)}`;
const TYPES: Record<string, string> = { html: 'text/html', js: 'text/javascript', css: 'text/css' };

test.use({ viewport: { width: 390, height: 780 }, hasTouch: true, isMobile: true });

interface Scripted {
  ops: Array<Record<string, unknown>>;
  snapshot: unknown;
  version: number;
  pending: string[];
  online: boolean;
  pairStatus: number;
  sockets: WebSocketRoute[];
  /** Tells the page's open sockets that the workspace changed. */
  bump(): void;
}

async function relay(page: Page): Promise<Scripted> {
  const r: Scripted = {
    ops: [],
    snapshot: {
      tasks: [
        { id: 't1', title: 'Draft the budget', group: 'major', date: '2026-12-19', completed: false },
        { id: 't2', title: 'Answer <b>Ann</b>', group: 'first30', date: '2026-12-19', completed: false },
        { id: 't3', title: 'File receipts', group: 'minor', date: '2026-12-19', completed: true },
      ],
      waiting: [{ id: 'w1', title: 'Ben · signed contract', completed: false }],
      inbox: [{ id: 'i1', title: 'Call the plumber', createdAt: '2026-12-18' }],
    },
    version: 4,
    pending: [],
    online: true,
    pairStatus: 200,
    sockets: [],
    bump() {
      for (const s of this.sockets) s.send(JSON.stringify({ version: this.version }));
    },
  };
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    if (!url.pathname.startsWith('/api/')) {
      const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
      const body = await readFile(resolve(PHONE, name)).catch(() => null);
      return body ? route.fulfill({ body, contentType: TYPES[name.split('.').pop()!] }) : route.fulfill({ status: 404 });
    }
    if (!r.online) return route.abort('internetdisconnected');
    const json = (status: number, body: unknown) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
    if (url.pathname === '/api/phone/pair') {
      return r.pairStatus === 200
        ? json(200, { deviceId: 'd'.repeat(32), credential: `${'d'.repeat(32)}_secret`, workspaceId: 'w'.repeat(32) })
        : json(r.pairStatus, { error: 'code' });
    }
    if (route.request().headers().authorization !== `Bearer ${'d'.repeat(32)}_secret`) return json(401, { error: 'unauthorized' });
    if (url.pathname === '/api/phone/snapshot') return json(200, { snapshot: r.snapshot, version: r.version, pending: r.pending });
    if (url.pathname === '/api/phone/ops') {
      const op = route.request().postDataJSON() as Record<string, unknown>;
      const duplicate = r.ops.some((o) => o.opId === op.opId);
      if (!duplicate) {
        r.ops.push(op);
        r.pending.push(String(op.opId));
        r.version++;
      }
      await json(200, { opId: op.opId, version: r.version, duplicate });
      r.bump();
      return;
    }
    return json(404, { error: 'not found' });
  });
  await page.routeWebSocket(`wss://relay.test/api/phone/events`, (ws) => {
    if (!r.online) return ws.close({ code: 1006 });
    r.sockets.push(ws);
    ws.onClose(() => { r.sockets = r.sockets.filter((s) => s !== ws); });
    ws.send(JSON.stringify({ version: r.version }));
  });
  return r;
}

test('pairs from the link, shows the three lists and sends captures and ticks', async ({ page }) => {
  const r = await relay(page);
  await page.goto(`${ORIGIN}/#pair=${CODE}`);
  await expect(page.getByRole('heading', { name: 'Today' })).toBeVisible();
  await expect(page).toHaveURL(`${ORIGIN}/`);
  await expect(page.locator('#today li')).toHaveText(['Answer <b>Ann</b>First 30', 'Draft the budgetMajor', 'File receiptsMinor']);
  await expect(page.getByRole('checkbox', { name: 'File receipts' })).toBeChecked();
  await expect(page.locator('#inbox li')).toHaveText(['Call the plumber']);
  await expect(page.getByRole('heading', { name: 'Waiting On' })).toBeVisible();
  await page.screenshot({ path: 'test-results/phone-lists.png' });

  await page.getByLabel('Capture').fill('Buy stamps');
  await page.getByLabel('Capture').press('Enter');
  await expect(page.getByLabel('Capture')).toHaveValue('');
  await expect(page.locator('#inbox li')).toHaveText(['Call the plumber', 'Buy stamps']);
  await expect(page.getByRole('status')).toHaveText('Waiting for the desktop');
  await page.getByRole('checkbox', { name: 'Ben · signed contract' }).check();
  await expect.poll(() => r.ops.map((o) => o.type)).toEqual(['inbox.capture', 'waiting.complete']);
  expect(r.ops[0]).toMatchObject({ title: 'Buy stamps', itemId: `phone-${r.ops[0].opId}` });
  expect(r.ops[1]).toMatchObject({ itemId: 'w1', completed: true });
  await page.screenshot({ path: 'test-results/phone-pending.png' });

  // The desktop takes both in and publishes.
  r.snapshot = {
    tasks: [],
    waiting: [{ id: 'w1', title: 'Ben · signed contract', completed: true }],
    inbox: [{ id: 'i1', title: 'Call the plumber', createdAt: '2026-12-18' }, { id: r.ops[0].itemId, title: 'Buy stamps', createdAt: 'x' }],
  };
  r.pending = [];
  r.version++;
  r.bump();
  await expect(page.getByRole('status')).toBeHidden();
  await expect(page.locator('#todayEmpty')).toBeVisible();
  await expect(page.getByRole('checkbox', { name: 'Ben · signed contract' })).toBeChecked();
  await expectNoAxeViolations(page, 'phone');
});

test('captures made offline survive a reload and are sent once', async ({ page }) => {
  const r = await relay(page);
  await page.goto(`${ORIGIN}/#pair=${CODE}`);
  await expect(page.locator('#inbox li')).toHaveCount(1);
  r.online = false;
  for (const s of r.sockets) await s.close({ code: 1006 });
  await page.getByLabel('Capture').fill('Offline one');
  await page.getByLabel('Capture').press('Enter');
  await expect(page.getByRole('status')).toContainText('Offline');
  await page.reload({ waitUntil: 'domcontentloaded' }).catch(() => {});
  await expect(page.locator('#inbox li')).toHaveText(['Call the plumber', 'Offline one']);
  r.online = true;
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await expect.poll(() => r.ops.map((o) => o.title)).toEqual(['Offline one']);
  await expect(page.getByRole('status')).toHaveText('Waiting for the desktop');
});

test.describe('what the phone says when it cannot go on', () => {
  test('no pairing', async ({ page }) => {
    await relay(page);
    await page.goto(`${ORIGIN}/`);
    await expect(page.getByRole('status')).toHaveText('Open the pairing link from Korvel on your desktop.');
    await expect(page.getByLabel('Capture')).toBeHidden();
    await page.screenshot({ path: 'test-results/phone-unpaired.png' });
    await expectNoAxeViolations(page, 'phone');
  });

  test('a used pairing code', async ({ page }) => {
    const r = await relay(page);
    r.pairStatus = 403;
    await page.goto(`${ORIGIN}/#pair=${CODE}`);
    await expect(page.getByRole('status')).toHaveText('This pairing code has expired or was already used. Generate a new one on the desktop.');
    await expect(page).toHaveURL(`${ORIGIN}/`);
  });

  test('a revoke and a close on the open socket', async ({ page }) => {
    const r = await relay(page);
    await page.goto(`${ORIGIN}/#pair=${CODE}`);
    await expect(page.locator('#inbox li')).toHaveCount(1);
    r.sockets[0].send(JSON.stringify({ state: 'revoked' }));
    await expect(page.getByRole('status')).toHaveText('This phone was disconnected');
    await expect(page.getByLabel('Capture')).toBeDisabled();
    await expect(page.getByRole('checkbox', { name: 'Draft the budget' })).toBeDisabled();
    await page.screenshot({ path: 'test-results/phone-revoked.png' });
    await page.reload();
    await expect(page.locator('#inbox li')).toHaveCount(1);
    r.sockets[0].send(JSON.stringify({ state: 'closed' }));
    await expect(page.getByRole('status')).toHaveText('This workspace was closed');
  });
});
