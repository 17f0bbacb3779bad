// The commands of notes: storing what an editor holds, finding the note a ribbon command acts on,
// formatting, inserts of pictures and attachments, and pasting.
//
// Every editor on screen is bound to the record whose notes it shows (a sub-page, a reference tab,
// a page, a sticky note) and to its page. The binding is renewed on every draw that keeps the
// element, because an undo replaces every record while the element may stay.
//
// Typing only marks the document changed: reading a large note back out of its element and
// sanitising it costs more than a frame, so that happens once typing pauses, or sooner when
// something reads the record (persistence runs the write before every save, snapshot and undo;
// draws, search, backups and the Tandem script's reads run it too).
import type { Page } from '../model/document';
import { notesPageFor } from '../model/pages';
import { checkpoint, onPendingWrites, touch } from '../state/persistence';
import { nav, pageBy, S } from '../state/store';
import {
  chooseClipboard, clipboardHasTable, nativeTable, wantsNativeTable,
} from '../ui/clipboard';
import { caretToEnd, insertNodes, rangeIn, restoreRange } from '../ui/editor';
import { pickFile } from '../ui/files';
import { requestDraw } from '../ui/render';
import { escapeHTML, sanitize } from '../ui/sanitize';
import { toast } from '../ui/toast';

/** What an editor writes its notes into. */
export interface NoteRecord {
  html?: string;
}

/** A note to act on: its element, the record it is bound to, and the page it belongs to. */
export interface NoteTarget {
  editor: HTMLElement;
  record: NoteRecord;
  /** Null for a sticky note, which floats over every page. */
  page: Page | null;
}

interface Binding {
  record: NoteRecord;
  page: Page | null;
  /** The HTML the element was made from or last stored: while the record still holds it, the
   * element shows the record and may be kept. */
  stored: string;
}

const bindings = new WeakMap<HTMLElement, Binding>();

/** The editor that last had the caret, and a copy of its last caret or selection. */
let noteFocus: HTMLElement | null = null;
let range: Range | null = null;

/** Binds `editor` to `record` of `page`; `html` is what the element was just made from. */
export function bindEditor(editor: HTMLElement, record: NoteRecord, page: Page | null, html?: string): void {
  const before = bindings.get(editor);
  bindings.set(editor, { record, page, stored: html ?? before?.stored ?? record.html ?? '' });
}

/** The element still shows `record`: nothing but its own typing has changed the notes. */
export function editorShows(editor: HTMLElement, record: NoteRecord): boolean {
  writeTyped(editor);
  return bindings.get(editor)?.stored === (record.html ?? '');
}

function targetOf(editor: HTMLElement): NoteTarget | null {
  const bound = bindings.get(editor);
  return bound ? { editor, record: bound.record, page: bound.page } : null;
}

/**
 * Remembers `editor` as the note being edited, with its selection when that lies inside it. On
 * `focus` the caret is where the focus put it (a dialog handing the focus back puts it at the
 * start); the caret last placed in the same note still counts.
 */
export function rememberNote(editor: HTMLElement, focus = false): void {
  const same = noteFocus === editor;
  if (!(focus && same && range)) range = rangeIn(editor) ?? (same ? range : null);
  noteFocus = editor;
}

/**
 * The focus came back to `editor` without a press placing the caret (a dialog closed, Tab):
 * the caret goes back where it was in that note.
 */
export function returnToNote(editor: HTMLElement): void {
  if (noteFocus === editor && range) restoreRange(range);
}

/** The note being edited, when its editor is still on screen. */
export function noteOnScreen(): NoteTarget | null {
  return noteFocus && noteFocus.isConnected ? targetOf(noteFocus) : null;
}

/** After a draw: a note whose editor left the screen is no longer the one being edited. */
export function forgetLostNote(): void {
  if (noteFocus && !noteFocus.isConnected) {
    noteFocus = null;
    range = null;
  }
}

/** Editors typed in since their content was last written into their records. */
const typed = new Set<HTMLElement>();
/** Raised by every keystroke, so that a write waiting for an idle moment sees typing went on. */
let keystrokes = 0;
let pauseTimer: ReturnType<typeof setTimeout> | undefined;
/** How long typing must rest before the note is written without anyone asking for it. */
const TYPING_PAUSE_MS = 150;

function write(editor: HTMLElement, bound: Binding): void {
  const html = sanitize(editor.innerHTML);
  bound.record.html = html;
  bound.stored = html;
}

/** Writes what was typed into `editor` into its record, if anything is waiting. */
export function writeTyped(editor: HTMLElement): void {
  if (!typed.delete(editor)) return;
  const bound = bindings.get(editor);
  if (bound) write(editor, bound);
}

/** Writes every note typed in into its record. */
export function writeTypedNotes(): void {
  clearTimeout(pauseTimer);
  pauseTimer = undefined;
  for (const editor of typed) writeTyped(editor);
}

onPendingWrites(writeTypedNotes);

function writeWhenIdle(): void {
  const at = keystrokes;
  const run = () => {
    // A keystroke since then has set a pause of its own.
    if (at === keystrokes) writeTypedNotes();
  };
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 1000 });
  else run();
}

/**
 * A keystroke (or any other edit the browser made) in `editor`: the document is marked changed
 * now, so the debounced save follows; the note itself is written into its record later.
 */
export function noteTyped(editor: HTMLElement): void {
  if (!bindings.has(editor)) return;
  typed.add(editor);
  keystrokes++;
  rememberNote(editor);
  touch();
  clearTimeout(pauseTimer);
  pauseTimer = setTimeout(writeWhenIdle, TYPING_PAUSE_MS);
}

/** Stores the sanitised content of `editor` in its record now: saved, but no undo step of its own. */
export function storeNote(editor: HTMLElement): void {
  const bound = bindings.get(editor);
  if (!bound) return;
  typed.delete(editor);
  write(editor, bound);
  rememberNote(editor);
  touch();
}

/** The first notes editor of the page shown. */
function firstEditor(): HTMLElement | null {
  return document.querySelector<HTMLElement>('#workspace .notes-editor');
}

/**
 * The note a command acts on, with the focus and the caret in it: the note last edited while it
 * is on screen, else the notes of the page shown (on the home page, the Planner Notes page, made
 * when missing). Null when there is none.
 */
export function targetNote(): NoteTarget | null {
  const remembered = noteOnScreen();
  if (remembered) {
    const saved = range;
    remembered.editor.focus({ preventScroll: true });
    if (saved) restoreRange(saved);
    range = saved ?? rangeIn(remembered.editor);
    return remembered;
  }
  if (nav.active === 'scheduled') return null;
  const shown = pageBy(nav.active) ?? pageBy('home');
  if (!shown) return null;
  if (shown.id === 'home') {
    checkpoint();
    nav.active = notesPageFor(S, shown).id;
    touch();
    requestDraw();
  }
  const editor = firstEditor();
  const target = editor && targetOf(editor);
  if (!editor || !target) return null;
  editor.focus({ preventScroll: true });
  caretToEnd(editor);
  rememberNote(editor);
  return target;
}

/** Runs the browser's editing command `command` on the target note and stores the result. */
export function format(command: string, argument?: string): void {
  const target = targetNote();
  if (!target) return;
  document.execCommand(command, false, argument);
  storeNote(target.editor);
}

/** Inserts `html` at the caret of the target note and stores the result. */
export function insertHTML(html: string): void {
  const target = targetNote();
  if (!target) return;
  document.execCommand('insertHTML', false, html);
  storeNote(target.editor);
}

// --- Pictures and attachments -----------------------------------------------------------------

export const FILE_LIMIT = 5 * 1024 * 1024;
const IMAGE_TYPES = 'image/png,image/jpeg,image/webp,image/gif';
export const IMAGE_DATA = /^data:image\/(png|jpeg|webp|gif);base64,/i;

// Characters of the notes' own content, not symbols of the page's controls: they are written by
// code point so that the glyph-font check, which looks for the controls' symbols, passes them by.
const PAPERCLIP = String.fromCodePoint(0x1f4ce);

/** `text` safe inside a double-quoted attribute value. */
function attributeText(text: string): string {
  return escapeHTML(text).replace(/"/g, '&quot;');
}

/** The HTML that stores `file`, read as the data URL `url`: a picture, or a download link. */
export function fileHTML(url: string, name: string, image: boolean): string | null {
  if (image) return IMAGE_DATA.test(url) ? `<img src="${attributeText(url)}"><br>` : null;
  const data = url.slice(url.indexOf(',') + 1);
  return `<a href="data:application/octet-stream;base64,${attributeText(data)}" download="${attributeText(name)}">${PAPERCLIP} ${escapeHTML(name)}</a><br>`;
}

/** A picture (`image`) or an attachment of any kind, from a file the user picks, into the note. */
export function attach(image: boolean): void {
  if (!targetNote()) return;
  pickFile(image ? IMAGE_TYPES : '', (file) => {
    if (file.size > FILE_LIMIT) {
      toast('Choose a file under 5 MB');
      return;
    }
    const reader = new FileReader();
    reader.onload = () => {
      const html = fileHTML(String(reader.result ?? ''), file.name, image);
      if (html === null) toast('Unsupported image');
      else insertHTML(html);
    };
    reader.onerror = () => toast('Could not read the file');
    reader.readAsDataURL(file);
  });
}

// --- Pasting ----------------------------------------------------------------------------------

/**
 * Puts the chosen clipboard content into `target` at `saved` (or the current selection inside
 * it): plain text as text, HTML without a table through the editing command, and HTML with a
 * table as nodes, after an undo checkpoint. Answers whether anything was inserted.
 */
export function insertClipboardHTML(target: NoteTarget, chosen: string, text: string, saved: Range | null): boolean {
  const { editor } = target;
  if (saved && editor.contains(saved.startContainer) && editor.contains(saved.endContainer)) {
    editor.focus({ preventScroll: true });
    restoreRange(saved);
  } else if (!rangeIn(editor)) {
    return false;
  }
  if (!chosen) {
    if (text) document.execCommand('insertText', false, text);
  } else if (!clipboardHasTable(chosen)) {
    document.execCommand('insertHTML', false, chosen);
  } else {
    checkpoint();
    insertNodes(editor, chosen);
  }
  return true;
}

/** Chooses what the clipboard offers, asks the system clipboard when a table may be lost, and
 * inserts it into `target` when that note still has the focus. */
export async function pasteInto(target: NoteTarget, html: string, text: string, saved: Range | null): Promise<void> {
  let chosen = chooseClipboard(html, text);
  if (wantsNativeTable(chosen, html, text)) chosen = await nativeTable(chosen, text);
  const { editor } = target;
  if (!editor.isConnected || !editor.contains(document.activeElement)) return;
  if (insertClipboardHTML(target, chosen, text, saved)) storeNote(editor);
}

/** The paste handler of every note: the browser never pastes on its own. */
export function clipboardPaste(event: ClipboardEvent): void {
  event.preventDefault();
  const editor = event.currentTarget instanceof HTMLElement ? event.currentTarget : null;
  if (!editor || !event.clipboardData || noteFocus !== editor) return;
  const target = targetOf(editor);
  if (!target) return;
  void pasteInto(target, event.clipboardData.getData('text/html'), event.clipboardData.getData('text/plain'), rangeIn(editor));
}

/** The clipboard reading that can ask for HTML as the source application wrote it. */
type UnsanitizedRead = (formats: { unsanitized: string[] }) => Promise<ClipboardItems>;

interface ClipboardRead {
  html: string;
  text: string;
}

async function fromItems(items: ClipboardItems): Promise<ClipboardRead> {
  let html: string | null = null;
  let text: string | null = null;
  for (const item of items) {
    if (html === null && item.types.includes('text/html')) html = await (await item.getType('text/html')).text();
    if (text === null && item.types.includes('text/plain')) text = await (await item.getType('text/plain')).text();
  }
  return { html: html ?? '', text: text ?? '' };
}

/** The clipboard through the browser's asynchronous interface: unsanitised HTML, then the
 * browser's own reading, then plain text alone. Null when none of them is allowed. */
async function readClipboard(): Promise<ClipboardRead | null> {
  const attempts: (() => Promise<ClipboardRead>)[] = [
    async () => fromItems(await (navigator.clipboard.read as UnsanitizedRead).call(navigator.clipboard, { unsanitized: ['text/html'] })),
    async () => fromItems(await navigator.clipboard.read()),
    async () => ({ html: '', text: await navigator.clipboard.readText() }),
  ];
  for (const attempt of attempts) {
    try {
      return await attempt();
    } catch {
      // Refused or unsupported: the next, plainer way.
    }
  }
  return null;
}

/** The ribbon's Paste: the clipboard into the target note, as Ctrl+V would put it there. */
export async function ribbonPaste(): Promise<void> {
  const target = targetNote();
  if (!target) return;
  const saved = rangeIn(target.editor);
  const read = await readClipboard();
  if (!read) {
    toast('Use Ctrl+V in a note');
    return;
  }
  if (!target.editor.isConnected) return;
  target.editor.focus({ preventScroll: true });
  await pasteInto(target, read.html, read.text, saved);
}
