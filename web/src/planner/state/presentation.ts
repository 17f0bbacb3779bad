// The start-up presentation preferences kept by the core (whether the host plays its intro and
// its sound), and the fade-in of the page right after the intro.
import { MARKER } from './persistence';
import { toast } from '../ui/toast';

export interface Presentation {
  showStartup: boolean;
  playStartupSound: boolean;
  [key: string]: unknown;
}

export let presentation: Presentation = { showStartup: true, playStartupSound: true };

/** A request to the core's preferences; any answer outside 2xx, or none, rejects. */
export async function presentationRequest(method = 'GET', payload?: Partial<Presentation>): Promise<Presentation> {
  const headers: Record<string, string> = { ...MARKER };
  if (payload !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch('/api/presentation', {
    method,
    headers,
    cache: 'no-store',
    body: payload === undefined ? undefined : JSON.stringify(payload),
  });
  if (!response.ok) throw new Error(`presentation ${method} failed (${response.status})`);
  const answer: unknown = await response.json();
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) throw new Error('presentation answer is not an object');
  return answer as Presentation;
}

/** Loads the preferences; a failure keeps the defaults and is not reported. */
export async function refreshPresentation(): Promise<void> {
  try {
    presentation = await presentationRequest();
  } catch {
    // The settings dialog shows the defaults.
  }
}

let updates: Promise<unknown> = Promise.resolve();

/**
 * Sends `patch` once the update before it has finished, whichever way, so the last change made is
 * the last one stored. True when the core took it.
 */
export function updatePresentation(patch: Partial<Presentation>): Promise<boolean> {
  const sent = updates.then(async () => {
    try {
      presentation = await presentationRequest('PUT', patch);
      return true;
    } catch {
      toast('Could not save preferences');
      return false;
    }
  });
  updates = sent;
  return sent;
}

/** Fades the page in once when the front door marked it as served right after the intro. */
export function revealAfterIntro(): void {
  const body = document.body;
  if (!body.hasAttribute('data-intro-complete')) return;
  body.removeAttribute('data-intro-complete');
  if (typeof body.animate !== 'function' || matchMedia('(prefers-reduced-motion: reduce)').matches) return;
  try {
    body.animate([{ opacity: 0.35 }, { opacity: 1 }], { duration: 360, easing: 'ease-out' });
  } catch {
    // The page is fully visible either way.
  }
}
