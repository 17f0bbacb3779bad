// Keeps the stored copy in step with `S`: every change is saved whole, 250 ms after the last one,
// through one chain of requests, so requests never overlap. Also the undo stack of the last 18
// changes.
//
// Every save carries this page load's id and the document revision it holds. The core stores a
// save only when it is newer than the last one it stored from this page load, so a save that
// arrives late (the page-hide request goes outside the chain) can never overwrite a newer one;
// and once another page load has saved, this one's saves are refused and it stops saving.
import { MARKER } from '../../shared/version';
import { isDormant } from '../model/document';
import { byId } from '../ui/dom';
import { requestDraw } from '../ui/render';
import { pageBy, replaceDocument, S, nav } from './store';
import { toast } from '../ui/toast';
import type { Workspace } from '../model/document';

export { MARKER };
const SAVE_DELAY_MS = 250;
const UNDO_LIMIT = 18;
/** Browsers refuse keepalive bodies above 64 KiB in total. */
const KEEPALIVE_LIMIT = 60 * 1024;
export const OVERTAKEN_TEXT = 'Korvel was changed in another window. Reload to continue.';
/** This page load, as the core tells the saves of different windows and reloads apart. */
const LOAD_ID = crypto.randomUUID();

/** Save state, read by the Tandem sync loop to know that what it publishes is stored. */
export const saveState = {
  /** The document has changes that no save request has taken yet. */
  dirty: false,
  /** Raised by every change; tells a finishing save whether newer changes exist. */
  rev: 0,
  /** Saves queued or under way. */
  pendingSaves: 0,
  /** Another window or a reload has saved since; this page saves nothing any more. */
  overtaken: false,
};

/** Compact JSON snapshots taken just before each change, oldest first. */
export const undoStack: string[] = [];

/**
 * The document's text as last serialised, and the revision it was taken at. While neither the
 * document nor `rev` has moved since (the usual case when a change follows the last save), it is
 * the undo snapshot, and a 5 MB workspace is not serialised once more for it.
 */
let serialised: { doc: Workspace; rev: number; text: string } | null = null;

/**
 * Writes into the document of what the screen holds ahead of it: a note being typed in is marked
 * changed at every keystroke but written into its record only when typing pauses, or when
 * something is about to read the record. Each registered writer is run before the document is
 * serialised (saves, undo snapshots), before an undo replaces it, and by whoever else reads it
 * (`writePending`). A writer never touches: what it writes was marked changed already.
 */
const pendingWriters: (() => void)[] = [];

export function onPendingWrites(writer: () => void): void {
  pendingWriters.push(writer);
}

/** Brings the document up to date with what the screen holds; call before reading it. */
export function writePending(): void {
  for (const writer of pendingWriters) writer();
}

function documentText(): string {
  // A pending write always follows a `touch`, so a text kept from before it has an older `rev`.
  writePending();
  if (serialised && serialised.doc === S && serialised.rev === saveState.rev) return serialised.text;
  const text = JSON.stringify(S);
  serialised = { doc: S, rev: saveState.rev, text };
  return text;
}

let saveTimer: ReturnType<typeof setTimeout> | undefined;
let saveChain: Promise<void> = Promise.resolve();

function showSaveStatus(text: string): void {
  const status = byId('saveStatus');
  status.textContent = text;
  status.hidden = false;
}

export function hideSaveStatus(): void {
  const status = byId('saveStatus');
  // Every change passes here; an untouched header costs the next frame no style work.
  if (status.hidden && !status.textContent) return;
  status.textContent = '';
  status.hidden = true;
}

/** Shown when the start failed; nothing is saved afterwards. */
export function showLoadFailure(): void {
  showSaveStatus('Unable to load');
}

/** What became of one save: stored, refused because a newer one of this page is stored, refused
 * because another page load took over, or failed (to be tried again). */
type SaveOutcome = 'stored' | 'superseded' | 'overtaken' | 'failed';

async function putDocument(text: string, rev: number, keepalive = false): Promise<SaveOutcome> {
  // As a Blob the browser hands the bytes to the network off the main thread; a string body of
  // several megabytes costs the page tens of milliseconds more.
  const body = new Blob([text], { type: 'application/json' });
  try {
    const response = await fetch('/api/data', {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json', 'X-Korvel-Revision': `${LOAD_ID} ${rev}`, ...MARKER },
      body,
      cache: 'no-store',
      keepalive,
    });
    if (response.ok) return 'stored';
    if (response.status === 409) {
      const reason = response.headers.get('X-Korvel-Save');
      if (reason === 'superseded' || reason === 'overtaken') return reason;
    }
    return 'failed';
  } catch {
    return 'failed';
  }
}

/** Another page load saved after this one: say so and save nothing more. */
function stopSaving(): void {
  if (saveState.overtaken) return;
  saveState.overtaken = true;
  clearTimeout(saveTimer);
  saveTimer = undefined;
  showSaveStatus(OVERTAKEN_TEXT);
  toast(OVERTAKEN_TEXT);
}

/** Pushes a snapshot of the document onto the undo stack. */
export function checkpoint(): void {
  undoStack.push(documentText());
  if (undoStack.length > UNDO_LIMIT) undoStack.splice(0, undoStack.length - UNDO_LIMIT);
}

/** Marks the document changed (saved, not undoable). */
export function touch(): void {
  saveState.dirty = true;
  saveState.rev++;
  if (saveState.overtaken) return;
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
  if (!saveState.dirty || saveState.overtaken) return saveChain;
  const version = saveState.rev;
  const body = documentText();
  saveState.dirty = false;
  saveState.pendingSaves++;
  saveChain = saveChain.then(async () => {
    const outcome = await putDocument(body, version);
    saveState.pendingSaves--;
    if (outcome === 'overtaken') {
      saveState.dirty = true;
      stopSaving();
    } else if (outcome === 'failed') {
      saveState.dirty = true;
      showSaveStatus('Save failed');
      toast('Save failed. Export a backup in Tools.');
    } else {
      // Superseded: a newer copy of this page's document is stored already, which is all a
      // save must achieve.
      if (saveState.rev === version) hideSaveStatus();
      try {
        window.tandemLocalSaved?.();
      } catch (error) {
        console.error('tandemLocalSaved', error);
      }
    }
  });
  return saveChain;
}

/** After a failure the whole document goes out again every 2 s until a save succeeds. */
export function retryFailedSaves(): void {
  if (saveState.dirty && !saveState.overtaken) void flush();
}

/**
 * The page is going away: a debounced change, or a save still in flight, would die with it. The
 * newest document goes out once more as a request that outlives the page (within the browser's
 * keepalive allowance; a larger one is sent as an ordinary request, which usually still gets out).
 * It carries the newest revision, so whichever of it and a save still in flight arrives last,
 * the core keeps the newer document.
 */
export function saveOnExit(): void {
  if (saveState.overtaken || (!saveState.dirty && saveState.pendingSaves === 0)) return;
  clearTimeout(saveTimer);
  saveTimer = undefined;
  const body = documentText();
  void putDocument(body, saveState.rev, body.length <= KEEPALIVE_LIMIT);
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
    requestDraw();
    throw error;
  }
  touch();
  if (render) requestDraw();
}

export function undo(): void {
  // Typing not yet written would pass for what the restored record holds: the editor would be
  // kept, still showing it, and the late write would put the undone typing back.
  writePending();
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
  requestDraw();
  toast('Undone');
}
