import { describe, expect, test, vi } from 'vitest';
import type { Operation } from './model';
import { TEXT, screen } from './model';
import { KEYS, PhoneStore } from './store';
import type { PhoneEnv, SocketLike } from './sync';
import { PhoneSync } from './sync';

class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  get length() { return this.items.size; }
  clear() { this.items.clear(); }
  getItem(key: string) { return this.items.get(key) ?? null; }
  key(index: number) { return [...this.items.keys()][index] ?? null; }
  removeItem(key: string) { this.items.delete(key); }
  setItem(key: string, value: string) { this.items.set(key, String(value)); }
}

class FakeSocket implements SocketLike {
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  closed = false;
  constructor(readonly url: string, readonly protocols: string[]) {}
  close() { this.closed = true; }
  open() { this.onopen?.(new Event('open')); }
  send(message: unknown) { this.onmessage?.({ data: JSON.stringify(message) } as MessageEvent); }
  drop() { this.onclose?.({} as CloseEvent); }
}

/** A relay in memory, answering the phone's calls as the real one does. */
class FakeRelay {
  online = true;
  codes = new Set(['CODE']);
  credential = 'dev1_secret';
  revoked = false;
  closed = false;
  version = 1;
  stored: Operation[] = [];
  pending: string[] = [];
  snapshot: unknown = { tasks: [], waiting: [], inbox: [] };
  failNext: number | null = null;

  fetch = vi.fn(async (url: string, init: RequestInit): Promise<Response> => {
    if (!this.online) throw new TypeError('Failed to fetch');
    const path = new URL(url).pathname;
    const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
    if (this.failNext !== null) {
      const status = this.failNext;
      this.failNext = null;
      return json(status, { error: 'refused' });
    }
    if (path === '/api/phone/pair') {
      const { code } = JSON.parse(String(init.body)) as { code: string };
      if (!this.codes.delete(code)) return json(403, { error: 'code' });
      return json(200, { deviceId: 'dev1', credential: this.credential, workspaceId: 'ws1' });
    }
    if ((init.headers as Record<string, string>).Authorization !== `Bearer ${this.credential}` || this.revoked) return json(401, { error: 'unauthorized' });
    if (this.closed) return json(410, { error: 'closed' });
    if (path === '/api/phone/snapshot') return json(200, { snapshot: this.snapshot, version: this.version, pending: this.pending });
    if (path === '/api/phone/ops') {
      const op = JSON.parse(String(init.body)) as Operation;
      const duplicate = this.stored.some((o) => o.opId === op.opId);
      if (!duplicate) {
        this.stored.push(op);
        this.pending.push(op.opId);
        this.version++;
      }
      return json(200, { opId: op.opId, version: this.version, duplicate });
    }
    return json(404, { error: 'not found' });
  });

  /** The desktop takes in every pending operation and publishes. */
  acknowledge(snapshot: unknown) {
    this.pending = [];
    this.snapshot = snapshot;
    this.version++;
  }
}

function setup(storage = new MemoryStorage(), relay = new FakeRelay()) {
  const sockets: FakeSocket[] = [];
  const timers: Array<() => void> = [];
  let n = 0;
  const env: PhoneEnv = {
    origin: 'https://relay.test',
    fetch: relay.fetch,
    openSocket: (url, protocols) => {
      const s = new FakeSocket(url, protocols);
      sockets.push(s);
      return s;
    },
    setTimer: (fn) => timers.push(fn),
    clearTimer: () => {},
    randomId: () => `id-${++n}`,
    now: () => new Date('2026-12-19T10:00:00Z'),
    userAgent: 'Mozilla/5.0 (Linux; Android 14)',
    forgetCode: vi.fn(),
  };
  const sync = new PhoneSync(env, new PhoneStore(storage));
  // The fake relay answers at once, so a few turns of the event loop let every chain of requests
  // the sync started run to its end.
  const settle = async () => {
    for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
  };
  return { sync, relay, env, sockets, timers, storage, settle, socket: () => sockets[sockets.length - 1] };
}

describe('pairing', () => {
  test('a usable code pairs, leaves the address, and opens the live channel with the credential', async () => {
    const { sync, env, socket, storage } = setup();
    await sync.start('CODE');
    expect(env.forgetCode).toHaveBeenCalledOnce();
    expect(JSON.parse(storage.getItem(KEYS.pairing)!)).toEqual({ deviceId: 'dev1', credential: 'dev1_secret', workspaceId: 'ws1' });
    expect(socket()).toMatchObject({ url: 'wss://relay.test/api/phone/events', protocols: ['korvel-phone-v1', 'auth.dev1_secret'] });
    socket().open();
    expect(sync.standing).toBe('live');
  });

  test('a used code says so; without a pairing nothing else happens', async () => {
    const { sync, relay } = setup();
    relay.codes.clear();
    await sync.start('CODE');
    expect(sync.standing).toBe('badCode');
    await sync.start(null);
    expect(sync.standing).toBe('unpaired');
  });

  test('the code stays in the address while the relay cannot be reached', async () => {
    const { sync, relay, env, timers } = setup();
    relay.online = false;
    await sync.start('CODE');
    expect(sync.standing).toBe('offline');
    expect(env.forgetCode).not.toHaveBeenCalled();
    relay.online = true;
    timers.shift()!();
    await vi.waitFor(() => expect(env.forgetCode).toHaveBeenCalledOnce());
  });
});

describe('operations', () => {
  async function paired() {
    const t = setup();
    await t.sync.start('CODE');
    t.socket().open();
    await t.settle();
    return t;
  }

  test('a capture is stored on the phone before it is sent, and kept until the desktop has it', async () => {
    const t = await paired();
    expect(t.sync.capture('  Buy milk ')).toBe(true);
    // Already in storage while the request is under way.
    expect(JSON.parse(t.storage.getItem(KEYS.ops)!)[0].op).toMatchObject({ type: 'inbox.capture', title: 'Buy milk', itemId: 'phone-id-1', at: '2026-12-19T10:00:00.000Z' });
    await t.settle();
    expect(t.relay.stored).toEqual([{ opId: 'id-1', type: 'inbox.capture', itemId: 'phone-id-1', title: 'Buy milk', at: '2026-12-19T10:00:00.000Z' }]);
    t.socket().send({ version: t.relay.version });
    await t.settle();
    expect(t.sync.ops).toHaveLength(1);
    expect(t.sync.relayPending).toBe(1);
    t.relay.acknowledge({ tasks: [], waiting: [], inbox: [{ id: 'phone-id-1', title: 'Buy milk', createdAt: 'x' }] });
    t.socket().send({ version: t.relay.version });
    await t.settle();
    expect(t.sync.ops).toEqual([]);
    expect(t.storage.getItem(KEYS.ops)).toBeNull();
  });

  test('offline captures survive a reload and go out once each when the relay answers again', async () => {
    const t = await paired();
    t.relay.online = false;
    t.sync.capture('one');
    t.sync.capture('two');
    await t.settle();
    t.socket().drop();
    await vi.waitFor(() => expect(t.sync.standing).toBe('offline'));

    // The page is reloaded while offline.
    const again = setup(t.storage, t.relay);
    expect(again.sync.ops.map((o) => o.op.type === 'inbox.capture' && o.op.title)).toEqual(['one', 'two']);
    await again.sync.start(null);
    t.relay.online = true;
    again.socket().open();
    await again.settle();
    again.sync.retryNow();
    await again.settle();
    expect(t.relay.stored.map((o) => o.opId)).toEqual(['id-1', 'id-2']);
  });

  test('a later tick of an item replaces one not yet sent', async () => {
    const t = await paired();
    t.relay.online = false;
    t.sync.setCompleted('waiting.complete', 'w', true);
    t.sync.setCompleted('waiting.complete', 'w', false);
    await t.settle();
    expect(t.sync.ops.map((o) => o.op)).toEqual([{ opId: 'id-2', type: 'waiting.complete', itemId: 'w', completed: false }]);
  });

  test('an operation the relay refuses as invalid is dropped with a notice, and the rest go on', async () => {
    const t = await paired();
    t.relay.online = false;
    t.sync.capture('bad');
    t.sync.capture('good');
    await t.settle();
    t.relay.online = true;
    t.relay.failNext = 400;
    await t.sync.flush();
    expect(t.relay.stored.map((o) => o.opId)).toEqual(['id-2']);
    expect(t.sync.notice).toContain('could not be sent');
  });

  test.each([
    ['a revoke on the open socket', (t: Awaited<ReturnType<typeof paired>>) => t.socket().send({ state: 'revoked' }), 'revoked', TEXT.revoked],
    ['a close on the open socket', (t: Awaited<ReturnType<typeof paired>>) => t.socket().send({ state: 'closed' }), 'closed', TEXT.closed],
    ['a socket that fails after a revoke', (t: Awaited<ReturnType<typeof paired>>) => { t.relay.revoked = true; t.socket().drop(); }, 'revoked', TEXT.revoked],
    ['a socket that fails after a close', (t: Awaited<ReturnType<typeof paired>>) => { t.relay.closed = true; t.socket().drop(); }, 'closed', TEXT.closed],
  ])('%s stops the phone', async (_name, act, standing, text) => {
    const t = await paired();
    act(t);
    await vi.waitFor(() => expect(t.sync.standing).toBe(standing));
    expect(t.sync.capture('after')).toBe(false);
    expect(t.timers).toHaveLength(0);
    expect(screen(t.sync.snapshot, t.sync.ops, t.sync.standing, t.sync.relayPending).status).toBe(text);
  });
});

test('a damaged queue in storage is moved aside, not lost', () => {
  const storage = new MemoryStorage();
  storage.setItem(KEYS.ops, '[{"op":');
  expect(new PhoneStore(storage).ops()).toEqual([]);
  const aside = Array.from({ length: storage.length }, (_, i) => storage.key(i)!).find((k) => k.startsWith(`${KEYS.ops}.damaged-`));
  expect(aside && storage.getItem(aside)).toBe('[{"op":');
});
