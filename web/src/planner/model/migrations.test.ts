import { describe, expect, test } from 'vitest';
import type { Page } from './document';
import { ensureProjectNotes, ensureProjectTabs, ensureRef, NOTE_SEPARATOR as SEP } from './migrations';

const page = (extra: Record<string, unknown>): Page => ({ id: 'p', name: 'P', color: '#3976b8', notes: [], rules: 'none', ...extra }) as Page;
const note = (html: unknown, y?: unknown, x?: unknown) => ({ id: String(html), html, y, x });

describe('ensureProjectNotes folds legacy notes into the page notes', () => {
  test.each<[string, Record<string, unknown>, string]>([
    ['no html, no notes', {}, ''],
    ['html that is not a string', { html: 7 }, ''],
    ['notes top to bottom, then left to right; missing places count as 0', {
      notes: [note('<p>c</p>', 10, 5), note('<p>a</p>'), note('<p>b</p>', '10', -1)],
    }, `<p>a</p>${SEP}<p>b</p>${SEP}<p>c</p>`],
    ['empty and missing note HTML is skipped', { notes: [note(''), note(undefined, 1), note('<p>x</p>', 2)] }, '<p>x</p>'],
    ['appended after the notes there are', { html: '<p>old</p>', notes: [note('<p>new</p>')] }, `<p>old</p>${SEP}<p>new</p>`],
  ])('%s', (_name, extra, html) => {
    const p = page(extra);
    ensureProjectNotes(p);
    expect([p.html, p.notes]).toEqual([html, []]);
    ensureProjectNotes(p);
    expect(p.html).toBe(html);
  });
});

describe('ensureProjectTabs gives every project sub-pages', () => {
  const map = { cells: {}, edges: {}, symbols: {} };
  test.each<[string, Record<string, unknown>, unknown[], number]>([
    ['no sub-pages: one "Notes" takes the page notes, lines, colour and map',
      { html: '<p>h</p>', notes: [note('<p>n</p>')], rules: 'grid', pageColor: '#eeeeee', map },
      [{ name: 'Notes', html: `<p>h</p>${SEP}<p>n</p>`, rules: 'grid', pageColor: '#eeeeee', map }], 0],
    ['an empty array with text', { subpages: [], html: '<p>text</p>' },
      [{ name: 'Notes', html: '<p>text</p>', rules: 'none', pageColor: '', map: null }], 0],
    ['only invalid entries', { subpages: [null, { id: 1, name: 'x' }, { id: 'a' }], rules: 'dots' },
      [{ name: 'Notes', html: '', rules: 'none', pageColor: '', map: null }], 0],
    ['valid ones kept, the page notes and map go to the first, lines repaired',
      { subpages: [{ id: 'a', name: 'A', html: '<p>a</p>', rules: 'dots' }, 'x', { id: 'b', name: 'B', rules: 'ruled' }], html: '<p>h</p>', map, activeSubpage: 'b' },
      [{ id: 'a', name: 'A', html: `<p>a</p>${SEP}<p>h</p>`, rules: 'none', map }, { id: 'b', name: 'B', html: '', rules: 'ruled' }], 1],
    ['a first sub-page keeps its own map; a lost selection falls back to the first',
      { subpages: [{ id: 'a', name: 'A', html: '', rules: 'none', map: { cells: 1 } }], map, activeSubpage: 'gone' },
      [{ id: 'a', name: 'A', html: '', rules: 'none', map: { cells: 1 } }], 0],
  ])('%s', (_name, extra, subpages, active) => {
    const p = page(extra);
    ensureProjectTabs(p);
    expect(p.subpages).toEqual(subpages.map((s) => expect.objectContaining(s)));
    expect(p.activeSubpage).toBe(p.subpages![active]!.id);
    expect(['html', 'map', 'pageColor'].filter((k) => k in p)).toEqual([]);
    expect(p.rules).toBe('none');
    const once = JSON.stringify(p);
    ensureProjectTabs(p);
    expect(JSON.stringify(p)).toBe(once);
  });
});

describe('ensureRef gives the Reference page its tabs', () => {
  test.each<[string, Record<string, unknown>, unknown[], number]>([
    ['none: "General" takes the legacy notes and the page look',
      { id: 'reference', notes: [note('<p>2</p>', 2), note('<p>1</p>', 1)], rules: 'ruled', pageColor: '#ffffff' },
      [{ name: 'General', html: `<p>1</p>${SEP}<p>2</p>`, rules: 'ruled', pageColor: '#ffffff', map: null }], 0],
    ['tabs kept and repaired; legacy notes join the first',
      { id: 'reference', notes: [note('<p>late</p>')], activeRef: 't2', refTabs: [{ id: 't1', name: 'One', html: 5, rules: 'x' }, { id: 't2', name: 'Two', html: '<p>2</p>' }] },
      [{ id: 't1', name: 'One', html: '<p>late</p>', rules: 'none' }, { id: 't2', name: 'Two', html: '<p>2</p>', rules: 'none' }], 1],
    ['a lost selection falls back to the first', { id: 'reference', activeRef: 'gone', refTabs: [{ id: 't1', name: 'One', html: '' }] },
      [{ id: 't1', name: 'One', html: '', rules: 'none' }], 0],
  ])('%s', (_name, extra, tabs, active) => {
    const p = page(extra);
    ensureRef(p);
    expect(p.refTabs).toEqual(tabs.map((t) => expect.objectContaining(t)));
    expect(p.activeRef).toBe(p.refTabs![active]!.id);
    expect(p.notes).toEqual([]);
    const once = JSON.stringify(p);
    ensureRef(p);
    expect(JSON.stringify(p)).toBe(once);
  });
});
