import { describe, expect, test } from 'vitest';
import { defaults, type Page, type SubpageRecord, type Task, type Workspace } from './document';
import {
  applyProjectValues, notebookOf, notesPageFor, projectTab, referenceTab, releaseProjectTasks, removeNotebookTab,
  removeProject,
} from './pages';
import { createTask } from './rules';

const TODAY = '2026-03-04';

function doc(): Workspace {
  const S = defaults(TODAY);
  S.pages.push({ id: 'p', name: 'Site', color: '#43825a', notes: [], rules: 'none' });
  return S;
}
const tab = (id: string): SubpageRecord => ({ id, name: id, html: '', rules: 'none', pageColor: '' });
const pageOf = (S: Workspace, id: string) => S.pages.find((p) => p.id === id)!;

describe('a project leaving the document gives its tasks to the home page', () => {
  // [task, what it keeps or gets]
  test.each<[string, Partial<Task>, Partial<Task>]>([
    ['an open planned repeat lands in the Inbox without date or repeat',
      { place: 'planned', date: '2026-03-05', repeat: 'weekly', category: 'major' },
      { page: 'home', place: 'inbox', date: '', repeat: '', category: 'major' }],
    ['a done one keeps its place and date', { place: 'planned', date: '2026-03-02', repeat: 'daily', done: true },
      { page: 'home', place: 'planned', date: '2026-03-02', repeat: 'daily' }],
    ['an archived one keeps its place', { place: 'project', archived: true }, { page: 'home', place: 'project' }],
    ['an open project task', { place: 'project', tags: ['A'] }, { page: 'home', place: 'inbox', tags: ['A'] }],
    ['an open waiting item', { place: 'waiting', person: 'Alex' }, { page: 'home', place: 'inbox' }],
  ])('%s', (_name, props, expected) => {
    const S = doc();
    const t = createTask('t', { page: 'p', ...props }, TODAY);
    const other = createTask('other', { page: 'future', place: 'project' }, TODAY);
    S.tasks.push(t, other);
    removeProject(S, 'p');
    expect(S.pages.some((p) => p.id === 'p')).toBe(false);
    expect(S.tasks[0]).toMatchObject(expected);
    expect(S.tasks[1]).toEqual(other);
  });

  test('the fixed pages are never removed', () => {
    const S = doc();
    S.tasks.push(createTask('idea', { page: 'future', place: 'project' }, TODAY));
    for (const id of ['home', 'future', 'reference']) removeProject(S, id);
    expect(S.pages.map((p) => p.id)).toEqual(['home', 'future', 'reference', 'p']);
    expect(S.tasks[0]!.page).toBe('future');
    expect(releaseProjectTasks(S, 'nothing')).toEqual([]);
  });
});

describe('removing a sub-page or reference tab', () => {
  test.each<[string, string[], string, string, boolean, string[], string]>([
    ['the selected one: the first remaining is selected', ['a', 'b', 'c'], 'b', 'b', true, ['a', 'c'], 'a'],
    ['the selected first one', ['a', 'b'], 'a', 'a', true, ['b'], 'b'],
    ['another one: the selection stays', ['a', 'b', 'c'], 'c', 'a', true, ['b', 'c'], 'c'],
    ['the last one is kept', ['a'], 'a', 'a', false, ['a'], 'a'],
    ['an unknown one', ['a', 'b'], 'a', 'x', false, ['a', 'b'], 'a'],
  ])('%s', (_name, ids, active, removed, ok, left, selected) => {
    const project: Page = { id: 'p', name: 'P', color: '', notes: [], rules: 'none', subpages: ids.map(tab), activeSubpage: active };
    const reference: Page = { id: 'reference', name: 'Reference', color: '', notes: [], rules: 'none', refTabs: ids.map(tab), activeRef: active };
    expect([removeNotebookTab(project, removed), removeNotebookTab(reference, removed)]).toEqual([ok, ok]);
    expect([project.subpages!.map((t) => t.id), project.activeSubpage]).toEqual([left, selected]);
    expect([reference.refTabs!.map((t) => t.id), reference.activeRef]).toEqual([left, selected]);
  });
});

describe('project options land on the page and on the notes record the page shows', () => {
  const values = { name: 'Renamed', color: '#b94c78', rules: 'grid' as const, pageColor: '#fff4d6' };

  test('a new project: its look becomes its first sub-page "Notes"', () => {
    const S = doc();
    const p = applyProjectValues(S, undefined, values);
    expect(S.pages.at(-1)).toBe(p);
    expect(p).toMatchObject({ name: 'Renamed', color: '#b94c78', rules: 'none', notes: [] });
    expect(p.subpages).toEqual([expect.objectContaining({ name: 'Notes', html: '', rules: 'grid', pageColor: '#fff4d6' })]);
    expect(p).not.toHaveProperty('pageColor');
  });

  test.each<[string, (S: Workspace) => Page, (p: Page) => object, string]>([
    ['a project: its selected sub-page', (S) => Object.assign(pageOf(S, 'p'), { subpages: [tab('a'), tab('b')], activeSubpage: 'b' }),
      (p) => p.subpages![1]!, 'Renamed'],
    ['the Reference page: its selected tab, and it keeps its name', (S) => Object.assign(pageOf(S, 'reference'), { refTabs: [tab('a'), tab('b')], activeRef: 'a' }),
      (p) => p.refTabs![0]!, 'Reference'],
    ['the home page: the page itself', (S) => pageOf(S, 'home'), (p) => p, 'Planner'],
    ['the Deferred Projects page: the page itself', (S) => pageOf(S, 'future'), (p) => p, 'Deferred Projects'],
  ])('%s', (_name, pick, target, name) => {
    const S = doc();
    const p = pick(S);
    expect(notebookOf(p)).toBe(target(p));
    applyProjectValues(S, p, values);
    expect(target(p)).toMatchObject({ rules: 'grid', pageColor: '#fff4d6' });
    expect([p.name, p.color]).toEqual([name, '#b94c78']);
    expect(S.pages).toHaveLength(4);
  });
});

describe('selected sub-page and reference tab', () => {
  test.each<[string | undefined, string]>([['b', 'b'], ['gone', 'a'], [undefined, 'a']])('selection %s shows %s', (active, shown) => {
    const project: Page = { id: 'p', name: 'P', color: '', notes: [], rules: 'none', subpages: [tab('a'), tab('b')], activeSubpage: active };
    const reference: Page = { id: 'reference', name: 'R', color: '', notes: [], rules: 'none', refTabs: [tab('a'), tab('b')], activeRef: active };
    expect([projectTab(project).id, referenceTab(reference).id]).toEqual([shown, shown]);
  });
});

describe('notes written on the home page', () => {
  test('go to "Planner Notes", made once in the home page look', () => {
    const S = doc();
    const home = pageOf(S, 'home');
    Object.assign(home, { color: '#123456', rules: 'ruled', pageColor: '#fffdfa' });
    const notes = notesPageFor(S, home);
    expect(notes).toMatchObject({ id: 'planner-notes', name: 'Planner Notes', color: '#123456', rules: 'ruled', pageColor: '#fffdfa', notes: [] });
    expect(notesPageFor(S, home)).toBe(notes);
    expect(S.pages.filter((p) => p.id === 'planner-notes')).toHaveLength(1);
    expect(notesPageFor(S, pageOf(S, 'p'))).toBe(pageOf(S, 'p'));
  });
});
