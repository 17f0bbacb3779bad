// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { tandemDialog } from './dialog';
import { tandem } from './state';
import { fakePage, install } from './testing';

const initial = { ...tandem };
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
type Answer = Response | Promise<Response>;

let requests: string[];
/** The local API: answers per action; a missing one never answers. */
function api(answers: Record<string, () => Answer>) {
  requests = [];
  vi.stubGlobal('fetch', (url: string) => {
    const action = url.replace('/api/tandem/', '');
    requests.push(action);
    return answers[action]?.() ?? new Promise(() => undefined);
  });
}
const boxes = (...answers: (boolean | string | null)[]) => {
  const next = () => answers.shift();
  vi.stubGlobal('confirm', () => next() === true);
  vi.stubGlobal('prompt', () => next() ?? null);
};
const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === name)!;
const statusLine = () => document.querySelector('.tandem-status')!.textContent;
// Lets every answer already given run its course.
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  Object.assign(tandem, initial);
  install(fakePage());
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

describe('closing the workspace', () => {
  const open = async (close: () => Answer = () => json({ closed: true })) => {
    api({
      status: () => json({ available: true, configured: true }),
      privacy: () => json({ closed: false, pending: 2 }),
      devices: () => json({ devices: [] }),
      close,
    });
    tandem.running = true; // a loop runs already; the dialog starts none
    tandemDialog();
    await vi.waitFor(() => expect(button('Delete cloud data and close workspace')).toBeTruthy());
    expect(document.querySelector('.tandem-data p')!.textContent).toMatch(/^2 uploaded change\(s\) awaiting desktop confirmation\./);
  };

  test.each([['delete'], ['Delete'], ['DELETE '], ['DELETE including unsynced'], [null]])('the typed answer %j sends nothing', async (typed) => {
    await open();
    boxes(true, typed);
    button('Delete cloud data and close workspace').click();
    await settle();
    expect(requests).not.toContain('close');
  });

  test('a cancelled confirmation asks nothing more', async () => {
    await open();
    const prompt = vi.fn();
    vi.stubGlobal('confirm', () => false);
    vi.stubGlobal('prompt', prompt);
    button('Delete cloud data and close workspace').click();
    expect(prompt).not.toHaveBeenCalled();
  });

  test.each([
    [409, 'Unsaved phone changes remain. Close this dialog to sync, then try again. Or explicitly confirm discarding them.'],
    [502, 'Deletion not confirmed. Check the connection and refresh cloud status before retrying.'],
    [200, 'Deletion not confirmed. Check the connection and refresh cloud status before retrying.'],
  ])('a close answered %i keeps the workspace', async (status, message) => {
    await open(() => json({ closed: false }, status));
    boxes(true, 'DELETE');
    const remove = button('Delete cloud data and close workspace');
    remove.click();
    await vi.waitFor(() => expect(statusLine()).toBe(message));
    expect([remove.disabled, tandem.configured]).toEqual([false, true]);
  });

  test('a closed workspace stops the loop and offers a new one', async () => {
    await open();
    const wake = vi.fn();
    tandem.wake = wake;
    boxes(true, 'DELETE INCLUDING UNSYNCED');
    button('Delete cloud data and close workspace').click();
    await vi.waitFor(() => expect(button('Create a new Tandem workspace')).toBeTruthy());
    expect([tandem.configured, tandem.status, wake.mock.calls.length]).toEqual([false, 'Cloud workspace closed', 1]);
    expect(button('Generate pairing QR code').disabled).toBe(true);
  });
});

describe('a new workspace', () => {
  const openClosed = async () => {
    api({
      status: () => json({ available: true, configured: true }),
      privacy: () => json({ closed: true }),
      reconnect: () => json({}, 503),
    });
    tandemDialog();
    await vi.waitFor(() => expect(button('Create a new Tandem workspace')).toBeTruthy());
  };

  test.each([['reconnect'], ['RECONNECT '], [null]])('the typed answer %j sends nothing and leaves the loop alone', async (typed) => {
    await openClosed();
    tandem.configured = true;
    boxes(true, typed);
    button('Create a new Tandem workspace').click();
    await settle();
    expect(requests).not.toContain('reconnect');
    expect(tandem.configured).toBe(true);
  });

  test('a loop that does not stop within 35 s fails the flow before the host is asked', async () => {
    await openClosed();
    vi.useFakeTimers();
    try {
      tandem.running = true;
      boxes(true, 'RECONNECT');
      button('Create a new Tandem workspace').click();
      await vi.advanceTimersByTimeAsync(34_000);
      expect(statusLine()).toBe('Preparing a new workspace…');
      await vi.advanceTimersByTimeAsync(1_100);
      expect(statusLine()).toMatch(/^Reconnect not confirmed\. Your desktop data is unchanged\./);
      expect(requests).not.toContain('reconnect');
      expect(button('Create a new Tandem workspace').disabled).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

test('a pairing answer that arrives after its dialog was replaced is dropped', async () => {
  const pairs: ((r: Response) => void)[] = [];
  api({
    status: () => json({ available: true, configured: true }),
    privacy: () => json({ closed: false, pending: 0 }),
    devices: () => json({ devices: [] }),
    pair: () => new Promise<Response>((r) => { pairs.push(r); }),
  });
  window.TandemQRCode = Object.assign(class {
    addData(): void {}
    make(): void {}
    getModuleCount(): number { return 21; }
    isDark(): boolean { return false; }
  }, { ErrorCorrectLevel: { L: 1, M: 0, Q: 3, H: 2 } });
  tandem.running = true;
  tandemDialog();
  const pair = button('Generate pairing QR code');
  await vi.waitFor(() => expect(pair.disabled).toBe(false));
  const code = { url: 'https://relay.test/#pair=x', expiresIn: 300 };

  pair.click();
  pairs.shift()!(json(code));
  await vi.waitFor(() => expect(document.querySelector<HTMLInputElement>('.tandem-link')?.value).toBe(code.url));

  pair.click();
  const stale = document.querySelector('.tandem-code')!;
  window.korvel!.openModal('Another dialog', () => undefined);
  pairs.shift()!(json(code));
  await settle();
  expect(stale.childElementCount).toBe(0);
});
