// Page migrations: bring any older page layout to the current one. They run when a document is
// normalised and again whenever a page is drawn or looked up, so each is idempotent and repairs
// in place instead of failing.
import { id } from './dates';
import type { NoteRecord, Page, Rules, SubpageRecord } from './document';

/** Between two pieces of note HTML that are joined into one. */
export const NOTE_SEPARATOR = '<p><br></p>';

const RULES: ReadonlySet<unknown> = new Set(['none', 'ruled', 'grid']);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const isNamedRecord = (v: unknown): v is SubpageRecord =>
  isObject(v) && typeof v.id === 'string' && typeof v.name === 'string';

const validRules = (v: unknown): Rules => (RULES.has(v) ? (v as Rules) : 'none');

const position = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

/** `addition` appended to `html`, with the separator between when both hold something. */
export function appendHtml(html: string, addition: string): string {
  if (!addition) return html;
  return html ? html + NOTE_SEPARATOR + addition : addition;
}

/** The non-empty HTML of legacy notes in reading order (top to bottom, then left to right). */
function legacyNotesHtml(notes: readonly NoteRecord[]): string {
  return [...notes]
    .sort((a, b) => position(a?.y) - position(b?.y) || position(a?.x) - position(b?.x))
    .map((n) => n?.html)
    .filter((html): html is string => typeof html === 'string' && html !== '')
    .join(NOTE_SEPARATOR);
}

/** Folds a page's legacy free-positioned notes into its `html`. */
export function ensureProjectNotes(p: Page): void {
  if (typeof p.html !== 'string') p.html = '';
  if (Array.isArray(p.notes) && p.notes.length > 0) {
    p.html = appendHtml(p.html, legacyNotesHtml(p.notes));
  }
  p.notes = [];
}

/** Gives a project page its sub-pages; the page's own notes, lines, colour and map move into them. */
export function ensureProjectTabs(p: Page): void {
  ensureProjectNotes(p);
  const html = p.html ?? '';
  const valid = Array.isArray(p.subpages) ? p.subpages.filter(isNamedRecord) : [];
  if (valid.length === 0) {
    p.subpages = [{
      id: id(),
      name: 'Notes',
      html,
      rules: validRules(p.rules),
      pageColor: typeof p.pageColor === 'string' ? p.pageColor : '',
      map: p.map ?? null,
    }];
  } else {
    p.subpages = valid;
    const first = valid[0]!;
    if (html) first.html = appendHtml(typeof first.html === 'string' ? first.html : '', html);
    if (p.map && !first.map) first.map = p.map;
  }
  for (const t of p.subpages) {
    if (typeof t.html !== 'string') t.html = '';
    t.rules = validRules(t.rules);
  }
  delete p.html;
  delete p.map;
  delete p.pageColor;
  p.rules = 'none';
  if (!p.subpages.some((t) => t.id === p.activeSubpage)) p.activeSubpage = p.subpages[0]!.id;
}

/** Gives the Reference page its tabs; the first one, "General", takes the legacy notes. */
export function ensureRef(p: Page): void {
  const notes = Array.isArray(p.notes) ? p.notes : [];
  const valid = Array.isArray(p.refTabs) ? p.refTabs.filter(isNamedRecord) : [];
  if (valid.length === 0) {
    p.refTabs = [{
      id: id(),
      name: 'General',
      html: legacyNotesHtml(notes),
      rules: validRules(p.rules),
      pageColor: typeof p.pageColor === 'string' ? p.pageColor : '',
      map: p.map ?? null,
    }];
  } else {
    p.refTabs = valid;
    // Legacy notes that arrive beside existing tabs are kept, not dropped.
    if (notes.length > 0) {
      const first = valid[0]!;
      first.html = appendHtml(typeof first.html === 'string' ? first.html : '', legacyNotesHtml(notes));
    }
  }
  for (const t of p.refTabs) {
    if (typeof t.html !== 'string') t.html = '';
    t.rules = validRules(t.rules);
  }
  p.notes = [];
  if (!p.refTabs.some((t) => t.id === p.activeRef)) p.activeRef = p.refTabs[0]!.id;
}
