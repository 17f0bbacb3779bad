// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { MARKER } from '../shared/version';
import { TandemRequestError, tandemRequest } from './request';
import { tandemLocalSaved, tandemStart } from './start';
import { tandem } from './state';
import { fakePage, install } from './testing';

const initial = { ...tandem };
const answer = (status: number, body: unknown = {}) => new Response(JSON.stringify(body), { status });

beforeEach(() => Object.assign(tandem, initial));
afterEach(() => vi.unstubAllGlobals());

describe('local requests', () => {
  test('POST with the marker, compact JSON and no caching', async () => {
    const fetch = vi.fn(async () => answer(200, { ok: 1 }));
    vi.stubGlobal('fetch', fetch);
    expect(await tandemRequest('pull', { since: 3 })).toEqual({ ok: 1 });
    expect(await tandemRequest('status')).toEqual({ ok: 1 });
    expect(fetch.mock.calls.map((c) => c as unknown[])).toEqual([
      ['/api/tandem/pull', expect.objectContaining({ method: 'POST', body: '{"since":3}', cache: 'no-store', headers: { 'Content-Type': 'application/json', ...MARKER } })],
      ['/api/tandem/status', expect.objectContaining({ body: '{}' })],
    ]);
  });

  test.each([401, 410, 503, 300])('status %i rejects with the status', async (status) => {
    vi.stubGlobal('fetch', async () => new Response('no', { status }));
    const error = await tandemRequest('status').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TandemRequestError);
    expect(error).toMatchObject({ status, message: `Tandem request failed (${status})` });
  });
});

describe('start', () => {
  beforeEach(() => install(fakePage()));

  test.each([
    ['not configured', async () => answer(200, { available: true, configured: false }), false, 'Not configured'],
    ['a refused status', async () => answer(503), false, 'Unavailable'],
    ['no answer', async () => { throw new TypeError('offline'); }, false, 'Unavailable'],
  ])('%s', async (_name, fetch, configured, status) => {
    vi.stubGlobal('fetch', fetch);
    await tandemStart();
    expect(tandem).toMatchObject({ configured, status, running: false });
  });

  test('a configured workspace runs the loop under the profile-wide lock', async () => {
    const actions: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      actions.push(url);
      return url.endsWith('/status') ? answer(200, { configured: true }) : answer(410, {});
    });
    const held: string[] = [];
    vi.stubGlobal('navigator', {
      locks: {
        request: async (name: string, options: { mode: string }, run: () => Promise<void>) => {
          held.push(`${name} ${options.mode}`);
          await run();
        },
      },
    });
    await tandemStart();
    expect(actions).toEqual(['/api/tandem/status', '/api/tandem/pull']);
    expect(held).toEqual(['korvel-tandem-sync exclusive']);
    expect(tandem).toMatchObject({ configured: false, status: 'Cloud workspace closed', running: false });
  });

  test('a second start while one runs does nothing', async () => {
    let release!: () => void;
    const fetch = vi.fn(() => new Promise<Response>((r) => { release = () => r(answer(200, { configured: false })); }));
    vi.stubGlobal('fetch', fetch);
    const first = tandemStart();
    await tandemStart();
    release();
    await first;
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});

test('a local save wakes the loop unless it is the loop\'s own save', () => {
  const wake = vi.fn();
  tandem.wake = wake;
  tandem.publishing = true;
  tandemLocalSaved();
  expect([tandem.dirty, wake.mock.calls.length]).toEqual([false, 0]);
  tandem.publishing = false;
  tandemLocalSaved();
  expect([tandem.dirty, wake.mock.calls.length]).toEqual([true, 1]);
});
