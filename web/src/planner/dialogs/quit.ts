// Exit: everything is saved first, then the core is asked to stop and the page says so.
import { brandName } from '../state/appearance';
import { el } from '../ui/dom';
import { actions, closeModal, openModal } from './modal';
import { closePresence } from '../state/presence';
import { flush, MARKER, saveState } from '../state/persistence';
import { closePage } from '../ui/lifecycle';
import { toast } from '../ui/toast';

export const CLOSED_TEXT = 'Korvel closed. You can close this window.';

export function quit(): void {
  let exiting = false;
  openModal(`Exit ${brandName()}?`, (body) => {
    actions(body, () => {
      if (exiting) return;
      exiting = true;
      exit().finally(() => { exiting = false; });
    }, 'Exit');
  });
}

async function exit(): Promise<void> {
  await flush();
  if (saveState.dirty) {
    toast('Save failed. Export a backup first.');
    return;
  }
  try {
    await fetch('/api/quit', { method: 'POST', headers: MARKER, cache: 'no-store' });
  } catch {
    return;
  }
  closeModal();
  closePage();
  closePresence();
  showClosed();
  try {
    window.close();
  } catch {
    // A window the script did not open may refuse; the page already says what to do.
  }
}

function showClosed(): void {
  const body = document.body;
  for (const name of body.getAttributeNames()) body.removeAttribute(name);
  const line = el('p', undefined, CLOSED_TEXT);
  line.style.cssText = 'margin:36px;font:16px system-ui,-apple-system,"Segoe UI",sans-serif;';
  body.style.margin = '0';
  body.replaceChildren(line);
}
