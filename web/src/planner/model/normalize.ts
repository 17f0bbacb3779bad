// The repair and migration pass every loaded or restored document goes through before use.
// It never throws on any JSON value: it answers the repaired document, or null when the value
// cannot be used. The input is expected to be freshly parsed JSON: the top level, pages and
// tasks are copied, deeper records (sub-pages, reference tabs) are repaired in place.
import { id } from './dates';
import {
  BRANDS, DEFAULT_BRAND, THEME_KEYS, defaults, fixedPage, isProjectPage,
  PLANNER_NOTES_ID,
  type NoteRecord, type Page, type Settings, type StickyRecord, type Task, type Workspace,
} from './document';
import { appendHtml, ensureProjectNotes, ensureProjectTabs, ensureRef } from './migrations';

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);

const ENTITIES: Readonly<Record<string, string>> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ENTITIES[c]!);
}

function coordinate(v: unknown): number {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function normalize(doc: unknown): Workspace | null {
  // 1. Reject what cannot be a workspace.
  if (!isObject(doc) || doc.version !== 1 || !Array.isArray(doc.tasks) || !Array.isArray(doc.pages)) return null;
  if (!doc.pages.some((p) => isObject(p) && p.id === 'home')) return null;

  // 2. Top level: defaults overlaid with everything stored, unknown fields included. Spread (not
  // Object.assign) so that a stored "__proto__" member stays a plain member.
  const base = defaults();
  const storedSettings = isObject(doc.settings) ? doc.settings : {};
  const settings: Settings = {
    ...base.settings,
    ...storedSettings,
    tagNames: { ...base.settings.tagNames, ...(isObject(storedSettings.tagNames) ? storedSettings.tagNames : {}) },
  } as Settings;
  const S = { ...base, ...doc, settings } as Workspace;
  if (!Array.isArray(S.reports)) S.reports = [];
  if (!Array.isArray(S.sequences)) S.sequences = [];

  // 3. Sub-page layout; "indented" lives only in the sidebar.
  if (settings.subpageLayout !== 'indented') settings.subpageLayout = 'horizontal';
  else settings.layout = 'vertical';

  // 4.-6. Brand, theme and the theme remembered per brand.
  if (typeof settings.branding !== 'string' || !Object.hasOwn(BRANDS, settings.branding)) settings.branding = DEFAULT_BRAND;
  const brandTheme = BRANDS[settings.branding]!.theme;
  if (!THEME_KEYS.includes(settings.theme)) settings.theme = brandTheme;
  settings.brandThemes = {
    ...base.settings.brandThemes,
    ...(isObject(settings.brandThemes) ? settings.brandThemes as Record<string, string> : {}),
  };
  settings.brandThemes[settings.branding] = settings.theme;
  for (const [key, brand] of Object.entries(BRANDS)) {
    if (!THEME_KEYS.includes(settings.brandThemes[key] as string)) settings.brandThemes[key] = brand.theme;
  }

  // 7. Pages. A legacy note that is not an object makes the document unusable.
  const pages: Page[] = [];
  for (const p of doc.pages) {
    if (!isObject(p) || typeof p.id !== 'string' || typeof p.name !== 'string') continue;
    const notes = Array.isArray(p.notes) ? [...p.notes] : [];
    for (let i = 0; i < notes.length; i++) if (!isObject(notes[i])) return null;
    pages.push({ ...p, notes, rules: p.rules ? p.rules : 'none' } as Page);
  }
  // The home page was seen in step 1 but may have been dropped for a missing name.
  if (!pages.some((p) => p.id === 'home')) pages.unshift(fixedPage('home'));
  for (const fixed of ['future', 'reference'] as const) {
    if (!pages.some((p) => p.id === fixed)) pages.push(fixedPage(fixed));
  }
  S.pages = pages;

  // 8. Tasks.
  S.tasks = (doc.tasks as unknown[])
    .filter((t): t is Json => isObject(t) && typeof t.id === 'string' && typeof t.text === 'string')
    .map((t) => ({ ...t, tags: Array.isArray(t.tags) ? t.tags : [], deps: Array.isArray(t.deps) ? t.deps : [] }) as Task);

  // 9. Floating sticky notes.
  S.stickies = Array.isArray(doc.stickies)
    ? (doc.stickies as unknown[]).filter((n): n is StickyRecord => isObject(n) && typeof n.id === 'string')
    : [];

  // 10. Sticky notes that older versions kept inside pages float over every page now.
  const stickyIds = new Set(S.stickies.map((n) => n.id));
  for (const p of pages) {
    p.notes = p.notes.filter((n) => {
      if (n.type !== 'sticky') return true;
      const sticky = { ...n, id: typeof n.id === 'string' ? n.id : id(), type: 'sticky', x: coordinate(n.x), y: coordinate(n.y) } as StickyRecord;
      if (!stickyIds.has(sticky.id)) {
        S.stickies.push(sticky);
        stickyIds.add(sticky.id);
      }
      return false;
    });
  }

  // 11. Notes written on the home page belong to the "Planner Notes" project.
  const home = pages.find((p) => p.id === 'home')!;
  if (home.notes.length > 0) {
    let plannerNotes = pages.find((p) => p.id === PLANNER_NOTES_ID);
    if (!plannerNotes) {
      plannerNotes = { id: PLANNER_NOTES_ID, name: 'Planner Notes', color: home.color, notes: [], rules: home.rules };
      if (home.pageColor !== undefined) plannerNotes.pageColor = home.pageColor;
      pages.push(plannerNotes);
    }
    plannerNotes.notes.push(...(home.notes as NoteRecord[]));
    home.notes = [];
  }

  // 12. Fixed names, and the Reference page's tabs.
  const reference = pages.find((p) => p.id === 'reference')!;
  const future = pages.find((p) => p.id === 'future')!;
  reference.name = 'Reference';
  future.name = 'Deferred Projects';
  ensureRef(reference);

  // 13. Open reference tasks of older versions become text on the first reference tab.
  const firstTab = reference.refTabs![0]!;
  for (const t of S.tasks) {
    if (t.page !== 'reference' || t.place !== 'project' || t.archived) continue;
    firstTab.html = appendHtml(firstTab.html, `<p>${escapeHtml(t.text)}</p>`);
    t.archived = true;
    t.refMigrated = true;
  }

  // 14. Page migrations.
  for (const p of pages) {
    if (isProjectPage(p)) ensureProjectTabs(p);
    else if (p.id === 'future') ensureProjectNotes(p);
  }

  // 15. Task repairs.
  for (const t of S.tasks) {
    if (t.system === 'future-review' && t.text === 'Review Future Projects') t.text = 'Review Deferred Projects';
    if (typeof t.person !== 'string') t.person = '';
    if (!t.follow) t.followMode = '';
    else if (t.followMode !== 'week' && t.followMode !== 'month' && t.followMode !== 'date') t.followMode = 'date';
  }
  return S;
}
