// The notes: the sanitiser over a 1 MB office-suite fragment (without its shortcuts too, and the
// whole clipboard import of it), against the browser's parse of the same text; and one keystroke
// in a note of 200 KB, which marks the note changed for the debounced save (the note is read out
// of its element later, when typing pauses): it must neither draw the screen nor start a save;
// against the same keystroke in an element nothing listens to. Figures include the style and
// layout work the browser does before the next frame; the "with its frame" figures also the frame
// that shows the keystroke, which in this browser is dominated by the text-input state handed to
// the input method (the whole text of the editable element, and the caret's offset in it).
import type { Workspace } from '../../web/src/planner/model/document';
import { normalize } from '../../web/src/planner/model/normalize';
import { draw } from '../../web/src/planner/draw';
import { closeModal } from '../../web/src/planner/dialogs/modal';
import { installRender, requestDraw } from '../../web/src/planner/ui/render';
import { saveState } from '../../web/src/planner/state/persistence';
import { nav, replaceDocument, S } from '../../web/src/planner/state/store';
import { clipboardFragment } from '../../web/src/planner/ui/clipboard';
import { sanitize, sanitizeWithoutShortcuts } from '../../web/src/planner/ui/sanitize';
import { CLIPBOARD_CORPUS } from '../../tests/e2e/clipboard-corpus';
import type { BenchCase, BenchContext } from './cases';
import { untilDrawn } from './timing';

const MB = 1024 * 1024;

/** Office-suite clipboard HTML of at least `bytes`: its paragraphs, tables and lists, repeated. */
function officeFragment(bytes: number): string {
  const body = CLIPBOARD_CORPUS.slice(0, 9).map((f) => f.replace(/^[\s\S]*?<!--StartFragment-->|<!--EndFragment-->[\s\S]*$/g, '')).join('\n');
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const part = `<p class=MsoNormal>Section ${i}</p>${body}`;
    parts.push(part);
    size += part.length;
  }
  return `<html><body><!--StartFragment-->${parts.join('\n')}<!--EndFragment--></body></html>`;
}

let fragment = '';
let editor: HTMLElement | null = null;
let draws = 0;

const layout = (): void => { document.getElementById('workspace')!.getBoundingClientRect(); };

/** A project whose shown sub-page holds a note of about 200 KB, drawn, with the caret at its end. */
function bigNote(ctx: BenchContext): void {
  // A dialog an earlier case left open would take the focus back from the note.
  closeModal();
  const doc = normalize(JSON.parse(ctx.text)) as Workspace;
  replaceDocument(doc);
  const project = S.pages.find((p) => p.subpages && p.subpages.length > 0)!;
  const paragraph = '<p>Meeting notes with <b>bold</b>, <i>italic</i> and a <a href="https://example.com/">link</a> in them.</p>';
  project.subpages![0]!.html = sanitize(paragraph.repeat(Math.ceil(200 * 1024 / paragraph.length)));
  project.activeSubpage = project.subpages![0]!.id;
  installRender(() => {
    draws++;
    draw();
  });
  nav.active = project.id;
  requestDraw();
  editor = document.querySelector<HTMLElement>('.notes-editor');
  if (!editor) throw new Error('no notes editor on screen');
  editor.focus();
  const range = document.createRange();
  range.selectNodeContents(editor.lastElementChild!);
  range.collapse(false);
  getSelection()!.removeAllRanges();
  getSelection()!.addRange(range);
  draws = 0;
  layout();
}

function keystroke(): void {
  document.execCommand('insertText', false, 'x');
  layout();
  checkKeystroke();
}

function checkKeystroke(): void {
  if (draws !== 0) throw new Error('typing drew the screen');
  if (saveState.pendingSaves !== 0) throw new Error('typing started a save at once');
  if (document.activeElement !== editor) throw new Error('the editor lost the focus');
}

/** The same note in an editable element of the same look that nothing listens to: what the
 * browser's own editing and layout of a keystroke cost, the floor of the note's keystroke. */
let bare: HTMLElement | null = null;

function bareNote(): void {
  bare = document.createElement('div');
  bare.className = 'canvas';
  bare.contentEditable = 'true';
  bare.innerHTML = editor!.innerHTML;
  editor!.replaceWith(bare);
  bare.focus();
  const range = document.createRange();
  range.selectNodeContents(bare.lastElementChild!);
  range.collapse(false);
  getSelection()!.removeAllRanges();
  getSelection()!.addRange(range);
  layout();
}

export const notesCases: BenchCase[] = [
  {
    name: 'parse of the same 1 MB (the floor of sanitize)',
    setup: () => { fragment = officeFragment(MB); },
    runs: 9,
    run: () => { document.implementation.createHTMLDocument('').body.innerHTML = fragment; },
  },
  { name: 'sanitize, 1 MB office-suite fragment', runs: 9, run: () => { sanitize(fragment); } },
  { name: '  the same 1 MB without its shortcuts', runs: 9, run: () => { sanitizeWithoutShortcuts(fragment); } },
  { name: '  whole clipboard import of it', runs: 9, run: () => { clipboardFragment(fragment); } },
  { name: 'one keystroke in a 200 KB note', setup: bigNote, runs: 31, run: keystroke },
  {
    name: '  the same keystroke with its frame',
    runs: 31,
    run: async () => {
      const ms = await untilDrawn(() => document.execCommand('insertText', false, 'x'));
      checkKeystroke();
      return ms;
    },
  },
  { name: '  the browser\'s own part of it (the floor)', setup: bareNote, runs: 31, run: () => { document.execCommand('insertText', false, 'x'); layout(); } },
  { name: '  the floor\'s keystroke with its frame', runs: 31, run: () => untilDrawn(() => document.execCommand('insertText', false, 'x')) },
];
