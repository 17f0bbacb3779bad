// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { day } from '../planner/model/dates';
import { tandemLoop, tandemSyncOnce } from './loop';
import { tandemLocalSaved } from './start';
import { tandem } from './state';
import { fakePage, install, task, TODAY, type FakePage } from './testing';

const initial = { ...tandem };
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

type Answer = Response | Error | 'hang' | (() => Response);
interface Call { action: string; body: Record<string, unknown>; at: number }

/** The local Tandem API as the loop meets it: answers queued per action, the last one repeating. */
function relay(script: Record<string, Answer[]>) {
  const calls: Call[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const action = url.replace('/api/tandem/', '');
    calls.push({ action, body: JSON.parse(String(init.body)) as Record<string, unknown>, at: Date.now() });
    const queue = script[action] ?? ['hang'];
    const answer = queue.length > 1 ? queue.shift()! : queue[0]!;
    if (answer === 'hang') {
      return new Promise<Response>((_, fail) => init.signal?.addEventListener('abort', () => fail(new DOMException('stopped', 'AbortError'))));
    }
    if (answer instanceof Error) throw answer;
    return typeof answer === 'function' ? answer() : answer.clone();
  });
  vi.stubGlobal('fetch', fetch);
  return { calls, of: (action: string) => calls.filter((c) => c.action === action) };
}

const pull = (changes: unknown[] = [], version = 5) => json({ changes, revision: `r${version}`, version });
const published = (version = 5) => json({ version });
const capture = (opId: string, itemId: string) => ({ opId, type: 'inbox.capture', itemId, title: 'From the phone', at: 'now' });

let fake: FakePage;
let running: Promise<void> | null = null;
beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 10, 12, 0, 0) });
  Object.assign(tandem, initial, { configured: true });
  fake = install(fakePage([]));
});
afterEach(async () => {
  tandem.configured = false;
  tandem.wake?.();
  await vi.advanceTimersByTimeAsync(60_000);
  await running;
  running = null;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

const start = () => { running = tandemLoop(); };
const pullTimes = (r: ReturnType<typeof relay>) => r.of('pull').map((c) => c.at - r.calls[0]!.at);

describe('back-off', () => {
  test('failures pause 1 s, doubling up to 30 s', async () => {
    const r = relay({ pull: [new TypeError('offline')] });
    start();
    await vi.advanceTimersByTimeAsync(100_000);
    expect(pullTimes(r)).toEqual([0, 1000, 3000, 7000, 15000, 31000, 61000, 91000]);
    expect(tandem.status).toBe('Reconnecting');
  });

  test('a refused token pauses 30 s each time; a successful pass resets the back-off', async () => {
    const r = relay({
      pull: [json('', 401), json('', 401), json('', 503), pull()],
      publish: [published()],
      wait: [json('', 502), 'hang'],
    });
    start();
    await vi.advanceTimersByTimeAsync(90_000);
    // 401, 401, then 503 after a delay that doubled twice (4 s), then a pass, a failed wait,
    // and a pause of 1 s again.
    expect(pullTimes(r)).toEqual([0, 30000, 60000, 64000, 65000]);
    expect(tandem.status).toBe('Up to date');
  });

  test('a closed workspace ends the loop', async () => {
    const r = relay({ pull: [json({ error: 'closed' }, 410)] });
    start();
    await running;
    expect([tandem.configured, tandem.status, r.of('pull').length]).toEqual([false, 'Cloud workspace closed', 1]);
  });
});

describe('one pass', () => {
  test('publishes the snapshot with the acknowledgements, then waits on the version', async () => {
    fake.doc.tasks.push(task('w', { place: 'waiting', text: 'Call', person: 'Bo' }));
    const r = relay({ pull: [pull([capture('op1', 'c1')], 7), pull([], 8)], publish: [published(8)], wait: ['hang'] });
    start();
    await vi.advanceTimersByTimeAsync(10);
    expect(r.calls.map((c) => c.action)).toEqual(['pull', 'publish', 'pull', 'publish', 'wait']);
    const [first] = r.of('publish');
    expect(JSON.stringify(first!.body)).toBe(JSON.stringify({
      baseRevision: 'r7',
      snapshot: {
        tasks: [],
        waiting: [{ id: 'w', title: 'Bo · Call', completed: false }],
        inbox: [{ id: 'c1', title: 'From the phone', createdAt: 'now' }],
      },
      acknowledgedOpIds: ['op1'],
    }));
    expect(r.of('wait')[0]!.body).toEqual({ since: 8 });
    expect(fake.doc.tandemReceipts).toEqual(['op1']);
  });

  test('a pass whose save fails publishes nothing; the redelivery is acknowledged without a second task', async () => {
    fake.save.fails = true;
    // Like the relay, the script forgets an operation once a publish acknowledged it.
    const r = relay({
      pull: [() => pull(r.of('publish').length ? [] : [capture('op1', 'c1')])],
      publish: [published()],
      wait: ['hang'],
    });
    start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.of('publish')).toEqual([]);
    fake.save.fails = false;
    await vi.advanceTimersByTimeAsync(1500);
    expect(r.of('publish').map((c) => c.body.acknowledgedOpIds)).toEqual([['op1'], []]);
    expect(fake.doc.tasks.map((t) => t.id)).toEqual(['c1']);
  });

  test.each([
    ['a change made while the pass saves', () => fake.page.touch()],
    ['a change made and already saved while the pass saves', () => { fake.save.rev++; }],
    ['a save still under way', () => { fake.save.pendingSaves = 1; }],
  ])('%s abandons the pass', async (_name, meanwhile) => {
    relay({ pull: [pull([capture('op1', 'c1')])] });
    let calls = 0;
    fake.flush.mockImplementation(async () => {
      if (++calls === 2) meanwhile();
      fake.save.dirty = fake.save.dirty && calls === 2;
    });
    expect(await tandemSyncOnce()).toBeNull();
    expect(fake.doc.tandemReceipts).toEqual(['op1']);
  });

  test.each([
    ['a text field', () => document.body.appendChild(document.createElement('input'))],
    ['a text area', () => document.body.appendChild(document.createElement('textarea'))],
    ['editable content', () => {
      const div = document.body.appendChild(document.createElement('div'));
      div.contentEditable = 'true';
      div.tabIndex = 0;
      return div;
    }],
  ])('%s focused holds the loop back, retried every 1.5 s', async (_name, make) => {
    make().focus();
    const r = relay({ pull: [pull()], publish: [published()] });
    start();
    await vi.advanceTimersByTimeAsync(4000);
    expect(r.calls).toEqual([]);
    (document.activeElement as HTMLElement).blur();
    await vi.advanceTimersByTimeAsync(1500);
    expect(r.of('pull').length).toBe(1);
  });

  test('a check box focused, or a button, does not count as typing', async () => {
    const box = document.body.appendChild(document.createElement('input'));
    box.type = 'checkbox';
    box.focus();
    relay({ pull: [pull()], publish: [published()] });
    expect(await tandemSyncOnce()).toEqual({ version: 5, again: false });
  });

  test('the user starting to type during the pull leaves the document alone', async () => {
    const field = document.body.appendChild(document.createElement('input'));
    const r = relay({ pull: [pull([capture('op1', 'c1')])] });
    fake.flush.mockImplementation(async () => undefined);
    const pass = tandemSyncOnce();
    field.focus();
    expect(await pass).toBeNull();
    expect([fake.doc.tasks.length, r.of('publish').length]).toEqual([0, 0]);
  });
});

describe('waking up', () => {
  test('a local save cuts the wait short, the pass\'s own save does not', async () => {
    const r = relay({ pull: [pull()], publish: [published()], wait: ['hang'] });
    start();
    await vi.advanceTimersByTimeAsync(10);
    expect(r.of('pull').length).toBe(1);
    tandemLocalSaved();
    await vi.advanceTimersByTimeAsync(10);
    expect(r.of('pull').length).toBe(2);
    expect(r.of('wait').length).toBe(2);
  });

  test('a new day wakes a waiting loop within 15 s', async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 23, 59, 50));
    fake = install(fakePage([task('t', { place: 'planned', date: '2026-03-11', category: 'first' })], () => day(new Date())));
    const r = relay({ pull: [pull()], publish: [published()], wait: ['hang'] });
    start();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(r.of('publish').map((c) => (c.body.snapshot as { tasks: unknown[] }).tasks.length)).toEqual([0, 1]);
  });
});
