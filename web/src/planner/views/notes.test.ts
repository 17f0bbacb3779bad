// @vitest-environment happy-dom
// Typing in a note marks it changed at once and writes it into its record only when typing rests,
// the focus leaves, or something reads the document.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { saveState, writePending } from '../state/persistence';
import { wireNoteEditor } from './notes';

let editor: HTMLElement;
let record: { html?: string };

/** What the browser does on a keystroke: the element changes, then it says so. */
function type(text: string): void {
  editor.lastElementChild!.append(text);
  editor.dispatchEvent(new Event('input'));
}

beforeEach(() => {
  vi.useFakeTimers();
  // Saves are not under test; the debounced one must not reach the network.
  vi.stubGlobal('fetch', () => new Promise(() => {}));
  document.body.innerHTML = '<div id="saveStatus" hidden></div><div id="toast"></div>';
  record = { html: '<p>Call</p>' };
  editor = document.createElement('div');
  document.body.append(editor);
  wireNoteEditor(editor, record, null);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

test('a keystroke marks the document changed and leaves the record alone until typing rests', () => {
  const rev = saveState.rev;
  type(' Alex');
  expect(saveState.rev).toBe(rev + 1);
  expect(saveState.dirty).toBe(true);
  expect(record.html).toBe('<p>Call</p>');
  vi.advanceTimersByTime(100);
  // Typing on postpones the write: the pause counts from the last keystroke.
  type(' now');
  vi.advanceTimersByTime(149);
  expect(record.html).toBe('<p>Call</p>');
  vi.advanceTimersByTime(1);
  expect(record.html).toBe('<p>Call Alex now</p>');
});

test.each([
  ['a reader of the document', () => writePending()],
  ['the focus leaving the note', () => editor.dispatchEvent(new Event('blur'))],
])('%s has the note written at once, sanitised', (_, read) => {
  editor.lastElementChild!.setAttribute('onclick', 'alert(1)');
  type(' Alex');
  read();
  expect(record.html).toBe('<p>Call Alex</p>');
});
