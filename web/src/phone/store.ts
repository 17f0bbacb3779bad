// What the phone keeps in the browser's storage: its pairing and the operations the desktop has
// not yet taken in. Both are written before anything is sent, so a reload or a lost connection
// never loses a capture. A value that cannot be read is moved aside, never overwritten.
import type { LocalOp, Operation, Pairing, Snapshot } from './model';
import { readSnapshot } from './model';

export const KEYS = {
  pairing: 'korvel-phone-pairing',
  ops: 'korvel-phone-ops',
  snapshot: 'korvel-phone-snapshot',
} as const;

function readJSON(storage: Storage, key: string): unknown {
  const text = storage.getItem(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    storage.setItem(`${key}.damaged-${Date.now()}`, text);
    storage.removeItem(key);
    return undefined;
  }
}

const isString = (x: unknown): x is string => typeof x === 'string' && x.length > 0;

function isOperation(x: unknown): x is Operation {
  if (!x || typeof x !== 'object') return false;
  const o = x as Record<string, unknown>;
  if (!isString(o.opId) || !isString(o.itemId)) return false;
  if (o.type === 'inbox.capture') return typeof o.title === 'string' && typeof o.at === 'string';
  return (o.type === 'task.complete' || o.type === 'waiting.complete') && typeof o.completed === 'boolean';
}

export class PhoneStore {
  constructor(private readonly storage: Storage) {}

  pairing(): Pairing | null {
    const v = readJSON(this.storage, KEYS.pairing) as Partial<Pairing> | undefined;
    return v && isString(v.deviceId) && isString(v.credential) && isString(v.workspaceId)
      ? { deviceId: v.deviceId, credential: v.credential, workspaceId: v.workspaceId }
      : null;
  }

  setPairing(p: Pairing | null): void {
    if (p) this.storage.setItem(KEYS.pairing, JSON.stringify(p));
    else this.storage.removeItem(KEYS.pairing);
  }

  ops(): LocalOp[] {
    const v = readJSON(this.storage, KEYS.ops);
    if (!Array.isArray(v)) return [];
    return v.filter((e) => e && isOperation(e.op)).map((e) => (typeof e.sentVersion === 'number' ? { op: e.op, sentVersion: e.sentVersion } : { op: e.op }));
  }

  setOps(ops: readonly LocalOp[]): void {
    if (ops.length) this.storage.setItem(KEYS.ops, JSON.stringify(ops));
    else this.storage.removeItem(KEYS.ops);
  }

  /** The last snapshot seen, so the lists show at once on the next start, also offline. */
  snapshot(): { snapshot: Snapshot | null; version: number } {
    const v = readJSON(this.storage, KEYS.snapshot) as { snapshot?: unknown; version?: unknown } | undefined;
    return { snapshot: readSnapshot(v?.snapshot), version: typeof v?.version === 'number' ? v.version : -1 };
  }

  setSnapshot(snapshot: Snapshot | null, version: number): void {
    if (snapshot) this.storage.setItem(KEYS.snapshot, JSON.stringify({ snapshot, version }));
    else this.storage.removeItem(KEYS.snapshot);
  }
}
