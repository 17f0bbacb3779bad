import { tandem } from './state';
import { tandemRequest } from './request';

interface StatusAnswer {
  configured?: unknown;
}

/**
 * Called by the planner after every successful save: a local change is stored, so the loop
 * should publish it now rather than at its next wake-up.
 */
export function tandemLocalSaved(): void {
  if (tandem.publishing) return;
  tandem.dirty = true;
  tandem.wake?.();
}

/** Starts synchronisation when the host holds a workspace key and no start runs in this page. */
export async function tandemStart(): Promise<void> {
  if (tandem.running) return;
  tandem.running = true;
  try {
    const status = await tandemRequest<StatusAnswer>('status');
    tandem.configured = status.configured === true;
    if (!tandem.configured) return;
    tandem.status = 'Connecting';
  } catch {
    tandem.status = 'Unavailable';
  } finally {
    tandem.running = false;
  }
}
