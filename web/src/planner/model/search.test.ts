import { describe, expect, test } from 'vitest';
import { defaults, type Page, type TagKey, type Task, type Workspace } from './document';
import { createTask } from './rules';
import { search, TASK_RESULT_CAP } from './search';

const TODAY = '2026-03-04';
// Enough of a plain-text reading for these fixtures: tags go, text stays, in lower case.
const plain = (html: string) => html.replace(/<[^>]*>/g, '').toLowerCase();

function doc(tasks: Partial<Task>[], pages: Page[] = []): Workspace {
  const S = defaults(TODAY);
  S.tasks = tasks.map((props, i) => ({ ...createTask(`Task ${i}`, props, TODAY), id: `t${i}` }));
  S.pages.push(...pages);
  return S;
}

const site: Page = {
  id: 'site', name: 'Website', color: '#43825a', notes: [], rules: 'none', activeSubpage: 's1',
  subpages: [
    { id: 's1', name: 'Launch', html: '<p>Call the <b>printer</b></p>', rules: 'none', pageColor: '' },
    { id: 's2', name: 'Budget', html: '', rules: 'none', pageColor: '' },
  ],
};

describe('search', () => {
  // [case, tasks, query, tags, expected task ids]
  test.each<[string, Partial<Task>[], string, TagKey[], string[]]>([
    ['the person matches in any letter case', [{ place: 'waiting', person: 'Alex', text: 'Report' }, { text: 'alexander' }], '  ALEX ', [], ['t0', 't1']],
    ['text and person meet at a space', [{ text: 'Call', person: 'Bo' }], 'call bo', [], ['t0']],
    ['every chosen tag is needed', [{ tags: ['A'] }, { tags: ['A', '1'] }, { tags: ['1'] }], '', ['A', '1'], ['t1']],
    ['a tag with an empty query lists all tasks carrying it', [{ tags: ['A'] }, {}, { tags: ['A'], done: true }], '', ['A'], ['t0', 't2']],
    ['a query never runs from one task into the next', [{ text: 'Call' }, { text: 'Bo' }, { text: 'call \nbo' }], 'call \nbo', [], ['t2']],
    ['matches come in document order with their tags', [{ text: 'b x', tags: ['A'] }, { text: 'x' }, { text: 'ax', tags: ['A'] }], 'x', ['A'], ['t0', 't2']],
    ['tasks turned into Reference text are left out', [{ refMigrated: true, archived: true }, { archived: true }], '', [], ['t1']],
  ])('%s', (_name, tasks, query, tags, expected) => {
    expect(search(doc(tasks), query, tags, plain).tasks.map((t) => t.id)).toEqual(expected);
  });

  test('a task edited between searches is matched by what it says now', () => {
    const S = doc([{ text: 'Buy paint' }, { place: 'waiting', person: 'Sam', text: 'Quote' }]);
    expect(search(S, 'paint', [], plain).tasks.map((t) => t.id)).toEqual(['t0']);
    S.tasks[0]!.text = 'Buy tiles';
    S.tasks[1]!.person = 'Paintco';
    expect(search(S, 'paint', [], plain).tasks.map((t) => t.id)).toEqual(['t1']);
  });

  test('250 matching tasks give the first 200, then the matching pages', () => {
    const tasks = Array.from({ length: 250 }, (): Partial<Task> => ({ text: 'website copy' }));
    const results = search(doc(tasks, [structuredClone(site)]), 'website', [], plain);
    expect(results.tasks).toHaveLength(TASK_RESULT_CAP);
    expect(results.tasks.at(-1)!.id).toBe('t199');
    expect(results.pages.map((r) => r.kind)).toEqual(['page']);
  });

  test('pages: reference tabs, sub-pages and notes by their plain text; none with a tag chosen', () => {
    const S = doc([{ text: 'printer ink', tags: ['A'] }], [structuredClone(site)]);
    const reference = S.pages.find((p) => p.id === 'reference')!;
    reference.refTabs = [{ id: 'r1', name: 'Printers', html: '', rules: 'none', pageColor: '' }];
    const home = S.pages.find((p) => p.id === 'home')!;
    home.notes = [{ id: 'n1', html: '<p>new printer</p>' }, { id: 'n2', html: '<p>other</p>' }];
    home.html = '<p>printer toner</p>';
    const found = search(S, 'printer', [], plain).pages.map((r) =>
      r.kind === 'page' ? `${r.page.id}:${r.notes}` : `${r.kind}:${r.tab.id}`);
    expect(found).toEqual(['home:2', 'reference:r1', 'subpage:s1']);
    // The markup itself never matches: "b" is only a tag name.
    expect(search(S, '<b>', [], plain).pages).toEqual([]);
    expect(search(S, 'printer', ['A'], plain).pages).toEqual([]);
  });

  test('a page whose shown name matches is listed without a note count', () => {
    const found = search(doc([], [structuredClone(site)]), 'webs', [], plain).pages;
    // A query across a sub-page's name and its text matches there too.
    expect(search(doc([], [structuredClone(site)]), 'launch call', [], plain).pages.map((r) => r.kind)).toEqual(['subpage']);
    expect(found.map((r) => [r.kind, r.page.id, r.kind === 'page' ? r.notes : -1])).toEqual([['page', 'site', 0]]);
  });
});
