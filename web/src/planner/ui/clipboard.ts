// What a paste puts into a note. Office suites and browsers hand over HTML wrapped in headers,
// markers and layout tricks, spreadsheets hand over tab-separated text, and the browser's own copy
// sometimes loses a table that the system clipboard still holds. These turn each into clean,
// editable HTML; every result ends in the sanitiser.
import { MARKER } from '../../shared/version';
import { escapeHTML, sanitize } from './sanitize';

const MAX_LINES = 1000;
const MAX_FIELDS = 100;
/** How much of the expected text an answer of the native clipboard must begin with, at least. */
const MATCH_PREFIX = 120;

/** An empty line of a note: what follows a pasted table so that typing can go on below it. */
export const EMPTY_LINE = '<div><br></div>';

const blank = (s: string): boolean => s.trim() === '';

function tableOfLines(lines: readonly string[]): string {
  const rows = lines.map((line) => `<tr>${line.split('\t').map((f) => `<td>${f ? escapeHTML(f) : '<br>'}</td>`).join('')}</tr>`);
  return `<table><tbody>${rows.join('')}</tbody></table>${EMPTY_LINE}`;
}

/**
 * Tab-separated text (spreadsheets, text tables) as HTML with real tables, or null when the text
 * makes no table at all.
 */
export function tabularClipboard(text: string): string | null {
  const lines = String(text ?? '').replace(/\r\n?/g, '\n').split('\n');
  if (lines.length > MAX_LINES) return null;
  let out = '';
  let tables = 0;
  for (let i = 0; i < lines.length;) {
    const fields = lines[i]!.split('\t');
    if (fields.length >= 2 && fields.length <= MAX_FIELDS && fields.filter((f) => !blank(f)).length >= 2) {
      let end = i + 1;
      while (end < lines.length && !blank(lines[end]!) && lines[end]!.split('\t').length === fields.length) end++;
      if (end - i >= 2) {
        out += tableOfLines(lines.slice(i, end));
        tables++;
        i = end;
        continue;
      }
    }
    const line = lines[i]!;
    out += line ? `<div>${escapeHTML(line)}</div>` : EMPTY_LINE;
    i++;
  }
  return tables ? out : null;
}

// --- HTML fragments --------------------------------------------------------------------------

/** The part of a Windows clipboard text that its header's byte offsets point at, when they fit. */
function windowsPayload(text: string): string {
  if (!/^version:\s*\d/i.test(text)) return text;
  const start = text.match(/StartHTML:(\d+)/i);
  const end = text.match(/EndHTML:(\d+)/i);
  if (!start || !end) return text;
  const bytes = new TextEncoder().encode(text);
  const from = Number(start[1]);
  const to = Number(end[1]);
  if (!(to > from) || to > bytes.length) return text;
  return new TextDecoder().decode(bytes.subarray(from, to));
}

const START_MARK = /<!--\s*StartFragment\s*-->/i;
const END_MARK = /<!--\s*EndFragment\s*-->/i;
const TABLE_TAG = /<(\/?)(table|thead|tbody|tfoot|tr|td|th)\b[^>]*>/gi;

/**
 * The table, section, row and cell a fragment was cut from, as the opening tags still open where
 * it starts (`before` runs from the last "<table" to the start marker).
 */
function openTableTags(before: string): { name: string; text: string }[] {
  const stack: { name: string; text: string }[] = [];
  for (const m of before.matchAll(TABLE_TAG)) {
    const name = m[2]!.toLowerCase();
    if (!m[1]) {
      stack.push({ name, text: m[0] });
      continue;
    }
    for (let i = stack.length - 1; i >= 0; i--) {
      if (stack[i]!.name === name) {
        stack.length = i;
        break;
      }
    }
  }
  return stack;
}

/** The text between the fragment markers, inside the table it was cut from; null without markers. */
function markedFragment(text: string): string | null {
  const start = START_MARK.exec(text);
  if (!start) return null;
  const from = start.index + start[0].length;
  const end = END_MARK.exec(text.slice(from));
  if (!end) return null;
  const fragment = text.slice(from, from + end.index);
  const before = text.slice(0, start.index);
  const after = text.slice(from + end.index + end[0].length);
  const lower = before.toLowerCase();
  const lastOpen = lower.lastIndexOf('<table');
  if (lastOpen < 0 || lastOpen <= lower.lastIndexOf('</table') || !/<\/table/i.test(after) || /<\/?table\b/i.test(fragment)) {
    return fragment;
  }
  const open = openTableTags(before.slice(lastOpen));
  return open.map((t) => t.text).join('') + fragment + open.reverse().map((t) => `</${t.name}>`).join('');
}

/** The body's content, else the whole text without its head elements. */
function documentContent(text: string): string {
  const body = /<body\b[^>]*>/i.exec(text);
  if (body) {
    const rest = text.slice(body.index + body[0].length);
    const close = /<\/body\s*>/i.exec(rest);
    return close ? rest.slice(0, close.index) : rest;
  }
  return text.replace(/<head\b[\s\S]*?(<\/head\s*>|$)/gi, '');
}

const DISPLAY_TAGS: Readonly<Record<string, string>> = {
  'table': 'TABLE', 'inline-table': 'TABLE', 'table-row-group': 'TBODY', 'table-header-group': 'THEAD',
  'table-footer-group': 'TFOOT', 'table-row': 'TR', 'table-cell': 'TD',
};
const TABLE_ELEMENTS = new Set(['TABLE', 'TR', 'TD', 'TH', 'TBODY', 'THEAD', 'TFOOT']);
const TAKEN_OVER = ['style', 'width', 'height', 'colspan', 'rowspan', 'align', 'valign', 'bgcolor'];

/** Elements laid out as table parts by their inline style become those table parts. */
function realTables(root: DocumentFragment): void {
  for (const node of [...root.querySelectorAll<HTMLElement>('[style]')]) {
    const display = node.style?.display ?? '';
    const tag = DISPLAY_TAGS[display];
    if (!tag || TABLE_ELEMENTS.has(node.tagName)) continue;
    const made = node.ownerDocument.createElement(tag);
    for (const name of TAKEN_OVER) {
      const value = node.getAttribute(name);
      if (value !== null) made.setAttribute(name, value);
    }
    while (node.firstChild) made.appendChild(node.firstChild);
    node.replaceWith(made);
  }
}

const LOOSE_START = new Set(['TR', 'TD', 'TH', 'THEAD', 'TBODY', 'TFOOT']);
const TABLE_PARENTS = new Set(['TABLE', 'TR', 'TBODY', 'THEAD', 'TFOOT']);
const NO_DESCENT = new Set(['TABLE', 'PRE', 'CODE']);
const SECTIONS = new Set(['THEAD', 'TBODY', 'TFOOT']);

const tagOf = (node: Node | null): string => (node && node.nodeType === Node.ELEMENT_NODE ? (node as Element).tagName : '');

/** Rows and cells standing outside any table get the table and body they were cut from. */
function wrapLooseParts(parent: DocumentFragment | Element): void {
  for (const child of [...parent.children]) if (!NO_DESCENT.has(child.tagName)) wrapLooseParts(child);
  if (parent.nodeType === 1 && TABLE_PARENTS.has((parent as Element).tagName)) return;
  const doc = parent.ownerDocument!;
  let node: ChildNode | null = parent.firstChild;
  while (node) {
    if (!LOOSE_START.has(tagOf(node))) {
      node = node.nextSibling;
      continue;
    }
    const table = doc.createElement('table');
    const body = doc.createElement('tbody');
    table.append(body);
    parent.insertBefore(table, node);
    let row: Element | null = null;
    let cur: ChildNode | null = node;
    while (cur) {
      const next: ChildNode | null = cur.nextSibling;
      const tag = tagOf(cur);
      if (cur.nodeType === 3 && blank(cur.textContent ?? '')) {
        cur.remove();
      } else if (tag === 'TR') {
        body.append(cur);
        row = null;
      } else if (tag === 'TD' || tag === 'TH') {
        if (!row) {
          row = doc.createElement('tr');
          body.append(row);
        }
        row.append(cur);
      } else if (SECTIONS.has(tag)) {
        table.append(cur);
        row = null;
      } else {
        break;
      }
      cur = next;
    }
    if (!body.hasChildNodes()) body.remove();
    node = cur;
  }
}

const BLOCKS = new Set([
  'DIV', 'P', 'TABLE', 'TBODY', 'THEAD', 'TFOOT', 'TR', 'TD', 'TH', 'COLGROUP', 'COL', 'CAPTION', 'UL', 'OL', 'LI',
  'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'SECTION', 'ARTICLE', 'BLOCKQUOTE', 'HR',
]);
const NO_TEXT_PARENTS = new Set(['TABLE', 'TBODY', 'THEAD', 'TFOOT', 'TR', 'COLGROUP']);
/** HTML's own white space: a no-break space is content. */
const LAYOUT_SPACE = /^[ \t\n\f\r]*$/;

function insidePre(node: Node): boolean {
  for (let p = node.parentElement; p; p = p.parentElement) if (p.tagName === 'PRE' || p.tagName === 'CODE') return true;
  return false;
}

/** Indentation of the source between tags is not content: it goes, or becomes one space. */
function dropLayoutSpace(root: DocumentFragment): void {
  const doc = root.ownerDocument;
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  while (walker.nextNode()) texts.push(walker.currentNode as Text);
  for (const text of texts) {
    const data = text.data;
    if (!LAYOUT_SPACE.test(data) || !/[\r\n\t]/.test(data) || insidePre(text)) continue;
    const parent = text.parentElement;
    const remove = !parent || NO_TEXT_PARENTS.has(parent.tagName)
      || BLOCKS.has(tagOf(text.previousElementSibling)) || BLOCKS.has(tagOf(text.nextElementSibling))
      || !text.previousSibling || !text.nextSibling;
    if (remove) text.remove();
    else text.data = ' ';
  }
}

function parseInert(html: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
}

function serialise(root: DocumentFragment): string {
  const holder = document.createElement('div');
  holder.append(root);
  return holder.innerHTML;
}

/** Clipboard HTML from an office suite or a browser as sanitised note HTML ('' for none). */
export function clipboardFragment(html: string): string {
  let text = String(html ?? '');
  if (!text) return '';
  text = text.replace(/^\uFEFF/, '').replace(/\0+$/, '');
  text = windowsPayload(text);
  text = markedFragment(text) ?? documentContent(text);
  text = text.replace(/<\/?o:p\b[^>]*>/gi, '');
  const root = parseInert(text);
  realTables(root);
  wrapLooseParts(root);
  dropLayoutSpace(root);
  return sanitize(serialise(root));
}

// --- Choosing ------------------------------------------------------------------------------

/** `html` holds a table with a row that has a data or header cell. */
export function clipboardHasTable(html: string): boolean {
  if (!/<table/i.test(html)) return false;
  return parseInert(html).querySelector('table tr > td, table tr > th') !== null;
}

/** The text a reader sees in `html`. */
export function visibleText(html: string): string {
  return parseInert(html).textContent ?? '';
}

/** Shows something: text, or a picture, table or rule. */
export function hasVisibleContent(html: string): boolean {
  if (!html) return false;
  const root = parseInert(html);
  return (root.textContent ?? '').trim() !== '' || root.querySelector('img, table, hr') !== null;
}

/**
 * What to insert as HTML for a clipboard holding `html` and `text`, sanitised; '' when the plain
 * text should go in as text instead.
 */
export function chooseClipboard(html: string, text: string): string {
  const fromHTML = clipboardFragment(html);
  const fromText = tabularClipboard(text);
  if (fromText !== null && !clipboardHasTable(fromHTML)) return sanitize(fromText);
  return hasVisibleContent(fromHTML) ? fromHTML : '';
}

/**
 * Whether the system clipboard may hold a table the browser's copy lost: the chosen content has
 * none, but the raw HTML or the text shows signs of one.
 */
export function wantsNativeTable(chosen: string, html: string, text: string): boolean {
  if (clipboardHasTable(chosen)) return false;
  return /<(table|tr|td|th)\b|onenote|mso-|schemas-microsoft/i.test(html) || /[\n\t]/.test(text);
}

const compact = (s: string): string => s.replace(/\s+/g, '').toLowerCase();

/** The native clipboard's answer `offered` is of the clipboard the browser saw. */
export function matchesClipboard(offered: string, text: string, chosen: string): boolean {
  const expected = compact(text) || compact(visibleText(chosen));
  const got = compact(visibleText(offered));
  if (!got) return false;
  return got.includes(expected) || expected.includes(got) || got.startsWith(expected.slice(0, MATCH_PREFIX));
}

/**
 * `chosen`, or the system clipboard's own HTML when that holds a table and is of the same
 * clipboard. Any failure leaves `chosen` as it was.
 */
export async function nativeTable(chosen: string, text: string): Promise<string> {
  try {
    const response = await fetch('/api/clipboard-html', { method: 'POST', headers: { ...MARKER }, cache: 'no-store' });
    if (!response.ok || response.status === 204) return chosen;
    const answer: unknown = await response.json();
    const html = typeof answer === 'object' && answer !== null ? (answer as { html?: unknown }).html : undefined;
    if (typeof html !== 'string') return chosen;
    const offered = clipboardFragment(html);
    if (!clipboardHasTable(offered) || !matchesClipboard(offered, text, chosen)) return chosen;
    return offered;
  } catch {
    return chosen;
  }
}
