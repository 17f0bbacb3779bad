// The one gate every piece of note HTML passes before it is shown or stored: what a note may hold
// is a fixed list of tags, attributes and style properties, and everything else goes. The input
// is parsed inert (into a document without a window: no script runs, nothing is fetched).

/** Removed with everything inside them. */
const DISCARDED = new Set([
  'SCRIPT', 'STYLE', 'LINK', 'META', 'BASE', 'IFRAME', 'FRAME', 'FRAMESET', 'OBJECT', 'EMBED', 'APPLET',
  'SVG', 'MATH', 'TEMPLATE', 'NOSCRIPT', 'INPUT', 'BUTTON', 'SELECT', 'TEXTAREA', 'VIDEO', 'AUDIO', 'SOURCE',
  'PICTURE', 'CANVAS', 'XML', 'TITLE', 'HEAD',
]);

/** Kept; any other element is replaced by its children. */
const ALLOWED = new Set([
  'DIV', 'P', 'BR', 'B', 'STRONG', 'I', 'EM', 'U', 'S', 'STRIKE', 'SPAN', 'UL', 'OL', 'LI', 'H1', 'H2', 'H3', 'H4',
  'H5', 'H6', 'TABLE', 'TBODY', 'THEAD', 'TFOOT', 'TR', 'TD', 'TH', 'COLGROUP', 'COL', 'CAPTION', 'A', 'IMG', 'HR',
  'MARK', 'FONT', 'SUB', 'SUP', 'PRE', 'CODE', 'BLOCKQUOTE',
]);

const HTML_NS = 'http://www.w3.org/1999/xhtml';

/** Tags that may carry a width and a height. */
const SIZED = new Set(['TABLE', 'COL', 'COLGROUP', 'TD', 'TH', 'TR', 'IMG']);

/** Copied from the element's own style, in this order. */
const STYLE_PROPERTIES = [
  'color', 'background-color', 'font-size', 'font-weight', 'font-style', 'text-decoration', 'text-decoration-line',
  'text-align', 'font-family', 'vertical-align', 'white-space', 'padding-left', 'margin-left', 'text-indent', 'width',
  'height', 'border', 'border-top', 'border-right', 'border-bottom', 'border-left', 'border-color', 'border-width',
  'border-style', 'border-collapse', 'list-style-type',
] as const;

const WHITE_SPACE = new Set(['pre', 'pre-wrap', 'break-spaces', 'normal', 'pre-line']);
const ALIGN = new Set(['left', 'center', 'right', 'justify']);
const VALIGN = new Set(['top', 'middle', 'bottom', 'baseline']);
const SCOPES = new Set(['row', 'col', 'rowgroup', 'colgroup']);

/** Every link opens in a new window that cannot reach back. */
const LINK_REL = 'noopener noreferrer';
const WEB_LINK = /^(https?:\/\/|mailto:)/i;
const IMAGE_DATA = /^data:image\/(png|jpeg|webp|gif);base64,/i;
const DIMENSION = /^(\d+(?:\.\d+)?)(px|pt|cm|mm|in|em|rem|%)?$/i;
const SPAN = /^\d{1,3}$/;
const START = /^-?\d{1,6}$/;
/** Style values that could load something or reach outside the element. */
const UNSAFE_VALUE = /(url|expression|var)\s*\(|[<>]/i;

/** The number of a dimension ("12", "1.5em", "40%"; never negative), or null for any other value. */
export function dimension(value: string, max = 10000): number | null {
  const m = value.trim().match(DIMENSION);
  if (!m) return null;
  const n = Number(m[1]);
  return n <= max ? n : null;
}

/** A data URL whose media parameters before the first comma end in ";base64". */
function base64DataURL(value: string): boolean {
  if (!/^data:/i.test(value)) return false;
  const comma = value.indexOf(',');
  return comma >= 0 && /;base64$/i.test(value.slice(0, comma));
}

function keptAttribute(tag: string, name: string, value: string, el: Element): boolean {
  switch (name) {
    case 'href':
      return tag === 'A' && (WEB_LINK.test(value) || (base64DataURL(value) && el.hasAttribute('download')));
    case 'src':
      return tag === 'IMG' && IMAGE_DATA.test(value);
    case 'alt':
      return tag === 'IMG';
    case 'download':
      return tag === 'A';
    case 'target':
      return tag === 'A' && value === '_blank';
    case 'rel':
      return tag === 'A' && value === LINK_REL;
    case 'title':
      return true;
    case 'color':
    case 'size':
    case 'face':
      return tag === 'FONT';
    case 'colspan':
    case 'rowspan':
      return (tag === 'TD' || tag === 'TH') && spanValue(value);
    case 'span':
      return (tag === 'COL' || tag === 'COLGROUP') && spanValue(value);
    case 'start':
      return tag === 'OL' && START.test(value);
    case 'scope':
      return tag === 'TH' && SCOPES.has(value);
    default:
      return false;
  }
}

function spanValue(value: string): boolean {
  if (!SPAN.test(value)) return false;
  const n = Number(value);
  return n >= 1 && n <= 100;
}

/** Presentational attributes that become style when the element's style does not say already. */
function attributeStyle(tag: string, name: string, value: string, scratch: CSSStyleDeclaration): void {
  if ((name === 'width' || name === 'height') && SIZED.has(tag)) {
    if (scratch.getPropertyValue(name) || dimension(value) === null) return;
    const v = value.trim();
    scratch.setProperty(name, /^\d+(\.\d+)?$/.test(v) ? `${v}px` : v);
  } else if (name === 'align' && ALIGN.has(value.toLowerCase())) {
    if (!scratch.getPropertyValue('text-align')) scratch.setProperty('text-align', value.toLowerCase());
  } else if (name === 'valign' && VALIGN.has(value.toLowerCase())) {
    if (!scratch.getPropertyValue('vertical-align')) scratch.setProperty('vertical-align', value.toLowerCase());
  } else if (name === 'bgcolor') {
    if (!scratch.getPropertyValue('background-color')) scratch.setProperty('background-color', value);
  }
}

function allowedStyle(tag: string, property: string, value: string): boolean {
  if (!value || UNSAFE_VALUE.test(value)) return false;
  switch (property) {
    case 'width':
    case 'height':
      return SIZED.has(tag) && dimension(value) !== null;
    case 'padding-left':
    case 'margin-left':
    case 'text-indent':
      return dimension(value, 500) !== null;
    case 'white-space':
      return WHITE_SPACE.has(value);
    case 'font-size':
      return dimension(value, 100) !== null;
    default:
      return true;
  }
}

/** Attributes that turn into style. */
const PRESENTATIONAL = new Set(['width', 'height', 'align', 'valign', 'bgcolor']);

/** Two style declarations that belong to no element of the page: what an element says, and what it keeps. */
let holders: { scratch: HTMLElement; fresh: HTMLElement } | null = null;

/**
 * Clipboard HTML repeats the same few inline styles on thousands of elements, and every stored
 * note passes here again on each keystroke: the style an element ends up with is remembered by
 * what it depends on (sized tag or not, the style text and the presentational attributes). Most
 * elements have no presentational attributes: theirs is looked up by the style text alone, the
 * very string the browser hands out for every copy of it.
 */
const written = new Map<string, string>();
const writtenSized = new Map<string, string>();
const writtenPlain = new Map<string, string>();
const WRITTEN_LIMIT = 4096;

function remember(map: Map<string, string>, key: string, css: string): string {
  if (map.size >= WRITTEN_LIMIT) map.clear();
  map.set(key, css);
  return css;
}

function writtenStyle(tag: string, styleText: string, presentational: [string, string][]): string {
  if (presentational.length === 0) {
    const map = SIZED.has(tag) ? writtenSized : writtenPlain;
    return map.get(styleText) ?? remember(map, styleText, freshStyle(tag, styleText, presentational));
  }
  const key = `${SIZED.has(tag) ? 's' : 'n'}\u0000${styleText}\u0000${presentational.map(([n, v]) => `${n}=${v}`).join('\u0000')}`;
  return written.get(key) ?? remember(written, key, freshStyle(tag, styleText, presentational));
}

function freshStyle(tag: string, styleText: string, presentational: [string, string][]): string {
  holders ??= { scratch: document.createElement('div'), fresh: document.createElement('div') };
  const scratch = holders.scratch.style;
  const fresh = holders.fresh.style;
  scratch.cssText = styleText;
  fresh.cssText = '';
  for (const [name, value] of presentational) attributeStyle(tag, name, value, scratch);
  for (const property of STYLE_PROPERTIES) {
    const value = scratch.getPropertyValue(property);
    if (allowedStyle(tag, property, value)) fresh.setProperty(property, value);
  }
  return fresh.cssText;
}

/** Attributes whose value decides whether they stay or become style; any other goes whatever it says. */
const WEIGHED = new Set([
  'href', 'src', 'alt', 'download', 'target', 'rel', 'title', 'color', 'size', 'face', 'colspan', 'rowspan', 'span', 'start',
  'scope', ...PRESENTATIONAL,
]);
const NONE: [string, string][] = [];

/**
 * Cleans the attributes of `el` in place, save one: a style attribute that keeps its place with
 * another value is left as it is when `deferStyle`, and its new value returned (else null), to be
 * written into the serialised output. Setting it would make the browser parse it as CSS again,
 * the dearest step of the walk over thousands of styled elements.
 */
function cleanElement(el: Element, tag: string, deferStyle: boolean): string | null {
  let deferred: string | null = null;
  if (el.hasAttributes()) {
    let styleText: string | null = null;
    let presentational: [string, string][] | null = null;
    for (const attribute of el.getAttributeNames()) {
      const name = attribute.toLowerCase();
      if (name === 'style') {
        styleText = el.getAttribute(attribute);
        continue;
      }
      if (WEIGHED.has(name)) {
        const value = el.getAttribute(attribute) ?? '';
        if (keptAttribute(tag, name, value, el)) continue;
        if (PRESENTATIONAL.has(name)) (presentational ??= []).push([name, value]);
      }
      el.removeAttribute(attribute);
    }
    if (styleText !== null || presentational !== null) {
      const css = writtenStyle(tag, styleText ?? '', presentational ?? NONE);
      // A style already as it should be stays.
      if (!css) el.removeAttribute('style');
      else if (css !== styleText) {
        if (styleText !== null && deferStyle) deferred = css;
        else el.setAttribute('style', css);
      }
    }
  }
  if (tag === 'A') {
    if (el.getAttribute('target') !== '_blank') el.setAttribute('target', '_blank');
    if (el.getAttribute('rel') !== LINK_REL) el.setAttribute('rel', LINK_REL);
  }
  return deferred;
}

let quoting: HTMLElement | null = null;
const quoted = new Map<string, string>();

/** `css` as the browser writes it between the quotes of a style attribute. */
function quotedStyle(css: string): string {
  const known = quoted.get(css);
  if (known !== undefined) return known;
  quoting ??= document.createElement('b');
  quoting.setAttribute('style', css);
  return remember(quoted, css, quoting.outerHTML.slice('<b style="'.length, -'"></b>'.length));
}

/**
 * `html` as the browser wrote it from `elements` elements, with the style attribute of the start
 * tags counted in `at` (ascending, from 0) holding `styles` instead; null if the start tags are
 * not as many, or a listed one is not there as `names` says or has no style. What the browser
 * writes is regular: text holds no raw "<", an end tag no attributes, and an attribute is
 * ` name="value"` with no double quote in the value.
 */
function withStyles(html: string, elements: number, at: readonly number[], names: readonly string[], styles: readonly string[]): string | null {
  const parts: string[] = [];
  let copied = 0;
  let next = 0;
  let tag = -1;
  for (let i = html.indexOf('<'); i >= 0; i = html.indexOf('<', i)) {
    if (html.charCodeAt(i + 1) === 47) {
      // An end tag.
      i = html.indexOf('>', i);
      continue;
    }
    tag++;
    // The tag name ends at a space or ">".
    let j = i + 1;
    while (j < html.length && html.charCodeAt(j) !== 32 && html.charCodeAt(j) !== 62) j++;
    const restyled = at[next] === tag;
    if (restyled && html.slice(i + 1, j) !== names[next]) return null;
    let found = false;
    while (html.charCodeAt(j) === 32) {
      const value = html.indexOf('="', j) + 2;
      const end = html.indexOf('"', value);
      if (value < 2 || end < 0) return null;
      if (restyled && value - j === 8 && html.startsWith(' style="', j)) {
        parts.push(html.slice(copied, value), styles[next]!);
        copied = end;
        found = true;
      }
      j = end + 1;
    }
    if (restyled) {
      if (!found) return null;
      next++;
    }
    i = j;
  }
  if (next < at.length || tag + 1 !== elements) return null;
  parts.push(html.slice(copied));
  return parts.join('');
}

/**
 * Documents without a window: what is parsed into one runs no script and fetches nothing. What
 * the rules see must be what the editor will show, so `html` parses as a division of a page body
 * would, the editor's own element. Chromium parses plain markup (paragraphs, divisions, breaks,
 * bold, italics, spans and links: most stored notes) into an element three times faster than any
 * other way; but anything else makes it start over, often after the work, with a parse into a
 * fragment whose nodes it then moves into the element. That markup goes into a whole document
 * instead, a third faster, behind a prefix that sets standards mode, opens the body and puts a
 * rule first, which leaves a frameset nothing to replace. Only a closing body or html tag would
 * read otherwise in a document: text after it is added without the formatting it stands in.
 * Closing tags at the very end, as a whole copied page has them, read the same either way; with
 * any others the division it is.
 */
const PREFIX = '<!DOCTYPE html><body><hr>';
/** A "<" that opens anything but the plain markup's tags. */
const NOT_PLAIN = /<(?!\/?(?:p|div|br|b|strong|i|span|a)[\s/>])/i;
const CLOSING = /<\/(?:body|html)/i;
const CLOSING_END = /^(?:<\/(?:body|html)\s*>)+$/i;
let parser: DOMParser | null = null;
let inert: Document | null = null;

function asDocument(html: string): boolean {
  if (!NOT_PLAIN.test(html)) return false;
  const closing = html.search(CLOSING);
  return closing < 0 || CLOSING_END.test(html.slice(closing));
}

/** `html` parsed inert; as a whole document only with `shortcut`. */
function inertRoot(html: string, shortcut: boolean): HTMLElement {
  if (!shortcut || !asDocument(html)) {
    inert ??= document.implementation.createHTMLDocument('');
    const root = inert.createElement('div');
    root.innerHTML = html;
    return root;
  }
  parser ??= new DOMParser();
  const body = parser.parseFromString(PREFIX + html, 'text/html').body;
  // Nothing can come before the rule: foster parenting and the adoption of misnested formatting
  // only ever insert after it.
  if (body.firstChild?.nodeName === 'HR') body.firstChild.remove();
  return body;
}

/** Moves the children of `el` into its place, and `el` out. */
function unwrap(el: Element): void {
  // One by one: a wrapper of a whole pasted document can hold more children than a call takes arguments.
  const parent = el.parentNode!;
  while (el.firstChild) parent.insertBefore(el.firstChild, el);
  el.remove();
}

/** The tag of the nearest element above `node` among `tags`, or null. */
function nearest(node: Node, tags: ReadonlySet<string>): string | null {
  for (let up = node.parentElement; up; up = up.parentElement) if (tags.has(up.tagName)) return up.tagName;
  return null;
}

const PRE = new Set(['PRE']);
const inPre = (node: Node): boolean => nearest(node, PRE) !== null;

/** Start tags that close an open P they are inside, unless a table or cell lies between. */
const CLOSES_P = new Set(['BLOCKQUOTE', 'DIV', 'OL', 'P', 'UL', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'PRE', 'LI', 'TABLE', 'HR']);
const P_SCOPE = new Set(['P', 'CAPTION', 'TABLE', 'TD', 'TH']);
const HEADINGS = new Set(['H1', 'H2', 'H3', 'H4', 'H5', 'H6']);
const LINK = new Set(['A']);
/** What an LI start tag looks through for an open LI to close: anything else ends the search. */
const LI_SCOPE = new Set([
  'LI', 'BLOCKQUOTE', 'CAPTION', 'COL', 'COLGROUP', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HR', 'OL', 'PRE', 'TABLE', 'TBODY', 'TD',
  'TFOOT', 'TH', 'THEAD', 'TR', 'UL',
]);

/**
 * Whether `el` sits where its start tag, read again, would close or move what it is in. The
 * parser itself leaves such trees behind now and then (its adoption of misnested formatting can
 * put a heading straight into a heading, or a link into a link), so the tree as parsed is no proof.
 */
function misplaced(el: Element, tag: string): boolean {
  if (tag === 'A') return nearest(el, LINK) !== null;
  if (HEADINGS.has(tag) && HEADINGS.has(el.parentElement?.tagName ?? '')) return true;
  if (tag === 'LI' && nearest(el, LI_SCOPE) === 'LI') return true;
  if (tag === 'PRE') {
    // The parser drops the line feed that opens a PRE, so one written there is read as none.
    const first = el.firstChild;
    if (first?.nodeType === Node.TEXT_NODE && (first as Text).data.startsWith('\n')) return true;
  }
  return CLOSES_P.has(tag) && nearest(el, P_SCOPE) === 'P';
}

/**
 * One pass of the rules over `html` as parsed: the clean markup, and whether the pass may have
 * left a tree that parses back into another one (see `sanitize`).
 */
function clean(html: string, shortcuts: boolean): { out: string; unsettling: boolean } {
  const root = inertRoot(html, shortcuts);
  let unsettling = false;
  // The elements whose style is written into the output instead: their count among the elements
  // kept, in document order (the order of their start tags), their tags, elements and styles, and
  // the styles as written between quotes.
  const at: number[] = [];
  const names: string[] = [];
  const restyled: Element[] = [];
  const styles: string[] = [];
  const quotedStyles: string[] = [];
  let kept = 0;
  const elements = root.querySelectorAll('*');
  for (let i = 0; i < elements.length; i++) {
    const el = elements[i]!;
    // HTML elements of an HTML document report their names in capitals.
    const tag = el.tagName;
    if (el.namespaceURI !== HTML_NS || DISCARDED.has(tag)) {
      // Its descendants come next in document order, intact: they go with it, unvisited.
      i += el.getElementsByTagName('*').length;
      if (!unsettling && inPre(el)) unsettling = true;
      el.remove();
      continue;
    }
    if (!ALLOWED.has(tag)) {
      // Elements handed up to another parent can land where the parser would not put them (a
      // heading in a heading, a block in a paragraph, a link in a link); text cannot.
      if (!unsettling && (el.firstElementChild !== null || inPre(el))) unsettling = true;
      unwrap(el);
      continue;
    }
    const style = cleanElement(el, tag, shortcuts);
    if (tag === 'IMG' && !el.hasAttribute('src')) {
      if (!unsettling && inPre(el)) unsettling = true;
      el.remove();
      continue;
    }
    if (style !== null) {
      at.push(kept);
      names.push(el.localName);
      restyled.push(el);
      styles.push(style);
      quotedStyles.push(quotedStyle(style));
    }
    kept++;
    if (!unsettling && misplaced(el, tag)) unsettling = true;
  }
  // A processing instruction is a comment by another name: the parser can make one of "<?".
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_COMMENT | NodeFilter.SHOW_PROCESSING_INSTRUCTION);
  const comments: Node[] = [];
  while (walker.nextNode()) comments.push(walker.currentNode);
  for (const c of comments) {
    if (!unsettling && inPre(c)) unsettling = true;
    c.parentNode?.removeChild(c);
  }
  let out = at.length === 0 ? root.innerHTML : withStyles(root.innerHTML, kept, at, names, quotedStyles);
  if (out === null) {
    // Never expected; but an element must not keep the style it came with.
    restyled.forEach((el, n) => el.setAttribute('style', styles[n]!));
    out = root.innerHTML;
  }
  // A carriage return from a character reference is written as itself and read back as a line feed.
  return { out, unsettling: unsettling || out.includes('\r') };
}

/** Passes after which HTML that still changes on being parsed again is given up as markup. */
const MAX_PASSES = 4;

const settled = (html: string, shortcuts: boolean): boolean => inertRoot(html, shortcuts).innerHTML === html;

function sanitizeWith(html: unknown, shortcuts: boolean): string {
  const input = String(html ?? '');
  const first = clean(input, shortcuts);
  let out = first.out;
  // Already safe HTML (a stored note, typing in one) is its own output: one pass settles it.
  if (out === input) return out;
  // Rewriting attributes and styles, taking elements out whole and unwrapping text-only ones
  // leave a tree that reads back as itself: only a pass that moved elements around, touched a
  // PRE or met the parser's own misnesting (`misplaced`) needs its output parsed again to see.
  if (!first.unsettling && shortcuts) return out;
  for (let pass = 1; pass < MAX_PASSES; pass++) {
    // Output that parses back into the very tree the rules just left is settled: the rules
    // change nothing in a tree they made. Only output that parses into another tree needs them
    // again.
    if (settled(out, shortcuts)) return out;
    out = clean(out, shortcuts).out;
  }
  return settled(out, shortcuts) ? out : escapeHTML(inertRoot(out, shortcuts).textContent ?? '');
}

/**
 * Safe note HTML from any HTML. What one pass writes is not always what the parser reads back:
 * markup the pass unwrapped can leave headings in headings, blocks in paragraphs or a line feed
 * opening a PRE, which the next parse rearranges. So the rules run again over their own output
 * until it stands still, and the result reads back as itself wherever it is shown or stored
 * again. Markup that never settles keeps only its text.
 */
export function sanitize(html: string): string {
  return sanitizeWith(html, true);
}

/**
 * `sanitize` without its shortcuts: it always parses in a division, parses every output it makes
 * once more, however that came about, and sets every new style on its element. What the
 * sanitiser's fuzzing holds `sanitize` to.
 */
export function sanitizeWithoutShortcuts(html: string): string {
  return sanitizeWith(html, false);
}

/** `text` as the browser writes a text node into HTML: & < > and the no-break space escaped. */
export function escapeHTML(text: string): string {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\u00a0/g, '&nbsp;');
}

// Lower case: a type selector matches an svg or math element only in its own spelling.
const DISCARDED_SELECTOR = [...DISCARDED].map((tag) => tag.toLowerCase()).join(',');

/**
 * The text a reader sees once `html` has been through `sanitize`, without building the clean
 * markup: attributes and styles never change the text, so only what sanitize removes whole counts
 * (elements outside HTML live only inside the svg and math it discards). Many times cheaper than
 * sanitising, for search.
 */
export function sanitizedText(html: string): string {
  const template = document.createElement('template');
  template.innerHTML = String(html ?? '');
  const root = template.content;
  for (const el of root.querySelectorAll(DISCARDED_SELECTOR)) el.remove();
  return root.textContent ?? '';
}
