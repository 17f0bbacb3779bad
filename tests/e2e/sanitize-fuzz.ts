// Inputs for fuzzing the note sanitiser, and the check of what it gives back. The inputs are
// random trees and mutations of the hand-made clipboard corpus, from a seeded generator so that
// a failure can be run again; the check runs in the page, where the browser's parser is.
import { CLIPBOARD_CORPUS } from './clipboard-corpus';

/** A small, fast generator of 32-bit numbers from a seed (mulberry32). */
export function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const TAGS = [
  'div', 'p', 'br', 'b', 'strong', 'i', 'em', 'u', 's', 'span', 'ul', 'ol', 'li', 'h1', 'h3', 'table', 'tbody', 'thead',
  'tr', 'td', 'th', 'col', 'colgroup', 'caption', 'a', 'img', 'hr', 'mark', 'font', 'sub', 'pre', 'code', 'blockquote',
  'script', 'style', 'svg', 'math', 'template', 'noscript', 'iframe', 'object', 'textarea', 'select', 'option', 'title',
  'xmp', 'plaintext', 'noembed', 'form', 'label', 'section', 'article', 'o:p', 'w:sdt', 'x', 'desc', 'foreignObject',
  'mglyph', 'mtext', 'annotation-xml', 'frameset', 'head', 'body', 'html', 'dialog', 'details', 'summary',
];

const ATTRIBUTES = [
  'href="https://example.com/"', 'href="javascript:alert(1)"', 'href="  JAVASCRIPT:x"', 'href="data:text/html;base64,PHA+"',
  'href="data:application/octet-stream;base64,QUJD"', 'download="a.txt"', 'download', 'href="mailto:a@example.com"',
  'src="data:image/png;base64,iVBORw0KGgo="', 'src="https://example.com/x.png"', 'src="data:image/svg+xml;base64,PHN2Zz4="',
  'src=x', 'onerror="alert(1)"', 'onload=alert(1)', 'ONCLICK="x()"', 'onmouseover=x', 'style="color:red"',
  'style="background:url(javascript:alert(1))"', 'style="width:expression(alert(1))"', 'style="color:var(--a)"',
  'style="font-size:200px;margin-left:50px"', 'style="white-space:pre-wrap;border:1px solid red"', 'style="position:fixed"',
  'style="background-image:URL (x)"', 'style="font-family:\'<x>\'"', 'width="300"', 'width="12000"', 'height="10%"',
  'align="CENTER"', 'valign="top"', 'bgcolor="#ff0"', 'bgcolor="url(x)"', 'colspan="2"', 'rowspan="101"', 'span="3"',
  'start="-5"', 'scope="row"', 'title="t"', 'alt="a"', 'class="c"', 'id="i"', 'color="red"', 'size="3"', 'face="Arial"',
  'srcdoc="<script>alert(1)</script>"', 'formaction="javascript:x"', 'xlink:href="javascript:x"', 'xmlns="http://www.w3.org/2000/svg"',
  'contenteditable', 'tabindex="1"', 'target="_top"', 'rel="opener"', 'data-x="1"', 'is="x-y"',
];

const TEXTS = [
  'text', ' ', '\n\t', '&nbsp;', '&lt;script&gt;', '<', '>', '&', '"', "'", '</', '<!--', '-->', '<!', ']]>', 'é€😀', '\u0000',
  '</p>', '</table>', '</a>', '</script>', '</noscript>', '</style>', '</title>', '</textarea>', '<?x?>', 'javascript:',
];

function pick<T>(next: () => number, list: readonly T[]): T {
  return list[Math.floor(next() * list.length)]!;
}

function tree(next: () => number, depth: number): string {
  let out = '';
  const count = 1 + Math.floor(next() * 4);
  for (let i = 0; i < count; i++) {
    const r = next();
    if (r < 0.3 || depth <= 0) {
      out += pick(next, TEXTS);
      continue;
    }
    const tag = pick(next, TAGS);
    let attributes = '';
    const n = Math.floor(next() * 3);
    for (let j = 0; j < n; j++) attributes += ` ${pick(next, ATTRIBUTES)}`;
    if (r < 0.4) out += `<${tag}${attributes}>`;
    else if (r < 0.45) out += `</${tag}>`;
    else out += `<${tag}${attributes}>${tree(next, depth - 1)}</${tag}>`;
  }
  return out;
}

function mutate(next: () => number, input: string): string {
  const at = () => Math.floor(next() * (input.length + 1));
  switch (Math.floor(next() * 8)) {
    case 0: {
      const i = at();
      return input.slice(0, i) + tree(next, 2) + input.slice(i);
    }
    case 1: {
      const i = at();
      return input.slice(0, i) + input.slice(Math.min(input.length, i + 1 + Math.floor(next() * 40)));
    }
    case 2: {
      const i = at();
      const j = Math.min(input.length, i + Math.floor(next() * 200));
      return input.slice(0, j) + input.slice(i, j) + input.slice(j);
    }
    case 3: {
      const other = pick(next, CLIPBOARD_CORPUS);
      const j = Math.floor(next() * other.length);
      return input.slice(0, at()) + other.slice(j, j + Math.floor(next() * 300));
    }
    case 4: {
      const i = at();
      const j = Math.min(input.length, i + Math.floor(next() * 30));
      const part = input.slice(i, j);
      return input.slice(0, i) + (next() < 0.5 ? part.toUpperCase() : part.toLowerCase()) + input.slice(j);
    }
    case 5: {
      // An attribute into some tag.
      const tags = [...input.matchAll(/<[a-zA-Z][^\s>/]*/g)];
      if (tags.length === 0) return input + pick(next, TEXTS);
      const m = pick(next, tags);
      const i = m.index! + m[0].length;
      return `${input.slice(0, i)} ${pick(next, ATTRIBUTES)}${input.slice(i)}`;
    }
    case 6: {
      const i = at();
      return input.slice(0, i) + pick(next, TEXTS) + input.slice(i);
    }
    default:
      return input.slice(0, at());
  }
}

/** Input number `index` of the run seeded with `seed`. */
export function fuzzInput(seed: number, index: number): string {
  const next = random(seed * 1_000_003 + index);
  const r = next();
  if (r < 0.3) return tree(next, 4);
  let input = pick(next, CLIPBOARD_CORPUS);
  const steps = 1 + Math.floor(next() * (r < 0.8 ? 4 : 12));
  for (let i = 0; i < steps; i++) input = mutate(next, input);
  return input;
}

/** One input that breaks a rule, with what the sanitiser made of it and the rule broken. */
export interface FuzzFinding {
  input: string;
  output: string;
  problem: string;
}

/**
 * Runs in the page: sanitises each input and checks the output. Self-contained, because it is
 * sent to the browser as source text; `window.korvelTest.sanitize` is the sanitiser under test,
 * held to the same sanitiser without its shortcuts (`sanitizeWithoutShortcuts`).
 */
export function checkInPage(inputs: string[]): FuzzFinding[] {
  type Sanitizer = (html: string) => string;
  const { sanitize, sanitizeWithoutShortcuts } = (window as unknown as { korvelTest: { sanitize: Sanitizer; sanitizeWithoutShortcuts: Sanitizer } }).korvelTest;
  const LINK = /^(https?:\/\/|mailto:)/i;
  const IMAGE = /^data:image\/(png|jpeg|webp|gif);base64,/i;
  const DOWNLOAD = /^data:[^,]*;base64,/i;
  const UNSAFE_STYLE = /(url|expression|var)\s*\(/i;
  const findings: FuzzFinding[] = [];
  const problemOf = (output: string): string | null => {
    if (/<script/i.test(output)) return 'script tag in the output';
    const template = document.createElement('template');
    template.innerHTML = output;
    for (const node of template.content.querySelectorAll('*')) {
      if (node.namespaceURI !== 'http://www.w3.org/1999/xhtml') return `foreign element ${node.tagName}`;
      if (/^(SCRIPT|STYLE|IFRAME|OBJECT|EMBED|SVG|MATH|TEMPLATE|NOSCRIPT|BASE|META|LINK|FORM|INPUT|BUTTON|TEXTAREA)$/i.test(node.tagName)) {
        return `element ${node.tagName}`;
      }
      for (const attribute of node.attributes) {
        const name = attribute.name.toLowerCase();
        const value = attribute.value;
        if (name.startsWith('on')) return `event handler ${name}`;
        if (name === 'style' && (UNSAFE_STYLE.test(value) || /[<>]/.test(value))) return `style ${value}`;
        if (name === 'href') {
          if (node.tagName !== 'A') return `href on ${node.tagName}`;
          if (!LINK.test(value) && !(DOWNLOAD.test(value) && node.hasAttribute('download'))) return `link target ${value.slice(0, 60)}`;
        } else if (name === 'src') {
          if (node.tagName !== 'IMG' || !IMAGE.test(value)) return `source ${value.slice(0, 60)}`;
        } else if (/^(srcset|srcdoc|action|formaction|background|xlink:href|data|poster|ping)$/.test(name)) {
          return `attribute ${name}`;
        }
      }
      if (node.tagName === 'IMG' && !node.hasAttribute('src')) return 'picture without a source';
    }
    const walker = document.createTreeWalker(template.content, NodeFilter.SHOW_COMMENT | NodeFilter.SHOW_PROCESSING_INSTRUCTION);
    if (walker.nextNode()) return 'comment';
    return null;
  };
  for (const input of inputs) {
    let output: string;
    try {
      output = sanitize(input);
    } catch (error) {
      findings.push({ input, output: '', problem: `threw ${String(error)}` });
      continue;
    }
    const problem = problemOf(output);
    if (problem) {
      findings.push({ input, output, problem });
      continue;
    }
    const plain = sanitizeWithoutShortcuts(input);
    if (plain !== output) {
      findings.push({ input, output, problem: `a shortcut changed the output; without them it is ${plain}` });
      continue;
    }
    const again = sanitize(output);
    if (again !== output) findings.push({ input, output, problem: `not stable: second pass gives ${again}` });
  }
  return findings;
}
