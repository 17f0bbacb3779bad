// The phone's side of the relay: pairing once, the last published snapshot, the operations this
// phone makes (queued in storage first, each sent until the relay has stored it), and the live
// channel that says when the workspace changed. Everything outside (fetch, the socket, timers,
// storage) comes in through `PhoneEnv`, so the rules can be tested without a browser.
import type { LocalOp, Operation, Snapshot, Standing } from './model';
import { TEXT, cutTitle, deviceName, newId, readSnapshot, retryDelay, settle } from './model';
import type { PhoneStore } from './store';

/** The part of a WebSocket the sync uses. */
export interface SocketLike {
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  close(code?: number): void;
}

export interface PhoneEnv {
  origin: string;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  openSocket: (url: string, protocols: string[]) => SocketLike;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  randomId: () => string;
  now: () => Date;
  userAgent: string;
  /** Takes the pairing code out of the page's address once it has been used. */
  forgetCode: () => void;
}

interface Answer { status: number; body: Record<string, unknown>; retryAfter: number }

const STOPPED: ReadonlySet<Standing> = new Set(['unpaired', 'badCode', 'revoked', 'closed']);

export class PhoneSync {
  standing: Standing = 'connecting';
  snapshot: Snapshot | null;
  version: number;
  /** How many of this phone's operations the relay holds that the desktop has not taken in. */
  relayPending = 0;
  ops: LocalOp[];
  /** A passing message (a refused code while an older pairing still works, a dropped change). */
  notice = '';
  onChange: () => void = () => {};

  private socket: SocketLike | null = null;
  private attempt = 0;
  private timer: unknown = null;
  private flushing: Promise<void> | null = null;
  private flushAgain = false;
  private code: string | null = null;

  constructor(private readonly env: PhoneEnv, private readonly store: PhoneStore) {
    ({ snapshot: this.snapshot, version: this.version } = store.snapshot());
    this.ops = store.ops();
  }

  /** Starts with the pairing code from the address, if there is one. */
  async start(code: string | null): Promise<void> {
    this.code = code;
    if (code) {
      await this.pair();
      return;
    }
    if (!this.store.pairing()) return this.set('unpaired');
    this.connect();
  }

  /** Adds an Inbox entry; false when there is nothing to add or the phone may not change anything. */
  capture(text: string): boolean {
    const title = cutTitle(text);
    if (!title || STOPPED.has(this.standing) || this.standing === 'pairing') return false;
    const opId = newId(this.env.randomId);
    this.queue({ opId, type: 'inbox.capture', itemId: `phone-${opId}`, title, at: this.env.now().toISOString() });
    return true;
  }

  /** Completes or reopens a Today task or a Waiting On item. */
  setCompleted(type: 'task.complete' | 'waiting.complete', itemId: string, completed: boolean): void {
    if (STOPPED.has(this.standing) || this.standing === 'pairing') return;
    // A later tick of the same item replaces one that has not left the phone yet.
    this.ops = this.ops.filter((o) => !(o.sentVersion === undefined && o.op.type === type && o.op.itemId === itemId));
    this.queue({ opId: newId(this.env.randomId), type, itemId, completed });
  }

  /** The connection came back (the browser's online event): try at once. */
  retryNow(): void {
    if (STOPPED.has(this.standing)) return;
    this.attempt = 0;
    if (this.standing === 'pairing' || this.code) void this.pair();
    else if (!this.socket) this.connect();
    else {
      void this.flush();
      void this.refresh();
    }
  }

  private queue(op: Operation): void {
    this.ops = [...this.ops, { op }];
    this.store.setOps(this.ops);
    this.onChange();
    void this.flush();
  }

  private set(standing: Standing): void {
    this.standing = standing;
    if (STOPPED.has(standing)) {
      this.env.clearTimer(this.timer);
      this.timer = null;
      const socket = this.socket;
      this.socket = null;
      socket?.close();
    }
    this.onChange();
  }

  private async request(method: 'GET' | 'POST', path: string, body?: unknown): Promise<Answer> {
    const headers: Record<string, string> = {};
    const pairing = this.store.pairing();
    if (pairing && path !== '/api/phone/pair') headers.Authorization = `Bearer ${pairing.credential}`;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const response = await this.env.fetch(this.env.origin + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
      credentials: 'omit',
    });
    let parsed: unknown = {};
    try {
      parsed = await response.json();
    } catch {
      parsed = {};
    }
    const retryAfter = Number(response.headers.get('Retry-After'));
    return {
      status: response.status,
      body: parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {},
      retryAfter: Number.isFinite(retryAfter) && retryAfter > 0 ? retryAfter * 1000 : 0,
    };
  }

  /** 401 and 410 end the sync wherever they come from; true when the answer did. */
  private ended(status: number): boolean {
    if (status === 401) this.set('revoked');
    else if (status === 410) this.set('closed');
    else return false;
    return true;
  }

  private later(fn: () => void, ms = retryDelay(this.attempt++)): void {
    this.env.clearTimer(this.timer);
    this.timer = this.env.setTimer(() => {
      this.timer = null;
      fn();
    }, ms);
  }

  private async pair(): Promise<void> {
    const code = this.code;
    if (!code) return;
    this.set('pairing');
    let answer: Answer;
    try {
      answer = await this.request('POST', '/api/phone/pair', { code, name: deviceName(this.env.userAgent) });
    } catch {
      // The code stays in the address until the relay has answered for it.
      this.set('offline');
      return this.later(() => void this.pair());
    }
    if (answer.status === 429 || answer.status >= 500) {
      this.set('offline');
      return this.later(() => void this.pair(), answer.retryAfter || undefined);
    }
    this.code = null;
    this.env.forgetCode();
    const b = answer.body;
    if (answer.status === 200 && typeof b.deviceId === 'string' && typeof b.credential === 'string' && typeof b.workspaceId === 'string') {
      const before = this.store.pairing();
      this.store.setPairing({ deviceId: b.deviceId, credential: b.credential, workspaceId: b.workspaceId });
      if (before?.workspaceId !== b.workspaceId) {
        // Another workspace: its lists are not this one's. Changes not yet sent go to the new one;
        // those the old relay copy already held are that workspace's.
        this.snapshot = null;
        this.version = -1;
        this.ops = this.ops.filter((o) => o.sentVersion === undefined);
        this.store.setOps(this.ops);
        this.store.setSnapshot(null, -1);
      }
      this.attempt = 0;
      this.connect();
      return;
    }
    if (this.store.pairing()) {
      this.notice = TEXT.badCode;
      this.connect();
    } else {
      this.set('badCode');
    }
  }

  private connect(): void {
    if (STOPPED.has(this.standing) && this.standing !== 'unpaired' && this.standing !== 'badCode') return;
    const pairing = this.store.pairing();
    if (!pairing) return this.set('unpaired');
    if (this.standing !== 'live' && this.standing !== 'offline') this.set('connecting');
    const url = `${this.env.origin.replace(/^http/, 'ws')}/api/phone/events`;
    let socket: SocketLike;
    try {
      socket = this.env.openSocket(url, ['korvel-phone-v1', `auth.${pairing.credential}`]);
    } catch {
      return this.lost();
    }
    this.socket = socket;
    let opened = false;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      opened = true;
      this.attempt = 0;
      this.set('live');
      void this.flush();
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket || typeof event.data !== 'string') return;
      let message: Record<string, unknown>;
      try {
        message = JSON.parse(event.data) as Record<string, unknown>;
      } catch {
        return;
      }
      if (message.state === 'revoked') this.set('revoked');
      else if (message.state === 'closed') this.set('closed');
      else if (typeof message.version === 'number' && message.version !== this.version) void this.refresh();
    };
    socket.onclose = socket.onerror = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      socket.onclose = socket.onerror = socket.onmessage = socket.onopen = null;
      if (!opened) this.attempt++;
      this.lost();
    };
  }

  /** The socket is gone or never opened: the snapshot's status says why, then try again later. */
  private lost(): void {
    if (STOPPED.has(this.standing)) return;
    void this.refresh().then((reached) => {
      if (STOPPED.has(this.standing)) return;
      if (!reached) this.set('offline');
      this.later(() => this.connect());
    });
  }

  /** Reads the last published snapshot; false when the relay could not be reached. */
  async refresh(): Promise<boolean> {
    let answer: Answer;
    try {
      answer = await this.request('GET', '/api/phone/snapshot');
    } catch {
      return false;
    }
    if (this.ended(answer.status)) return true;
    if (answer.status !== 200) return false;
    const b = answer.body;
    const version = typeof b.version === 'number' ? b.version : this.version;
    const pending = Array.isArray(b.pending) ? b.pending.filter((x): x is string => typeof x === 'string') : [];
    this.snapshot = readSnapshot(b.snapshot);
    this.version = version;
    this.relayPending = pending.length;
    this.ops = settle(this.ops, version, pending);
    this.store.setOps(this.ops);
    this.store.setSnapshot(this.snapshot, version);
    this.onChange();
    return true;
  }

  /** Sends the queued operations in order, each until the relay has stored it. */
  flush(): Promise<void> {
    if (this.flushing) {
      this.flushAgain = true;
      return this.flushing;
    }
    this.flushing = (async () => {
      do {
        this.flushAgain = false;
        await this.sendQueued();
      } while (this.flushAgain);
    })().finally(() => {
      this.flushing = null;
    });
    return this.flushing;
  }

  private async sendQueued(): Promise<void> {
    for (;;) {
      if (STOPPED.has(this.standing) || this.standing === 'pairing' || !this.store.pairing()) return;
      const next = this.ops.find((o) => o.sentVersion === undefined);
      if (!next) return;
      let answer: Answer;
      try {
        answer = await this.request('POST', '/api/phone/ops', next.op);
      } catch {
        // Kept in storage; sent again once the relay answers (the socket's return, or this timer).
        if (!this.socket) this.set('offline');
        else this.later(() => void this.flush());
        return;
      }
      if (this.ended(answer.status)) return;
      if (answer.status === 200) {
        const version = typeof answer.body.version === 'number' ? answer.body.version : this.version + 1;
        this.ops = this.ops.map((o) => (o === next ? { op: o.op, sentVersion: version } : o));
        this.store.setOps(this.ops);
        this.onChange();
        continue;
      }
      if (answer.status === 400 || answer.status === 413) {
        // The relay will never take this one; keeping it would hold back every change after it.
        this.ops = this.ops.filter((o) => o !== next);
        this.store.setOps(this.ops);
        this.notice = next.op.type === 'inbox.capture' ? `“${next.op.title.slice(0, 60)}” could not be sent` : 'A change could not be sent';
        this.onChange();
        continue;
      }
      // 429 or a failing relay: the queue waits and tries again.
      this.later(() => void this.flush(), answer.retryAfter || undefined);
      return;
    }
  }
}
