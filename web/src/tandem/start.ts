import { tandemLoop } from './loop';
import { tandemRequest } from './request';
import { tandem } from './state';

interface StatusAnswer {
  configured?: unknown;
}

/** Across the windows of one browser profile, one loop syncs. */
const LOCK_NAME = 'korvel-tandem-sync';

/**
 * Called by the planner after every successful save: a local change is stored, so the loop
 * should publish it now rather than at its next wake-up.
 */
export function tandemLocalSaved(): void {
  if (tandem.publishing) return;
  tandem.dirty = true;
  tandem.wake?.();
}

/** Starts synchronisation when the host holds a workspace key and no loop runs in this page. */
export async function tandemStart(): Promise<void> {
  if (tandem.running) return;
  tandem.running = true;
  try {
    const status = await tandemRequest<StatusAnswer>('status');
    tandem.configured = status.configured === true;
    if (!tandem.configured) return;
    tandem.status = 'Connecting';
    // A second window waits here until the first one's loop ends.
    if (typeof navigator !== 'undefined' && navigator.locks?.request) {
      await navigator.locks.request(LOCK_NAME, { mode: 'exclusive' }, () => tandemLoop());
    } else {
      await tandemLoop();
    }
  } catch {
    tandem.status = 'Unavailable';
  } finally {
    tandem.running = false;
  }
}
