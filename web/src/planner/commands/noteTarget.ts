// The note the formatting commands act on: the one last edited, with its caret. Every editable
// note remembers itself here; a full redraw forgets.
import type { Page } from '../model/document';
import { touch } from '../state/persistence';
import { sanitize } from '../ui/sanitize';

/** A record whose notes an editor writes: a notebook record or a sticky note. */
export interface NoteRecordLike {
  html?: string;
}

export interface NoteTarget {
  editor: HTMLElement;
  record: NoteRecordLike;
  /** The page the note belongs to; none for a sticky note, which floats over every page. */
  page: Page | null;
}

let noteFocus: NoteTarget | null = null;
let range: Range | null = null;

/** Remembers `editor` as the note last edited, with its current selection when it lies inside. */
export function rememberNote(editor: HTMLElement, record: NoteRecordLike, page: Page | null): void {
  noteFocus = { editor, record, page };
  const selection = document.getSelection();
  if (selection && selection.rangeCount > 0) {
    const r = selection.getRangeAt(0);
    if (editor.contains(r.commonAncestorContainer)) range = r.cloneRange();
  }
}

export function forgetNote(): void {
  noteFocus = null;
  range = null;
}

/** The remembered note, focused with its selection put back; null when it is not on screen. */
export function targetNote(): NoteTarget | null {
  const target = noteFocus;
  if (!target || !target.editor.isConnected) return null;
  target.editor.focus({ preventScroll: true });
  if (range) {
    try {
      const selection = document.getSelection();
      selection?.removeAllRanges();
      selection?.addRange(range);
    } catch {
      // A range that no longer fits the content leaves the caret where the focus put it.
    }
  }
  return target;
}

/** Stores what an editor shows into its record, sanitised; saved without an undo step. */
export function storeNote(editor: HTMLElement, record: NoteRecordLike): void {
  record.html = sanitize(editor.innerHTML);
  touch();
}

/** Runs a browser editing command on the target note and stores the result. */
export function format(command: string, argument?: string): void {
  const target = targetNote();
  if (!target) return;
  document.execCommand(command, false, argument);
  storeNote(target.editor, target.record);
  rememberNote(target.editor, target.record, target.page);
}

/**
 * Pastes into a note what the clipboard holds: its HTML through the sanitiser, else its text.
 * The browser never inserts clipboard markup as it comes.
 */
export function pasteIntoNote(e: ClipboardEvent, editor: HTMLElement, record: NoteRecordLike): void {
  const data = e.clipboardData;
  if (!data) return;
  e.preventDefault();
  const html = data.getData('text/html');
  if (html) document.execCommand('insertHTML', false, sanitize(html));
  else document.execCommand('insertText', false, data.getData('text/plain'));
  storeNote(editor, record);
}
