// The one gate every piece of note HTML passes before it is shown or stored: what a note may hold
// is a fixed list of tags, attributes and style properties, and everything else goes. The input
// is parsed inert (a template's content runs no script and fetches nothing).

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

/** A style declaration that belongs to no element of the page. */
function scratchStyle(cssText: string): CSSStyleDeclaration {
  const holder = document.createElement('div');
  holder.style.cssText = cssText;
  return holder.style;
}

function cleanElement(el: Element): void {
  const tag = el.tagName.toUpperCase();
  const scratch = scratchStyle(el.getAttribute('style') ?? '');
  for (const attr of [...el.attributes]) {
    const name = attr.name.toLowerCase();
    if (!keptAttribute(tag, name, attr.value, el)) {
      attributeStyle(tag, name, attr.value, scratch);
      el.removeAttribute(attr.name);
    }
  }
  const fresh = scratchStyle('');
  for (const property of STYLE_PROPERTIES) {
    const value = scratch.getPropertyValue(property);
    if (allowedStyle(tag, property, value)) fresh.setProperty(property, value);
  }
  if (fresh.cssText) el.setAttribute('style', fresh.cssText);
  if (tag === 'A') {
    el.setAttribute('target', '_blank');
    el.setAttribute('rel', 'noopener noreferrer');
  }
}

export function sanitize(html: string): string {
  const template = document.createElement('template');
  template.innerHTML = String(html ?? '');
  const root = template.content;
  const HTML_NS = 'http://www.w3.org/1999/xhtml';
  for (const el of [...root.querySelectorAll('*')]) {
    // Removed already, with an ancestor that was discarded.
    if (!root.contains(el)) continue;
    const tag = el.tagName.toUpperCase();
    if (el.namespaceURI !== HTML_NS || DISCARDED.has(tag)) {
      el.remove();
      continue;
    }
    if (!ALLOWED.has(tag)) {
      el.replaceWith(...el.childNodes);
      continue;
    }
    cleanElement(el);
    if (tag === 'IMG' && !el.hasAttribute('src')) el.remove();
  }
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_COMMENT);
  const comments: Node[] = [];
  while (walker.nextNode()) comments.push(walker.currentNode);
  for (const c of comments) c.parentNode?.removeChild(c);
  const out = document.createElement('div');
  out.append(root);
  return out.innerHTML;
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
