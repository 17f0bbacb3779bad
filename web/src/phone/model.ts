// The phone companion's state without the DOM: what the relay last published, the operations this
// phone made that the desktop has not yet taken in, and what the screen shows from the two.

/** A Today task as the desktop publishes it. */
export interface SnapshotTask { id: string; title: string; group: string; date: string; completed: boolean }
/** A Waiting On item as the desktop publishes it. */
export interface SnapshotWaiting { id: string; title: string; completed: boolean }
/** An Inbox entry as the desktop publishes it. */
export interface SnapshotInbox { id: string; title: string; createdAt: string }
export interface Snapshot { tasks: SnapshotTask[]; waiting: SnapshotWaiting[]; inbox: SnapshotInbox[] }

export type Operation =
  | { opId: string; type: 'inbox.capture'; itemId: string; title: string; at: string }
  | { opId: string; type: 'task.complete' | 'waiting.complete'; itemId: string; completed: boolean };

/**
 * An operation this phone made. `sentVersion` is the workspace version the relay answered when it
 * stored the operation; until then the operation is queued on the phone.
 */
export interface LocalOp { op: Operation; sentVersion?: number }

/** The phone's pairing with one workspace, kept in the browser's storage. */
export interface Pairing { deviceId: string; credential: string; workspaceId: string }

/** Where the phone stands with the relay; each but `live` and `offline` stops the sync. */
export type Standing = 'unpaired' | 'badCode' | 'pairing' | 'connecting' | 'live' | 'offline' | 'revoked' | 'closed';

export const TEXT = {
  pending: 'Waiting for the desktop',
  revoked: 'This phone was disconnected',
  closed: 'This workspace was closed',
  badCode: 'This pairing code has expired or was already used. Generate a new one on the desktop.',
  unpaired: 'Open the pairing link from Korvel on your desktop.',
  offline: 'Offline: changes are kept on this phone and sent when the connection returns',
  connecting: 'Connecting…',
  pairing: 'Pairing with your desktop…',
} as const;

/** Titles are cut as the desktop cuts them: trimmed, then the first 2,000 UTF-16 code units. */
export const MAX_TITLE = 2000;
export function cutTitle(text: string): string {
  return text.trim().slice(0, MAX_TITLE);
}

/**
 * The pairing code in an address's fragment ("#pair=<code>"), or null. The code has the token
 * form, so anything else in the fragment is not a code.
 */
export function pairCode(hash: string): string | null {
  const m = /^#pair=([A-Za-z0-9_-]{1,256})$/.exec(hash);
  return m ? m[1] : null;
}

/** An id made on this phone: the relay keeps an operation it receives twice once, by this id. */
export function newId(random: () => string): string {
  return random().replace(/[^A-Za-z0-9._-]/g, '').slice(0, 64);
}

/** Reads a snapshot the relay sent, leaving out entries of the wrong shape instead of failing. */
export function readSnapshot(value: unknown): Snapshot | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const list = (x: unknown) => (Array.isArray(x) ? x.filter((e) => e && typeof e === 'object' && typeof e.id === 'string') : []);
  const str = (x: unknown) => (typeof x === 'string' ? x : '');
  return {
    tasks: list(v.tasks).map((t) => ({ id: t.id, title: str(t.title), group: str(t.group), date: str(t.date), completed: t.completed === true })),
    waiting: list(v.waiting).map((w) => ({ id: w.id, title: str(w.title), completed: w.completed === true })),
    inbox: list(v.inbox).map((i) => ({ id: i.id, title: str(i.title), createdAt: str(i.createdAt) })),
  };
}

/**
 * Drops the operations the desktop has taken in: those the relay stored at a version that the
 * snapshot's version has reached, and that the relay no longer lists as pending.
 */
export function settle(ops: LocalOp[], version: number, pending: readonly string[]): LocalOp[] {
  const waiting = new Set(pending);
  return ops.filter((o) => o.sentVersion === undefined || version < o.sentVersion || waiting.has(o.op.opId));
}

export interface Row { id: string; title: string; completed: boolean; pending: boolean; group?: string }
export interface Screen {
  today: Row[];
  inbox: Row[];
  waiting: Row[];
  /** The line under the header: empty when all is in step. */
  status: string;
  /** Whether the phone may make changes (it may also while offline: they queue). */
  canEdit: boolean;
}

const GROUPS = ['first30', 'major', 'minor'];
export const GROUP_LABEL: Record<string, string> = { first30: 'First 30', major: 'Major', minor: 'Minor' };

/**
 * What the screen shows: the snapshot with this phone's own operations laid over it, so a capture
 * or a tick shows at once and stays until the desktop's next snapshot carries it.
 */
export function screen(snapshot: Snapshot | null, ops: readonly LocalOp[], standing: Standing, relayPending: number): Screen {
  const completion = new Map<string, boolean>();
  for (const { op } of ops) if (op.type !== 'inbox.capture') completion.set(`${op.type}:${op.itemId}`, op.completed);
  const overlay = (type: string, id: string, completed: boolean) => {
    const own = completion.get(`${type}:${id}`);
    return { completed: own ?? completed, pending: own !== undefined };
  };
  const tasks = (snapshot?.tasks ?? [])
    .map((t, i) => ({ t, i, g: GROUPS.indexOf(t.group) }))
    .sort((a, b) => (a.g < 0 ? 9 : a.g) - (b.g < 0 ? 9 : b.g) || a.i - b.i)
    .map(({ t }) => ({ id: t.id, title: t.title, group: t.group, ...overlay('task.complete', t.id, t.completed) }));
  const inbox: Row[] = (snapshot?.inbox ?? []).map((e) => ({ id: e.id, title: e.title, completed: false, pending: false }));
  const known = new Set(inbox.map((r) => r.id));
  for (const { op } of ops) {
    if (op.type === 'inbox.capture' && !known.has(op.itemId)) {
      inbox.push({ id: op.itemId, title: op.title, completed: false, pending: true });
      known.add(op.itemId);
    }
  }
  const waiting = (snapshot?.waiting ?? []).map((w) => ({ id: w.id, title: w.title, ...overlay('waiting.complete', w.id, w.completed) }));
  const stopped = standing === 'unpaired' || standing === 'badCode' || standing === 'revoked' || standing === 'closed';
  let status = '';
  if (stopped) status = TEXT[standing];
  else if (standing === 'pairing' || standing === 'connecting') status = TEXT[standing];
  else if (standing === 'offline') status = TEXT.offline;
  else if (ops.length > 0 || relayPending > 0) status = TEXT.pending;
  return { today: tasks, inbox, waiting, status, canEdit: !stopped && standing !== 'pairing' };
}

/** The pause before the next attempt to reach the relay: doubling from 1 s, at most 30 s. */
export function retryDelay(attempt: number): number {
  return Math.min(30_000, 1000 * 2 ** Math.max(0, Math.min(attempt, 15)));
}

/** A short label for the desktop's device list, from the browser's own description of itself. */
export function deviceName(userAgent: string): string {
  if (/iPhone/.test(userAgent)) return 'iPhone';
  if (/iPad/.test(userAgent)) return 'iPad';
  if (/Android/.test(userAgent)) return 'Android phone';
  return 'Phone';
}
