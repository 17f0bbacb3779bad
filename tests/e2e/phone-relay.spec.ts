// Tandem end to end: the real host, the real relay (build/bin/korvel-relay) and the phone page in a
// browser of its own. The relay's certificate comes from a test authority made for the run; the
// host trusts that authority through SSL_CERT_FILE, the phone's browser trusts the relay's key
// alone (by its SPKI digest), so no other certificate is let through.
import { chromium, type Browser, type Page } from '@playwright/test';
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { request } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { readFileSync } from 'node:fs';
import { expectNoAxeViolations } from './axe';
import { test as base, expect, screenPath } from './fixtures';
import { inbox, row, startWith, storedTask, TODAY, workspace } from './planner-helpers';
import { answerBoxes, openTandem, tandemDialog, tandemStatusLine } from './tandem-helpers';

const HOST = resolve(import.meta.dirname, '..', '..', process.env.KORVEL_BIN ?? 'build/bin/korvel');
const RELAY = process.env.KORVEL_RELAY_BIN ?? resolve(dirname(HOST), 'korvel-relay');

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => done(port));
    });
  });
}

const openssl = (dir: string, ...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });

/** A certificate authority and a certificate for 127.0.0.1 signed by it, made for one run. */
async function testAuthority(dir: string): Promise<{ ca: string; cert: string; key: string; spki: string }> {
  openssl(dir, 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key',
    '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Korvel test authority',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl(dir, 'req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'relay.key',
    '-out', 'relay.csr', '-subj', '/CN=127.0.0.1');
  await writeFile(join(dir, 'relay.ext'),
    'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n');
  openssl(dir, 'x509', '-req', '-in', 'relay.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'relay.pem',
    '-days', '2', '-extfile', 'relay.ext');
  const publicKey = openssl(dir, 'x509', '-in', 'relay.pem', '-pubkey', '-noout');
  const der = execFileSync('openssl', ['pkey', '-pubin', '-outform', 'der'], { input: publicKey });
  const spki = execFileSync('openssl', ['dgst', '-sha256', '-binary'], { input: der }).toString('base64');
  return { ca: join(dir, 'ca.pem'), cert: join(dir, 'relay.pem'), key: join(dir, 'relay.key'), spki };
}

class Relay {
  log = '';
  private exited: Promise<void>;
  constructor(readonly process: ChildProcess, readonly dir: string, readonly origin: string, readonly ca: string, readonly spki: string) {
    process.stderr?.on('data', (d) => { this.log += d; });
    process.stdout?.on('data', (d) => { this.log += d; });
    this.exited = new Promise((done) => process.once('exit', () => done()));
  }

  static async start(): Promise<Relay> {
    const dir = await mkdtemp(join(tmpdir(), 'korvel-relay-e2e-'));
    const pki = await testAuthority(dir);
    const port = await freePort();
    const origin = `https://127.0.0.1:${port}`;
    const child = spawn(RELAY, ['-listen', `127.0.0.1:${port}`, '-cert', pki.cert, '-key', pki.key, '-data', join(dir, 'data'), '-origin', origin],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    const relay = new Relay(child, dir, origin, pki.ca, pki.spki);
    await expect.poll(() => relay.answers('/'), { message: 'the relay to serve its page', timeout: 20_000 }).toBe(200);
    return relay;
  }

  /** The status of a GET, made with the test authority as the only trusted one. */
  answers(path: string): Promise<number | null> {
    return new Promise((done) => {
      const r = request(this.origin + path, { ca: readFileSync(this.ca), timeout: 2000 }, (res) => {
        res.resume();
        res.on('end', () => done(res.statusCode ?? null));
      });
      r.on('error', () => done(null));
      r.on('timeout', () => r.destroy());
      r.end();
    });
  }

  get env(): Record<string, string> {
    const host = new URL(this.origin).host.replace(/\./g, '\\.');
    return { SSL_CERT_FILE: this.ca, KORVEL_TANDEM_RELAY: this.origin, KORVEL_TANDEM_RELAY_HOSTS: host };
  }

  async stop(): Promise<void> {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill('SIGTERM');
      await this.exited;
    }
    await rm(this.dir, { recursive: true, force: true });
  }
}

const test = base.extend<{ relay: Relay; phones: Browser }>({
  relay: async ({}, use, testInfo) => {
    const relay = await Relay.start();
    try {
      await use(relay);
    } finally {
      if (testInfo.status !== testInfo.expectedStatus) await testInfo.attach('relay log', { body: relay.log });
      await relay.stop();
    }
  },
  hostEnv: async ({ relay }, use) => use(relay.env),
  phones: async ({ relay }, use) => {
    const browser = await chromium.launch({
      executablePath: process.env.KORVEL_CHROMIUM ?? '/usr/bin/chromium',
      args: [`--ignore-certificate-errors-spki-list=${relay.spki}`],
    });
    try {
      await use(browser);
    } finally {
      await browser.close();
    }
  },
});

test.skip(!existsSync(RELAY), `the relay is not built (${RELAY})`);

async function phoneAt(phones: Browser, link: string): Promise<Page> {
  const context = await phones.newContext({ viewport: { width: 390, height: 780 }, isMobile: true, hasTouch: true, locale: 'en-US' });
  const phone = await context.newPage();
  await phone.goto(link);
  return phone;
}

const phoneList = (phone: Page, id: 'today' | 'inbox' | 'waiting') => phone.locator(`#${id} li .title`);

test('a phone pairs through the real relay and works with the desktop both ways, until revoked and closed', async ({ page, korvel, relay, phones }) => {
  test.slow();
  await startWith(page, korvel, workspace([
    { id: 'today-1', text: 'Send the invoice', place: 'planned', date: TODAY, category: 'major' },
    { id: 'wait-1', text: 'Signed contract', place: 'waiting', person: 'Priya' },
    { id: 'inbox-1', text: 'Book the venue', place: 'inbox' },
  ]));

  // Enable and pair from the dialog's link, as the QR code holds it.
  await openTandem(page);
  const enabled = answerBoxes(page, true);
  await tandemDialog(page).getByRole('button', { name: 'Enable Tandem and generate QR' }).click();
  await enabled;
  const link = await tandemDialog(page).getByRole('textbox', { name: 'Pairing link' }).inputValue();
  expect(link.startsWith(`${relay.origin}/#pair=`)).toBe(true);
  await page.keyboard.press('Escape');
  await expect(tandemDialog(page)).toBeHidden();

  const phone = await phoneAt(phones, link);
  await expect(phone).toHaveURL(`${relay.origin}/`);
  await expect(phoneList(phone, 'today')).toHaveText(['Send the invoice']);
  await expect(phoneList(phone, 'waiting')).toHaveText(['Priya · Signed contract']);
  await expect(phoneList(phone, 'inbox')).toHaveText(['Book the venue']);
  await expect(phone.getByRole('status')).toBeHidden();
  await phone.screenshot({ path: screenPath('phone-paired.png') });
  await expectNoAxeViolations(phone, 'phone, paired');

  // A capture on the phone lands in the desktop's Inbox, and the phone then shows it as the
  // desktop published it.
  await phone.getByLabel('Capture').fill('Pick up the keys');
  await phone.getByLabel('Capture').press('Enter');
  await expect(row(inbox(page), 'Pick up the keys')).toBeVisible();
  await expect(phone.getByRole('status')).toBeHidden();
  await expect(phoneList(phone, 'inbox')).toHaveText(['Book the venue', 'Pick up the keys']);

  // A completion on the desktop shows on the phone.
  await row(page, 'Send the invoice').getByRole('checkbox', { name: 'Complete Send the invoice' }).check();
  await expect(phone.getByRole('checkbox', { name: 'Send the invoice' })).toBeChecked();

  // A Waiting On item ticked on the phone is done on the desktop, and stored.
  await phone.getByRole('checkbox', { name: 'Priya · Signed contract' }).check();
  await expect.poll(async () => storedTask((await korvel.stored())!, 'Signed contract')?.done).toBe(true);
  await expect(phone.getByRole('status')).toBeHidden();

  // A second phone, then the first is disconnected from the desktop's list.
  const second = await phoneAt(phones, (await (async () => {
    await openTandem(page);
    await tandemDialog(page).getByRole('button', { name: 'Generate pairing QR code' }).click();
    return tandemDialog(page).getByRole('textbox', { name: 'Pairing link' }).inputValue();
  })()));
  await expect(phoneList(second, 'inbox')).toHaveText(['Book the venue', 'Pick up the keys']);
  const firstId = await phone.evaluate(() => JSON.parse(localStorage.getItem('korvel-phone-pairing')!).deviceId as string);
  await tandemDialog(page).getByRole('button', { name: 'Refresh devices' }).click();
  const disconnect = tandemDialog(page).getByRole('button', { name: `Disconnect ${firstId.slice(0, 8)}…` });
  const asked = answerBoxes(page, true);
  await disconnect.click();
  await asked;
  await expect(phone.getByRole('status')).toHaveText('This phone was disconnected');
  await expect(phone.getByLabel('Capture')).toBeDisabled();
  await phone.screenshot({ path: screenPath('phone-disconnected.png') });

  // Closing the cloud workspace reaches the phone still paired.
  const closing = answerBoxes(page, true, 'DELETE');
  await tandemDialog(page).getByRole('button', { name: 'Delete cloud data and close workspace' }).click();
  await closing;
  await expect(tandemStatusLine(page)).toHaveText('Cloud workspace closed. Your desktop data is unchanged.');
  await expect(second.getByRole('status')).toHaveText('This workspace was closed');
  await second.reload();
  await expect(second.getByRole('status')).toHaveText('This workspace was closed');
  // The desktop keeps everything, the phone's capture included.
  expect(storedTask((await korvel.stored())!, 'Pick up the keys')).toMatchObject({ place: 'inbox' });
});
