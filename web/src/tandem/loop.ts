// The sync loop: pull the phone's operations, apply them, make sure the core has stored the
// result, publish the snapshot with the acknowledgements, and wait for the next change.
import { tandemApply } from './apply';
import { korvel } from './page';
import { tandemRequest } from './request';
import { tandemSnapshot } from './snapshot';
import { tandem } from './state';

const BUSY_PAUSE_MS = 1500;
const FIRST_BACKOFF_MS = 1000;
const MAX_BACKOFF_MS = 30_000;
const REFUSED_PAUSE_MS = 30_000;
const DATE_CHECK_MS = 15_000;

interface PullAnswer {
  changes?: unknown;
  revision?: unknown;
  version?: unknown;
}

interface PublishAnswer {
  version?: unknown;
}

export interface PassResult {
  version: unknown;
  /** Something moved during the pass; run another one before waiting. */
  again: boolean;
}

const TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit']);

/** The user is not in the middle of anything a redraw would disturb. */
export function tandemIdle(): boolean {
  const idle = userIdle();
  if (!idle) tandem.heldBack++;
  return idle;
}

function userIdle(): boolean {
  const k = korvel();
  if (k.modalOpen || k.dragging || k.tabDrag) return false;
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && focused.isContentEditable) return false;
  if (focused instanceof HTMLTextAreaElement || focused instanceof HTMLSelectElement) return false;
  return !(focused instanceof HTMLInputElement) || TEXT_INPUTS.has(focused.type);
}

function stored(rev?: number): boolean {
  const k = korvel();
  return !k.dirty && k.pendingSaves === 0 && (rev === undefined || k.rev === rev);
}

/** One pass; null when the page was busy or the result could not be shown to be stored. */
export async function tandemSyncOnce(): Promise<PassResult | null> {
  const k = korvel();
  if (!tandemIdle()) return null;
  const pulled = await tandemRequest<PullAnswer>('pull');
  if (!tandemIdle()) return null;
  await k.flush();
  if (!stored() || !tandemIdle()) return null;

  const acknowledged = tandemApply(pulled.changes);
  const snapshot = tandemSnapshot(k.S, k.today(), k.parkedTask, k.waitingLabel);
  const rev = k.rev;
  tandem.publishing = true;
  try {
    await k.flush();
  } finally {
    tandem.publishing = false;
  }
  // Acknowledging an operation tells the relay to forget it, so the operation's effect and its
  // receipt must both be stored first. Otherwise the pass is dropped and the relay delivers the
  // operation again; the receipts make that second delivery harmless.
  if (!stored(rev)) return null;

  const published = await tandemRequest<PublishAnswer>('publish', {
    baseRevision: pulled.revision ?? null,
    snapshot,
    acknowledgedOpIds: acknowledged,
  });
  return {
    version: published.version,
    again: acknowledged.length > 0 || tandem.dirty || published.version !== pulled.version,
  };
}

/** A pause that `tandem.wake` cuts short. */
export function tandemDelay(ms: number): Promise<void> {
  return new Promise((resolve) => {
    const done = (): void => {
      clearTimeout(timer);
      if (tandem.wake === done) tandem.wake = null;
      resolve();
    };
    const timer = setTimeout(done, ms);
    tandem.wake = done;
  });
}

/** Waits for the relay's next version, a local save, or a new day, whichever comes first. */
async function waitForChange(version: unknown): Promise<void> {
  const k = korvel();
  const controller = new AbortController();
  const abort = (): void => controller.abort();
  tandem.wake = abort;
  const dateCheck = setInterval(() => {
    if (k.today() !== tandem.lastDate) abort();
  }, DATE_CHECK_MS);
  try {
    await tandemRequest('wait', { since: version }, controller.signal);
  } catch (error) {
    if (!controller.signal.aborted) throw error;
  } finally {
    clearInterval(dateCheck);
    if (tandem.wake === abort) tandem.wake = null;
  }
}

function statusOf(error: unknown): number | undefined {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === 'number' ? status : undefined;
}

/** Runs while Tandem is configured; every failure stays inside, as a status text and a pause. */
export async function tandemLoop(): Promise<void> {
  let delay = FIRST_BACKOFF_MS;
  while (tandem.configured) {
    try {
      tandem.dirty = false;
      const result = await tandemSyncOnce();
      if (!result) {
        await tandemDelay(BUSY_PAUSE_MS);
        continue;
      }
      tandem.status = 'Up to date';
      delay = FIRST_BACKOFF_MS;
      tandem.lastDate = korvel().today();
      // A save that finished after the pass's answer but before this point woke nobody.
      if (result.again || tandem.dirty || !tandem.configured) continue;
      await waitForChange(result.version);
    } catch (error) {
      const status = statusOf(error);
      if (status === 410) {
        tandem.configured = false;
        tandem.status = 'Cloud workspace closed';
        return;
      }
      if (status === 401) {
        tandem.status = 'Pairing key invalid';
        await tandemDelay(REFUSED_PAUSE_MS);
      } else {
        tandem.status = 'Reconnecting';
        await tandemDelay(delay);
      }
      delay = Math.min(delay * 2, MAX_BACKOFF_MS);
    }
  }
}
