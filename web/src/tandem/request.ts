// Requests to the host's local Tandem API. The marker header is what the host's guard asks for.
import { MARKER } from '../shared/version';

/** A refused local request; callers decide on `status` alone. */
export class TandemRequestError extends Error {
  constructor(readonly status: number) {
    super(`Tandem request failed (${status})`);
    this.name = 'TandemRequestError';
  }
}

export async function tandemRequest<T = unknown>(action: string, body?: unknown, signal?: AbortSignal): Promise<T> {
  const response = await fetch(`/api/tandem/${action}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...MARKER },
    body: JSON.stringify(body ?? {}),
    signal,
    cache: 'no-store',
  });
  if (response.status < 200 || response.status > 299) throw new TandemRequestError(response.status);
  return (await response.json()) as T;
}
