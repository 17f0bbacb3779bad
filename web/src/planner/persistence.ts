// Keeps the stored copy in step with `S`: every change is saved whole, 250 ms after the last one,
// through one chain of requests, so requests never overlap and always arrive in the order of the
// changes. Also the undo stack of the last 18 changes.
import { isDormant } from './document';
import { byId } from './dom';
import { draw } from './draw';
import { pageBy, replaceDocument, S, nav } from './store';
import { toast } from './toast';
import type { Workspace } from './document';

export const MARKER = { 'X-Korvel': '8.33' } as const;
const SAVE_DELAY_MS = 250;
const UNDO_LIMIT = 18;
/** Browsers refuse keepalive bodies above 64 KiB in total. */
const KEEPALIVE_LIMIT = 60 * 1024;

/** Save state, read by the Tandem sync loop to know that what it publishes is stored. */
export const saveState = {
  /** The document has changes that no save request has taken yet. */
  dirty: false,
  /** Raised by every change; tells a finishing save whether newer changes exist. */
  rev: 0,
  /** Saves queued or under way. */
  pendingSaves: 0,
};

/** Compact JSON snapshots taken just before each change, oldest first. */
export const undoStack: string[] = [];

let saveTimer: ReturnType<typeof setTimeout> | undefined;
let saveChain: Promise<void> = Promise.resolve();

function showSaveStatus(text: string): void {
  const status = byId('saveStatus');
  status.textContent = text;
  status.hidden = false;
}

export function hideSaveStatus(): void {
  const status = byId('saveStatus');
  status.textContent = '';
  status.hidden = true;
}

/** Shown when the start failed; nothing is saved afterwards. */
export function showLoadFailure(): void {
  showSaveStatus('Unable to load');
}

function putDocument(text: string, keepalive = false): Promise<boolean> {
  // As a Blob the browser hands the bytes to the network off the main thread; a string body of
  // several megabytes costs the page tens of milliseconds more.
  const body = new Blob([text], { type: 'application/json' });
  return fetch('/api/data', {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json', ...MARKER },
    body,
    cache: 'no-store',
    keepalive,
  }).then((r) => r.ok, () => false);
}

/** Pushes a snapshot of the document onto the undo stack. */
export function checkpoint(): void {
  undoStack.push(JSON.stringify(S));
  if (undoStack.length > UNDO_LIMIT) undoStack.splice(0, undoStack.length - UNDO_LIMIT);
}

/** Marks the document changed (saved, not undoable). */
export function touch(): void {
  saveState.dirty = true;
  saveState.rev++;
  hideSaveStatus();
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => void flush(), SAVE_DELAY_MS);
}

/**
 * Starts a save now if the document is dirty. The promise settles when the last queued save has
 * finished; whoever must know that everything is stored looks at `saveState.dirty` afterwards.
 */
export function flush(): Promise<void> {
  clearTimeout(saveTimer);
  saveTimer = undefined;
  if (!saveState.dirty) return saveChain;
  const version = saveState.rev;
  const body = JSON.stringify(S);
  saveState.dirty = false;
  saveState.pendingSaves++;
  saveChain = saveChain.then(async () => {
    const stored = await putDocument(body);
    saveState.pendingSaves--;
    if (stored) {
      if (saveState.rev === version) hideSaveStatus();
      try {
        window.tandemLocalSaved?.();
      } catch (error) {
        console.error('tandemLocalSaved', error);
      }
    } else {
      saveState.dirty = true;
      showSaveStatus('Save failed');
      toast('Save failed. Export a backup in Tools.');
    }
  });
  return saveChain;
}

/** After a failure the whole document goes out again every 2 s until a save succeeds. */
export function retryFailedSaves(): void {
  if (saveState.dirty) void flush();
}

/**
 * The page is going away: a debounced change, or a save still in flight, would die with it. The
 * newest document goes out once more as a request that outlives the page (within the browser's
 * keepalive allowance; a larger one is sent as an ordinary request, which usually still gets out).
 * A request already in flight holds the same text when the leave-page handler flushed first, or
 * an older one that the browser aborts with the page or the core has already begun to store.
 */
export function saveOnExit(): void {
  if (!saveState.dirty && saveState.pendingSaves === 0) return;
  clearTimeout(saveTimer);
  saveTimer = undefined;
  const body = JSON.stringify(S);
  void putDocument(body, body.length <= KEEPALIVE_LIMIT);
}

/**
 * The one way to make an undoable change: snapshot, mutate, mark changed, redraw. When `fn`
 * throws, the document goes back to the snapshot so that no half-made change is ever saved.
 */
export function change(fn: () => void, render = true): void {
  checkpoint();
  try {
    fn();
  } catch (error) {
    replaceDocument(JSON.parse(undoStack.pop()!) as Workspace);
    draw();
    throw error;
  }
  touch();
  if (render) draw();
}

export function undo(): void {
  const snapshot = undoStack.pop();
  if (snapshot === undefined) {
    toast('Nothing to undo');
    return;
  }
  // Phone operations already applied stay applied: the receipts outlive the undo.
  const receipts = S.tandemReceipts;
  const doc = JSON.parse(snapshot) as Workspace;
  if (receipts) doc.tandemReceipts = receipts;
  replaceDocument(doc);
  if (nav.active !== 'scheduled') {
    const page = pageBy(nav.active);
    if (!page) nav.active = 'home';
    else if (isDormant(page)) nav.shownFutureTabs.add(page.id);
  }
  touch();
  draw();
  toast('Undone');
}

/** Empties the undo stack (the sync engine does so when it applies phone changes). */
export function clearUndo(): void {
  undoStack.length = 0;
}
