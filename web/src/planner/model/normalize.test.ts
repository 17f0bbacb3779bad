import { describe, expect, test } from 'vitest';
import { defaults, type Page, type Workspace } from './document';
import { normalize } from './normalize';

/** A minimal stored document; `extra` is laid over it. */
function stored(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    version: 1,
    settings: {},
    pages: [{ id: 'home', name: 'Planner', color: '#2055a5', notes: [] }],
    tasks: [],
    ...extra,
  };
}

function load(extra: Record<string, unknown> = {}): Workspace {
  const S = normalize(JSON.parse(JSON.stringify(stored(extra))));
  expect(S).not.toBeNull();
  return S!;
}

const page = (S: Workspace, id: string) => S.pages.find((p) => p.id === id) as Page;

describe('unusable documents', () => {
  test.each<[string, unknown]>([
    ['nothing', undefined],
    ['null', null],
    ['a number', 1],
    ['a string', '{"version":1}'],
    ['an array', [stored()]],
    ['version 2', stored({ version: 2 })],
    ['version "1"', stored({ version: '1' })],
    ['tasks missing', { ...stored(), tasks: undefined }],
    ['tasks an object', stored({ tasks: {} })],
    ['pages not an array', stored({ pages: { home: { id: 'home', name: 'x' } } })],
    ['no home page', stored({ pages: [{ id: 'future', name: 'Deferred Projects' }] })],
    ['a null legacy note', stored({ pages: [{ id: 'home', name: 'P', notes: [null] }] })],
    ['a missing legacy note', stored({ pages: [{ id: 'p1', name: 'P', notes: [1] }, { id: 'home', name: 'H' }] })],
  ])('%s gives null', (_name, doc) => {
    expect(normalize(doc)).toBeNull();
  });

  // Every field of a small document, swapped in turn for every kind of JSON value: normalisation
  // answers a document or null and never throws.
  test('never throws on odd values anywhere', () => {
    const odd = [null, 0, -1, '', 'x', true, [], {}, [null], [{}], { id: 1 }];
    const sample = stored({
      settings: { theme: 'honey', brandThemes: { korvel: 'honey' }, tagNames: { A: 'a' } },
      pages: [
        { id: 'home', name: 'H', notes: [{ id: 'n', type: 'sticky', x: 1, y: 2 }] },
        { id: 'p', name: 'P', notes: [{ id: 'm', y: 1, html: '<p>a</p>' }], subpages: [{ id: 's', name: 'S' }], html: 'h', map: {} },
        { id: 'reference', name: 'R', refTabs: [{ id: 'r', name: 'G', html: 'x' }] },
      ],
      tasks: [{ id: 't', text: 'T', page: 'reference', place: 'project', tags: ['A'], follow: '2026-01-01', followMode: 'x' }],
      stickies: [{ id: 's1', x: 3 }],
      reports: [], sequences: [],
    });
    const paths: (string | number)[][] = [];
    const walk = (v: unknown, path: (string | number)[]) => {
      if (path.length) paths.push(path);
      if (v && typeof v === 'object') for (const [k, c] of Object.entries(v)) walk(c, [...path, Array.isArray(v) ? Number(k) : k]);
    };
    walk(sample, []);
    let usable = 0;
    for (const path of paths) {
      for (const value of odd) {
        const doc = structuredClone(sample);
        let at: any = doc;
        for (const k of path.slice(0, -1)) at = at[k];
        at[path[path.length - 1]!] = structuredClone(value);
        let result: Workspace | null = null;
        expect(() => { result = normalize(doc); }, JSON.stringify(path)).not.toThrow();
        if (result) usable++;
      }
    }
    expect(usable).toBeGreaterThan(paths.length);
  });
});

describe('top level and settings', () => {
  test('a stored document overlays the defaults; unknown fields and keys survive', () => {
    const S = load({
      settings: { theme: 'copper', weekStart: '1', futureFlag: { on: true }, tagNames: { A: 'Home', 9: 'Nine' } },
      custom: [1, 2],
      reports: 'broken',
      sequences: null,
    });
    expect(S.custom).toEqual([1, 2]);
    expect(S.settings.futureFlag).toEqual({ on: true });
    expect(S.settings.weekStart).toBe('1');
    expect(S.settings.tagNames).toEqual({ A: 'Home', B: 'Group B', C: 'Group C', 1: 'Gold', 2: 'Silver', 3: 'Bronze', 9: 'Nine' });
    expect(S.settings.inboxOpen).toBe(true);
    expect(S.reports).toEqual([]);
    expect(S.sequences).toEqual([]);
    expect(S.stickies).toEqual([]);
    expect(JSON.parse(JSON.stringify(S)).custom).toEqual([1, 2]);
  });

  test('a stored __proto__ member stays a plain member', () => {
    const S = normalize(JSON.parse('{"version":1,"pages":[{"id":"home","name":"H"}],"tasks":[],"__proto__":{"polluted":1},"settings":{"__proto__":{"theme":"honey"}}}'))!;
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(S)).toBe(Object.prototype);
    expect(S.settings.theme).toBe('electric');
  });

  test.each([
    [{ subpageLayout: 'indented', layout: 'horizontal' }, 'indented', 'vertical'],
    [{ subpageLayout: 'nested', layout: 'vertical' }, 'horizontal', 'vertical'],
    [{ layout: 'horizontal' }, 'horizontal', 'horizontal'],
  ])('layout %j', (settings, subpageLayout, layout) => {
    const S = load({ settings });
    expect([S.settings.subpageLayout, S.settings.layout]).toEqual([subpageLayout, layout]);
  });

  test.each([
    ['an unknown theme falls back and the brand entry follows', { theme: 'neon', brandThemes: { korvel: 'neon' } },
      'korvel', 'electric', { korvel: 'electric', fennick: 'coffee' }],
    ['the brand entry always equals the theme', { theme: 'midnight', brandThemes: { korvel: 'copper', fennick: 'honey', other: 'x' } },
      'korvel', 'midnight', { korvel: 'midnight', fennick: 'honey', other: 'x' }],
    ['an unknown brand becomes korvel', { branding: 'acme', theme: 'honey', brandThemes: 'broken' },
      'korvel', 'honey', { korvel: 'honey', fennick: 'coffee' }],
  ])('%s', (_name, settings, branding, theme, brandThemes) => {
    const S = load({ settings });
    expect(S.settings.branding).toBe(branding);
    expect(S.settings.theme).toBe(theme);
    expect(S.settings.brandThemes).toEqual(brandThemes);
  });
});

describe('pages', () => {
  test('missing fixed pages are added, fixed names forced, invalid pages dropped', () => {
    const S = load({
      pages: [
        { id: 'home', name: 'Mine', color: '#000000' },
        { id: 'future', name: 'Future Projects', color: '#111111', notes: 'x', rules: '' },
        { id: 7, name: 'numeric id' },
        { id: 'nameless' },
        'junk',
      ],
    });
    expect(S.pages.map((p) => [p.id, p.name])).toEqual([['home', 'Mine'], ['future', 'Deferred Projects'], ['reference', 'Reference']]);
    expect(page(S, 'reference').color).toBe('#8654a9');
    expect(page(S, 'future')).toMatchObject({ notes: [], rules: 'none', html: '' });
  });

  test('a home page without a name is put back in place instead of failing later', () => {
    const S = load({ pages: [{ id: 'home' }, { id: 'p', name: 'Project' }] });
    expect(S.pages.map((p) => p.id)).toEqual(['home', 'p', 'future', 'reference']);
  });

  test('sticky notes stored in pages float over every page', () => {
    const S = load({
      pages: [
        { id: 'home', name: 'H' },
        { id: 'p', name: 'P', notes: [
          { id: 'a', type: 'sticky', x: -40, y: '12', html: 'A' },
          { id: 'b', type: 'sticky', x: 'left', y: 5 },
          { type: 'sticky', x: 1, y: 1 },
          { id: 'keep', type: 'text', y: 0, html: '<p>kept</p>' },
        ] },
      ],
      stickies: [{ id: 'b', type: 'sticky', x: 9, y: 9 }, { id: 3 }, null],
    });
    expect(S.stickies.map((n) => [n.id, n.x, n.y])).toEqual([['b', 9, 9], ['a', 0, 12], [S.stickies[2]!.id, 1, 1]]);
    expect(S.stickies[2]!.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(S.stickies.every((n) => n.type === 'sticky')).toBe(true);
    expect(page(S, 'p').notes).toEqual([]);
    expect(page(S, 'p').subpages![0]!.html).toBe('<p>kept</p>');
  });

  test('home notes move to a new Planner Notes page in the home colours', () => {
    const S = load({
      pages: [{ id: 'home', name: 'H', color: '#123456', rules: 'grid', pageColor: '#fffdfa', notes: [
        { id: 'n2', y: 20, x: 0, html: '<p>second</p>' },
        { id: 'n1', y: 10, x: 5, html: '<p>first</p>' },
        { id: 'n0', y: 10, html: '' },
      ] }],
    });
    const notes = page(S, 'planner-notes');
    expect(page(S, 'home').notes).toEqual([]);
    expect(notes).toMatchObject({ name: 'Planner Notes', color: '#123456', rules: 'none', notes: [] });
    expect(notes.subpages).toEqual([expect.objectContaining({
      name: 'Notes', html: '<p>first</p><p><br></p><p>second</p>', rules: 'grid', pageColor: '#fffdfa', map: null,
    })]);
    expect(notes.activeSubpage).toBe(notes.subpages![0]!.id);
    expect(S.pages.at(-1)).toBe(notes);
  });

  test('home notes join an existing Planner Notes page', () => {
    const S = load({
      pages: [
        { id: 'home', name: 'H', notes: [{ id: 'n', html: '<p>new</p>' }] },
        { id: 'planner-notes', name: 'Renamed', color: '#222222', subpages: [{ id: 's', name: 'Notes', html: '<p>old</p>' }] },
      ],
    });
    expect(S.pages.filter((p) => p.id === 'planner-notes')).toHaveLength(1);
    expect(page(S, 'planner-notes').subpages![0]!.html).toBe('<p>old</p><p><br></p><p>new</p>');
  });

  test('project pages get sub-pages; their own notes, lines and map move into the first', () => {
    const map = { cells: [], edges: [], symbols: [] };
    const S = load({
      pages: [
        { id: 'home', name: 'H' },
        { id: 'empty', name: 'Empty', subpages: [], html: '<p>text</p>', rules: 'ruled', pageColor: '#eeeeee', map },
        { id: 'mixed', name: 'Mixed', html: '<p>page</p>', map, activeSubpage: 'gone',
          subpages: [null, { id: 's1', name: 'One', html: '<p>one</p>', rules: 'dots' }, { id: 's2', name: 'Two', map: { cells: 1 } }, { id: 's3' }] },
      ],
    });
    const empty = page(S, 'empty');
    expect(empty.subpages).toEqual([{ id: expect.any(String), name: 'Notes', html: '<p>text</p>', rules: 'ruled', pageColor: '#eeeeee', map }]);
    expect(empty).not.toHaveProperty('html');
    expect(empty).not.toHaveProperty('map');
    expect(empty).not.toHaveProperty('pageColor');
    expect(empty.rules).toBe('none');
    const mixed = page(S, 'mixed');
    expect(mixed.subpages).toEqual([
      { id: 's1', name: 'One', html: '<p>one</p><p><br></p><p>page</p>', rules: 'none', map },
      { id: 's2', name: 'Two', map: { cells: 1 }, html: '', rules: 'none' },
    ]);
    expect(mixed.activeSubpage).toBe('s1');
  });

  test('open reference tasks become text on the first reference tab and are archived', () => {
    const S = load({
      pages: [{ id: 'home', name: 'H' }, { id: 'reference', name: 'Refs', notes: [{ id: 'n', html: '<p>legacy</p>' }] }],
      tasks: [
        { id: 'a', text: 'Fish & <chips>', page: 'reference', place: 'project' },
        { id: 'b', text: 'Done already', page: 'reference', place: 'project', archived: true },
        { id: 'c', text: 'Inbox item', page: 'reference', place: 'inbox' },
      ],
    });
    const ref = page(S, 'reference');
    expect(ref.name).toBe('Reference');
    expect(ref.refTabs).toHaveLength(1);
    expect(ref.refTabs![0]).toMatchObject({ name: 'General', html: '<p>legacy</p><p><br></p><p>Fish &amp; &lt;chips&gt;</p>' });
    expect(ref.activeRef).toBe(ref.refTabs![0]!.id);
    expect(S.tasks.map((t) => [t.id, !!t.archived, !!t.refMigrated])).toEqual([['a', true, true], ['b', true, false], ['c', false, false]]);
  });

  test('legacy Reference notes beside existing tabs are kept on the first tab', () => {
    const S = load({
      pages: [{ id: 'home', name: 'H' }, { id: 'reference', name: 'R', activeRef: 't2', notes: [{ id: 'n', html: '<p>late</p>' }],
        refTabs: [{ id: 't1', name: 'One', html: '' }, { id: 't2', name: 'Two', html: 3 }] }],
    });
    const ref = page(S, 'reference');
    expect(ref.refTabs!.map((t) => [t.id, t.html, t.rules])).toEqual([['t1', '<p>late</p>', 'none'], ['t2', '', 'none']]);
    expect(ref.activeRef).toBe('t2');
    expect(ref.notes).toEqual([]);
  });

  test('normalising a normalised document changes nothing', () => {
    const once = load({
      settings: { subpageLayout: 'indented', theme: 'none' },
      pages: [{ id: 'home', name: 'H', notes: [{ id: 'n', html: 'x' }] }, { id: 'p', name: 'P', html: 'y' }],
      tasks: [{ id: 't', text: 'T', page: 'reference', place: 'project', follow: '2026-01-01', followMode: 'weekly' }],
    });
    const text = JSON.stringify(once);
    expect(JSON.stringify(normalize(JSON.parse(text)))).toBe(text);
  });
});

describe('tasks', () => {
  test('invalid tasks are dropped and list fields repaired', () => {
    const S = load({
      tasks: [
        { id: 'a', text: 'Keep', tags: null, deps: 'x' },
        { id: 'b' },
        { id: 2, text: 'numeric id' },
        null,
        { id: 'c', text: '', tags: ['1', 'A'], deps: ['a'], person: 7 },
      ],
    });
    expect(S.tasks.map((t) => [t.id, t.tags, t.deps, t.person])).toEqual([['a', [], [], ''], ['c', ['1', 'A'], ['a'], '']]);
  });

  test.each([
    [{ follow: '2026-03-01', followMode: 'weekly' }, 'date'],
    [{ follow: '2026-03-01', followMode: 'month' }, 'month'],
    [{ follow: '2026-03-01' }, 'date'],
    [{ follow: '', followMode: 'week' }, ''],
    [{ followMode: 'date' }, ''],
  ])('follow-up %j gets mode %j', (fields, mode) => {
    expect(load({ tasks: [{ id: 't', text: 'T', ...fields }] }).tasks[0]!.followMode).toBe(mode);
  });

  test('the old review task is renamed, other texts stay', () => {
    const S = load({ tasks: [
      { id: 'a', text: 'Review Future Projects', system: 'future-review' },
      { id: 'b', text: 'Review Future Projects' },
    ] });
    expect(S.tasks.map((t) => t.text)).toEqual(['Review Deferred Projects', 'Review Future Projects']);
  });
});

describe('defaults', () => {
  test('a new workspace on a fixed day', () => {
    const S = defaults('2026-03-07');
    expect(S.pages.map((p) => [p.id, p.name, p.color, p.rules, p.notes])).toEqual([
      ['home', 'Planner', '#2055a5', 'none', []],
      ['future', 'Deferred Projects', '#b5754b', 'none', []],
      ['reference', 'Reference', '#8654a9', 'none', []],
    ]);
    expect(S.settings.nextFuture).toBe('2026-06-07');
    expect(S.settings.nextReview).toBe('2026-03-13');
    expect(Object.keys(S.settings)).toHaveLength(17);
    expect(S).not.toHaveProperty('tandemReceipts');
  });

  test('a stored new workspace loads with only the Reference tab added', () => {
    const fresh = defaults();
    const S = normalize(JSON.parse(JSON.stringify(fresh)))!;
    const { refTabs, activeRef, ...reference } = page(S, 'reference');
    expect(refTabs).toHaveLength(1);
    expect(activeRef).toBe(refTabs![0]!.id);
    expect({ ...S, pages: S.pages.map((p) => (p.id === 'reference' ? reference : p)) }).toEqual({
      ...fresh, pages: fresh.pages.map((p) => (p.id === 'future' ? { ...p, html: '' } : p)),
    });
  });
});
