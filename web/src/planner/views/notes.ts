// The notes editor of a page: an editable notebook bound to one record. The element is kept
// across draws while it still shows what the record holds, so a draw never takes the caret or
// the text being typed away, and typing itself never asks for a draw.
import type { Page, SubpageRecord } from '../model/document';
import { inkFor } from '../model/colors';
import {
  bindEditor, clipboardPaste, editorShows, noteTyped, rememberNote, returnToNote, storeNote, writeTyped, type NoteRecord,
} from '../commands/notes';
import { el } from '../ui/dom';
import { openLink, pressBelowText } from '../ui/editor';
import { sanitize } from '../ui/sanitize';
import { keptMapPreview } from './mapPreview';

/** A record shown in a notebook editor: notes with their lines and paper. */
export type NotebookRecord = NoteRecord & { id?: string; rules?: string; pageColor?: string; map?: unknown };

/**
 * The editing rules every note follows, the notebook editors and sticky notes alike: bound to
 * `record` of `page` (null for a sticky note), remembered as the note being edited whenever it
 * has the caret, marked changed on every input and written into the record when typing pauses or
 * the focus leaves, and pasted into through clipboard import.
 */
export function wireNoteEditor(editor: HTMLElement, record: NoteRecord, page: Page | null): void {
  const html = sanitize(typeof record.html === 'string' ? record.html : '');
  editor.contentEditable = 'true';
  editor.spellcheck = false;
  editor.innerHTML = html;
  bindEditor(editor, record, page, typeof record.html === 'string' ? record.html : '');
  const remember = () => rememberNote(editor);
  // A press places the caret itself; any other way in finds it where it was left.
  let pressed = false;
  editor.addEventListener('pointerdown', () => {
    pressed = true;
    window.addEventListener('pointerup', () => { pressed = false; }, { once: true, capture: true });
  });
  editor.addEventListener('focus', () => {
    if (!pressed) returnToNote(editor);
    rememberNote(editor, true);
  });
  editor.addEventListener('keyup', remember);
  editor.addEventListener('mouseup', remember);
  editor.addEventListener('input', () => noteTyped(editor));
  editor.addEventListener('blur', () => writeTyped(editor));
  editor.addEventListener('paste', clipboardPaste);
}

function makeEditor(page: Page, record: NotebookRecord, label: string): HTMLElement {
  const editor = el('div', 'notes-editor reference-editor canvas');
  if (record.rules === 'ruled') editor.classList.add('ruled');
  if (record.rules === 'grid') editor.classList.add('gridlines');
  if (page.id !== 'reference') editor.classList.add('project-editor');
  if (record.pageColor) {
    editor.style.setProperty('--page-color', record.pageColor);
    // The theme's ink was chosen for the theme's paper; paper of its own brings ink that reads on it.
    const ink = inkFor(record.pageColor);
    if (ink) {
      editor.style.setProperty('--page-ink', ink.ink);
      editor.style.setProperty('--page-link', ink.link);
    }
  }
  editor.setAttribute('role', 'textbox');
  editor.setAttribute('aria-multiline', 'true');
  editor.setAttribute('aria-label', label);
  wireNoteEditor(editor, record, page);
  editor.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.shiftKey || e.target !== editor) return;
    if (!pressBelowText(editor, e.clientX, e.clientY)) return;
    e.preventDefault();
    storeNote(editor);
  });
  editor.addEventListener('click', (e) => openLink(e, editor));
  return editor;
}

/** The last editor made, with what decides whether it can be kept. */
let kept: { sig: string; node: HTMLElement } | null = null;

/**
 * The editor of `record` for this draw: the one on screen while it shows the same record with the
 * same look and nothing but its own typing changed the notes, else a new one.
 */
export function notesEditor(page: Page, record: NotebookRecord, label: string): HTMLElement {
  const sig = JSON.stringify([page.id, record.id, record.rules, record.pageColor, label]);
  if (kept && kept.sig === sig && editorShows(kept.node, record)) {
    bindEditor(kept.node, record, page);
    return kept.node;
  }
  kept = { sig, node: makeEditor(page, record, label) };
  return kept.node;
}

/**
 * The notebook of `record` in `page`: its map once it has one, then its editor, labelled `label`.
 * Given as nodes for the view to place, since a draw syncs its children rather than appending.
 */
export function freeformEditor(page: Page, record: Page | SubpageRecord, label: string): HTMLElement[] {
  const editor = notesEditor(page, record, label);
  return record.map ? [keptMapPreview(page, record), editor] : [editor];
}
