// The pairing dialog: consent and enabling, pairing codes, paired phones, the cloud data status,
// closing the cloud workspace and starting a new one. Every request goes to the local Tandem API;
// the dialog tells failures apart only where the user can do something different (a 409 on close).
import type { KorvelPage } from '../planner/shell/api';
import { korvel } from './page';
import { tandemQR } from './qr';
import { tandemRequest } from './request';
import { tandemStart } from './start';
import { tandem } from './state';

const STOP_POLL_MS = 100;
const STOP_LIMIT_MS = 35_000;
/** setTimeout fires at once for anything longer. */
const LONGEST_TIMER_MS = 2 ** 31 - 1;

const INTRO = 'Pair your phone once, and Today, Inbox and Waiting On then stay in step automatically. '
  + 'Korvel sends the separate Tandem relay the titles, dates and completion states of the tasks that take part, '
  + 'your Inbox entries and your waiting labels. References and notes stay on this computer. '
  + 'Cloud synchronization is optional: read the Tandem privacy notice before you enable it.';
const ENABLE_CONFIRM = 'Enable cloud synchronization? Today, Inbox and Waiting On titles and statuses will be sent '
  + 'to the Tandem relay, even when your phone is not connected. References and notes are not synchronized. '
  + 'This service is not end-to-end encrypted. Continue?';
const CLOSE_CONFIRM = 'Close the Tandem workspace for good?\n\n'
  + 'All phones and pairing codes will be disconnected. Your desktop tasks stay intact.\n\n'
  + 'Changes that exist only on a phone and were never sent cannot be checked by the server: save or copy them first.\n\n'
  + 'Reconnecting later needs a new workspace and a new pairing. Continue?';
const CLOSE_PROMPT = 'Type DELETE to confirm. If you deliberately want to discard uploaded changes that Korvel '
  + 'has not saved, type DELETE INCLUDING UNSYNCED.';
const CLOSE_PHRASES = new Set(['DELETE', 'DELETE INCLUDING UNSYNCED']);
const NEW_CONFIRM = 'Start a new cloud workspace?\n\n'
  + 'The desktop tasks that take part in Tandem will be uploaded to it. Deleted cloud data will not be restored, '
  + 'and every phone must be paired again.\n\n'
  + 'Save any phone entries that were never sent separately first. Continue?';

interface StatusAnswer {
  available?: unknown;
  configured?: unknown;
}

interface PairAnswer {
  url?: unknown;
  expiresIn?: unknown;
}

function statusOf(error: unknown): number | undefined {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === 'number' ? status : undefined;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A control the user pressed went away or was disabled under the focus: put it somewhere useful. */
function refocus(target: HTMLElement): void {
  const focused = document.activeElement;
  if (!focused || focused === document.body || !focused.isConnected || (focused as HTMLButtonElement).disabled) {
    if (target.isConnected) target.focus();
  }
}

export function tandemDialog(): void {
  const k = korvel();
  k.restoreAppearance();
  k.openModal('Korvel Tandem', (body) => build(k, body));
}

function build(k: KorvelPage, body: HTMLElement): void {
  const line = k.el('p', 'subtle tandem-status', tandem.status);
  line.setAttribute('role', 'status');
  const pairButton = k.btn('Generate pairing QR code', () => void pair(), 'primary');
  pairButton.disabled = true;
  const codeBox = k.el('div', 'tandem-code');
  const deviceBox = k.el('div', 'tandem-devices');
  const dataBox = k.el('div', 'tandem-data');
  let enableButton: HTMLButtonElement | null = null;
  /** The closed view is showing: nothing can be paired until a new workspace exists. */
  let closed = false;

  const notice = k.el('a', 'tandem-notice', 'Tandem privacy notice');
  notice.href = '/Tandem-Privacy-Notice.txt';
  notice.target = '_blank';
  notice.rel = 'noopener noreferrer';

  const pairing = k.el('div', 'section-actions tandem-pairing');
  pairing.append(pairButton);
  const devices = k.el('section', 'tandem-section');
  devices.append(
    k.el('h3', 'tandem-heading', 'Paired devices'),
    deviceBox,
    k.btn('Refresh devices', () => void refreshDevices(), 'outline'),
  );
  const closeRow = k.el('div', 'modal-actions');
  closeRow.append(k.btn('Close', () => k.closeModal(), 'outline'));
  body.append(k.el('p', 'tandem-intro', INTRO), line, pairing, codeBox, devices, k.el('p', 'tandem-links'), dataBox, closeRow);
  body.querySelector('.tandem-links')!.append(notice);

  /** This dialog still shows `node`: it was neither closed nor replaced by another one. */
  const showing = (node: HTMLElement) => k.modalOpen && node.isConnected;

  async function pair(): Promise<void> {
    pairButton.disabled = true;
    codeBox.replaceChildren();
    try {
      const answer = await tandemRequest<PairAnswer>('pair');
      if (!showing(codeBox)) return;
      const url = String(answer.url ?? '');
      const link = k.el('input', 'tandem-link');
      link.type = 'text';
      link.readOnly = true;
      link.value = url;
      link.setAttribute('aria-label', 'Pairing link');
      link.addEventListener('click', () => link.select());
      const copy = k.btn('Copy link', () => {
        const refused = () => {
          link.select();
          k.toast('Select and copy the pairing link');
        };
        try {
          navigator.clipboard.writeText(url).then(() => k.toast('Pairing link copied'), refused);
        } catch {
          refused();
        }
      }, 'outline');
      const linkRow = k.el('div', 'section-actions tandem-link-row');
      linkRow.append(link, copy);
      codeBox.replaceChildren(
        tandemQR(url),
        k.el('p', 'subtle', 'Scan within five minutes. Each code can be used once.'),
        linkRow,
      );
      const seconds = typeof answer.expiresIn === 'number' && answer.expiresIn > 0 ? answer.expiresIn : 0;
      setTimeout(() => {
        if (!codeBox.isConnected || !codeBox.contains(link)) return;
        const hadFocus = codeBox.contains(document.activeElement);
        codeBox.replaceChildren(k.el('p', 'subtle', 'Code expired. Generate a new code.'));
        if (hadFocus) pairButton.focus();
      }, Math.min(seconds * 1000, LONGEST_TIMER_MS));
    } catch {
      if (showing(line)) line.textContent = 'Pairing unavailable. Check the relay connection.';
    } finally {
      if (!closed) pairButton.disabled = false;
      refocus(pairButton);
    }
  }

  async function refreshDevices(): Promise<void> {
    try {
      const answer = await tandemRequest<{ devices?: unknown }>('devices');
      if (!showing(deviceBox)) return;
      const list = Array.isArray(answer.devices) ? answer.devices : [];
      if (!list.length) deviceBox.replaceChildren(k.el('p', 'subtle', 'No phones paired yet.'));
      else deviceBox.replaceChildren(...list.map(deviceRow));
      line.textContent = tandem.status;
    } catch {
      if (showing(deviceBox)) deviceBox.textContent = 'Unable to retrieve devices.';
    }
  }

  function deviceRow(device: unknown): HTMLElement {
    const id = String((device as { device?: unknown } | null)?.device ?? '');
    const shown = `${id.slice(0, 8)}…`;
    const row = k.el('div', 'section-actions tandem-device');
    const disconnect = k.btn('Disconnect', () => void revoke(id), 'outline');
    disconnect.setAttribute('aria-label', `Disconnect ${shown}`);
    row.append(k.el('span', 'tandem-device-id', shown), disconnect);
    return row;
  }

  async function revoke(id: string): Promise<void> {
    if (!confirm('Disconnect this phone?')) return;
    try {
      await tandemRequest('revoke', { deviceId: id });
    } catch {
      k.toast('Could not disconnect device');
      return;
    }
    await refreshDevices();
    refocus(pairButton.disabled ? closeRow.querySelector('button')! : pairButton);
  }

  /** Shows the cloud data status, or the closed view when the workspace is closed. Throws on failure. */
  async function dataStatus(): Promise<void> {
    const answer = await tandemRequest<{ closed?: unknown; pending?: unknown }>('privacy');
    if (!dataBox.isConnected) return;
    if (answer.closed === true) {
      closedView();
      return;
    }
    const pending = typeof answer.pending === 'number' && Number.isFinite(answer.pending) ? answer.pending : 0;
    dataBox.replaceChildren(
      k.el('h3', 'tandem-heading', 'Cloud data'),
      k.el('p', 'subtle', `${pending} uploaded change(s) awaiting desktop confirmation. `
        + 'Closing this workspace deletes its online task copy and disconnects all phones. '
        + 'The copies on this computer are not erased.'),
      k.btn('Delete cloud data and close workspace', (e) => void closeWorkspace(e.currentTarget as HTMLButtonElement), 'outline'),
    );
  }

  async function closeWorkspace(button: HTMLButtonElement): Promise<void> {
    if (!confirm(CLOSE_CONFIRM)) return;
    const phrase = prompt(CLOSE_PROMPT);
    if (phrase === null || !CLOSE_PHRASES.has(phrase)) return;
    button.disabled = true;
    try {
      const answer = await tandemRequest<{ closed?: unknown }>('close', { confirmation: phrase });
      if (answer.closed !== true) throw new Error('The relay did not close the workspace');
      if (dataBox.isConnected) closedView();
    } catch (error) {
      if (!line.isConnected) return;
      line.textContent = statusOf(error) === 409
        ? 'Unsaved phone changes remain. Close this dialog to sync, then try again. Or explicitly confirm discarding them.'
        : 'Deletion not confirmed. Check the connection and refresh cloud status before retrying.';
      button.disabled = false;
      refocus(button);
    }
  }

  function closedView(): void {
    closed = true;
    tandem.configured = false;
    tandem.status = 'Cloud workspace closed';
    tandem.wake?.();
    line.textContent = 'Cloud workspace closed. Your desktop data is unchanged.';
    pairButton.disabled = true;
    enableButton?.remove();
    enableButton = null;
    codeBox.replaceChildren();
    deviceBox.replaceChildren();
    const create = k.btn('Create a new Tandem workspace', () => void newWorkspace(create), 'primary');
    dataBox.replaceChildren(create);
    refocus(create);
  }

  async function newWorkspace(button: HTMLButtonElement): Promise<void> {
    if (!confirm(NEW_CONFIRM)) return;
    if (prompt('Type RECONNECT to confirm') !== 'RECONNECT') return;
    button.disabled = true;
    line.textContent = 'Preparing a new workspace…';
    try {
      // No pass may run against a workspace that is being replaced.
      tandem.configured = false;
      tandem.wake?.();
      const end = Date.now() + STOP_LIMIT_MS;
      while (tandem.running) {
        if (Date.now() >= end) throw new Error('The sync loop did not stop');
        await pause(STOP_POLL_MS);
      }
      await tandemRequest('reconnect', { confirmation: 'RECONNECT' });
    } catch {
      if (line.isConnected) line.textContent = 'Reconnect not confirmed. Your desktop data is unchanged. '
        + 'Refresh or retry; older beta or lost credentials require support.';
      button.disabled = false;
      refocus(button);
      return;
    }
    tandem.configured = true;
    closed = false;
    line.textContent = 'New workspace created. Pair your phone again.';
    pairButton.disabled = false;
    void tandemStart();
    // The new workspace exists from here on; a status that cannot be read now says nothing
    // against it.
    await dataStatus().catch(() => undefined);
    void refreshDevices();
    if (showing(pairButton)) {
      pairButton.click();
      refocus(pairButton);
    }
  }

  async function enable(button: HTMLButtonElement): Promise<void> {
    if (!confirm(ENABLE_CONFIRM)) return;
    button.disabled = true;
    line.textContent = 'Connecting to Tandem…';
    try {
      await tandemRequest('enable', { consent: true });
    } catch {
      if (line.isConnected) line.textContent = 'Tandem could not be enabled. Check your internet connection and try again.';
      button.disabled = false;
      refocus(button);
      return;
    }
    tandem.configured = true;
    button.remove();
    enableButton = null;
    pairButton.disabled = false;
    line.textContent = 'Tandem enabled. Scan the QR code with your phone.';
    void tandemStart();
    pairButton.click();
    void refreshDevices();
    void dataStatus().catch(() => undefined);
  }

  void (async () => {
    let status: StatusAnswer;
    try {
      status = await tandemRequest<StatusAnswer>('status');
    } catch {
      if (line.isConnected) line.textContent = 'Tandem status unavailable.';
      return;
    }
    if (!line.isConnected) return;
    if (status.configured === true) {
      tandem.configured = true;
      try {
        await dataStatus();
      } catch {
        if (line.isConnected) line.textContent = 'Cloud data status unavailable.';
      }
      if (closed || !line.isConnected) return;
      pairButton.disabled = false;
      void refreshDevices();
      void tandemStart();
    } else if (status.available === true) {
      line.textContent = 'Not connected. Enable Tandem to pair your phone.';
      const button = k.btn('Enable Tandem and generate QR', () => void enable(button), 'primary');
      enableButton = button;
      pairButton.before(button);
      refocus(button);
    } else {
      line.textContent = 'Tandem is not available on this computer: its saved connection could not be read. '
        + 'Your planner works as before.';
    }
  })();
}
