import { describe, expect, test } from 'vitest';
import { menuTools, pageTools, type RibbonState, type Shown } from './ribbon';

const MENUS = ['home', 'insert', 'view', 'tools', 'other'] as const;

function labels(menu: typeof MENUS[number], shown: Shown, selection = false): string[][] {
  const state: RibbonState = { shown, selection, futureName: 'Deferred Projects', referenceName: 'Reference' };
  return [...menuTools(menu, state), pageTools(shown)].filter((g) => g.length).map((g) => g.map((t) => t.label || t.tooltip!));
}

describe('ribbon tools', () => {
  test('the Future Tasks view: only "Future task" under Home and Insert, no page tools anywhere', () => {
    expect(labels('home', 'scheduled', true)).toEqual([['Future task']]);
    expect(labels('insert', 'scheduled')).toEqual([['Future task']]);
    expect(labels('view', 'scheduled')).toEqual([['Horizontal tabs', 'Vertical tabs'], ['Theme']]);
    expect(labels('tools', 'scheduled')).toEqual([['Weekly Review', 'Reports', 'Completed', 'Tutorial'], ['Export backup', 'Restore backup', 'About', 'Exit']]);
    expect(labels('other', 'scheduled')).toEqual([['Future Tasks', 'Deferred Projects', 'Reference']]);
  });

  const EDIT = ['Cut', 'Copy', 'Paste', 'Undo'];
  const FORMAT = ['Bold', 'Italic', 'Underline', 'Highlight', 'Bulleted list', 'Numbered list'];
  test.each([
    ['home', [EDIT, FORMAT, ['To-do', 'Tags'], ['Project options']]],
    ['project', [EDIT, FORMAT, ['To-do', 'Tags'], ['Project options', 'Rename tab']]],
    ['future', [EDIT, FORMAT, ['Tags'], ['Project options']]],
    ['reference', [EDIT, FORMAT, ['Tags'], ['Project options', 'Rename tab']]],
  ] as const)('the Home menu on the %s page: "To-do" except on the fixed note pages', (shown, groups) => {
    expect(labels('home', shown)).toEqual(groups);
  });

  test.each([
    ['project', ['Project options', 'Rename tab', 'Map maker']],
    ['reference', ['Project options', 'Rename tab', 'Map maker']],
    ['future', ['Project options', 'Map maker']],
    ['home', ['Project options']],
    ['scheduled', []],
  ] as const)('notes on grid paper on the %s page bring the map maker', (shown, tools) => {
    expect(pageTools(shown, true).map((t) => t.label)).toEqual(tools);
  });

  test('"Tags" stands beside "To-do" with or without a selection', () => {
    expect(labels('home', 'home', true)[2]).toEqual(['To-do', 'Tags']);
    expect(labels('home', 'reference', true)[2]).toEqual(['Tags']);
  });

  test.each([
    ['home', ['Notes', 'Table', 'Picture', 'Attachment', 'Link']],
    ['project', ['Table', 'Picture', 'Attachment', 'Link']],
    ['reference', ['Table', 'Picture', 'Attachment', 'Link']],
  ] as const)('the Insert menu on the %s page: "Notes" on the home page only', (shown, inserts) => {
    expect(labels('insert', shown)[0]).toEqual(inserts);
  });

  test('the Other menu marks the view or page being shown, and only that one', () => {
    const current = (shown: Shown) => menuTools('other', { shown, selection: false, futureName: 'Deferred Projects', referenceName: 'Reference' })[0]!
      .map((t) => t.current);
    expect(current('scheduled')).toEqual([true, false, false]);
    expect(current('future')).toEqual([false, true, false]);
    expect(current('reference')).toEqual([false, false, true]);
    expect(current('project')).toEqual([false, false, false]);
  });

  test('the Other menu names the pages as they are called, and leaves out one that is missing', () => {
    const tools = menuTools('other', { shown: 'home', selection: false, futureName: 'Someday', referenceName: null })[0]!;
    expect(tools.map((t) => [t.label, t.glyph])).toEqual([['Future Tasks', '◷'], ['Someday', '◇']]);
  });
});
