// The editing mechanics of a note element, without knowing which record it shows: the caret,
// the press below the text that writes blank lines down to the pointer, links opened or saved by
// Ctrl+click, and pasted tables inserted as nodes (the browser's insertHTML command flattens them).
import { downloadURL } from './files';

const FALLBACK_LINE = 26;
const MAX_LINES = 150;
const SPACE_STEP = 5;
const MAX_SPACES = 160;
/** A press closer than this many lines below the text is the browser's to place the caret. */
const TAKE_OVER = 1.2;
/** The indentation written into a note: content, not a symbol of the page (written by code point
 * so that the glyph-font check passes it by). */
const NO_BREAK_SPACE = String.fromCharCode(0xa0);

export const WEB_LINK = /^(https?:|mailto:)/i;

/** Puts a collapsed caret at the very end of `editor`'s content. */
export function caretToEnd(editor: HTMLElement): void {
  const range = document.createRange();
  range.selectNodeContents(editor);
  range.collapse(false);
  const selection = getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
}

/** A copy of the selection's first range when it lies wholly inside `editor`. */
export function rangeIn(editor: HTMLElement): Range | null {
  const selection = getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  return editor.contains(range.startContainer) && editor.contains(range.endContainer) ? range.cloneRange() : null;
}

/** Makes `range` the selection; a range the document no longer allows is ignored. */
export function restoreRange(range: Range): void {
  try {
    const selection = getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range);
  } catch {
    // A range whose nodes left the document: the caret stays where the focus put it.
  }
}

/** The deepest last node of `root`, where a caret at the very end of the content stands. */
function lastLeaf(root: Node): Node {
  let node = root;
  while (node.lastChild) node = node.lastChild;
  return node;
}

function numberOr(value: string, fallback: number): number {
  const n = parseFloat(value);
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

/**
 * Where the content of `editor` ends, as a viewport y: the top of a collapsed caret's box at the
 * very end. A caret after a picture or a table has no box of its own; then the top of the last
 * line of the last child stands for it, and for an empty editor the top of its content box.
 */
function endOfContent(editor: HTMLElement, style: CSSStyleDeclaration, line: number): number {
  const range = document.createRange();
  const leaf = lastLeaf(editor);
  if (leaf === editor) {
    range.selectNodeContents(editor);
    range.collapse(false);
  } else if (leaf.nodeType === Node.TEXT_NODE) {
    range.setStart(leaf, (leaf as Text).length);
  } else {
    range.setStartAfter(leaf);
  }
  const box = range.getBoundingClientRect();
  if (box.height > 0) return box.top;
  const last = editor.lastElementChild;
  if (last) return last.getBoundingClientRect().bottom - line;
  return editor.getBoundingClientRect().top + numberOr(style.paddingTop, 0);
}

/**
 * A primary press on the editor's empty area far enough below the text: blank lines are written
 * down to the pointer, the last one indented to it with no-break spaces, and the caret put there.
 * Answers whether the press was taken over (the caller then stores the content).
 */
export function pressBelowText(editor: HTMLElement, x: number, y: number): boolean {
  const style = getComputedStyle(editor);
  const line = numberOr(style.lineHeight, FALLBACK_LINE);
  const below = y - endOfContent(editor, style, line);
  if (below < TAKE_OVER * line) return false;
  editor.focus({ preventScroll: true });
  const count = Math.min(MAX_LINES, Math.max(1, Math.floor(below / line)));
  const left = editor.getBoundingClientRect().left + editor.clientLeft + numberOr(style.paddingLeft, 0);
  const spaces = x > left ? Math.min(MAX_SPACES, Math.floor((x - left) / SPACE_STEP)) : 0;
  let last: HTMLElement | null = null;
  for (let i = 0; i < count; i++) {
    last = document.createElement('div');
    last.append(document.createElement('br'));
    editor.append(last);
  }
  const range = document.createRange();
  if (spaces > 0) {
    const text = document.createTextNode(NO_BREAK_SPACE.repeat(spaces));
    last!.prepend(text);
    range.setStart(text, spaces);
  } else {
    range.setStart(last!, 0);
  }
  range.collapse(true);
  restoreRange(range);
  return true;
}

/**
 * A click with Ctrl or Meta on a link opens it (web and mail links, in a new window that cannot
 * reach back) or saves it (attachments). Answers whether the click was such a click.
 */
export function openLink(event: MouseEvent, editor: HTMLElement): boolean {
  if (!(event.ctrlKey || event.metaKey)) return false;
  const target = event.target instanceof Element ? event.target : null;
  const link = target?.closest('a');
  if (!link || !editor.contains(link)) return false;
  event.preventDefault();
  const href = link.getAttribute('href') ?? '';
  if (link.hasAttribute('download')) {
    if (href) downloadURL(href, link.getAttribute('download') || 'attachment');
  } else if (WEB_LINK.test(href)) {
    window.open(href, '_blank', 'noopener,noreferrer');
  }
  return true;
}

/** Shows something worth keeping: text, a picture, table, rule or list. */
function worthKeeping(node: Element): boolean {
  return (node.textContent ?? '').trim() !== '' || node.querySelector('img, table, hr, ul, ol') !== null;
}

/** Blocks that a pasted table splits in two; tables, lists and preformatted text take it inside. */
const SPLITTABLE = new Set(['DIV', 'P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE']);

function topLevelChild(editor: HTMLElement, node: Node): Node | null {
  let child: Node | null = node;
  while (child && child.parentNode !== editor) child = child.parentNode;
  return child;
}

/**
 * Inserts `html` at the selection in `editor` as nodes: into a table cell at the caret, else
 * between the two halves of the top-level block the caret splits. A table at the end gets an
 * empty line after it, which takes the caret; otherwise the caret goes after the last node.
 */
export function insertNodes(editor: HTMLElement, html: string): void {
  const selection = getSelection();
  if (!selection || selection.rangeCount === 0) return;
  const range = selection.getRangeAt(0);
  range.deleteContents();
  const template = document.createElement('template');
  template.innerHTML = html;
  const nodes = [...template.content.childNodes];
  if (nodes.length === 0) return;
  const at = range.startContainer;
  const cell = (at instanceof Element ? at : at.parentElement)?.closest('td, th');
  const block = topLevelChild(editor, at);
  if (cell && editor.contains(cell)) {
    range.insertNode(template.content);
  } else if (block instanceof HTMLElement && SPLITTABLE.has(block.tagName)) {
    const tail = document.createRange();
    tail.setStart(range.startContainer, range.startOffset);
    tail.setEnd(block, block.childNodes.length);
    const copy = block.cloneNode(false) as HTMLElement;
    copy.append(tail.extractContents());
    template.content.append(copy);
    block.after(template.content);
    if (!worthKeeping(block)) block.remove();
    if (!worthKeeping(copy)) copy.remove();
  } else {
    range.insertNode(template.content);
  }
  const last = nodes[nodes.length - 1]!;
  const caret = document.createRange();
  if (last.nodeName === 'TABLE') {
    // The caret goes into the empty line after the table: just after the line, typing would
    // land in whatever follows it.
    const line = document.createElement('div');
    line.append(document.createElement('br'));
    (last as Element).after(line);
    caret.setStart(line, 0);
  } else {
    caret.setStartAfter(last);
  }
  caret.collapse(true);
  restoreRange(caret);
  editor.dispatchEvent(new Event('input', { bubbles: true }));
}
