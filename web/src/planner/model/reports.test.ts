import { describe, expect, test } from 'vitest';
import type { Report, Task, Workspace } from './document';
import { defaults } from './document';
import { long, short } from './dates';
import { reportCSV, reportData, reportFileName, reportTasks, reportText } from './reports';
import { createTask } from './rules';

function workspace(tasks: Partial<Task>[]): Workspace {
  const doc = defaults('2026-03-04');
  doc.pages.push(
    { id: 'web', name: 'Website', color: '#3976b8', notes: [], rules: 'none' },
    { id: 'apple', name: 'apple', color: '#3976b8', notes: [], rules: 'none' },
    { id: 'banana', name: 'Banana', color: '#3976b8', notes: [], rules: 'none' },
    { id: 'eclair', name: 'éclair', color: '#3976b8', notes: [], rules: 'none' },
    { id: 'parked', name: 'Parked', color: '#3976b8', notes: [], rules: 'none', dormant: true },
  );
  doc.tasks = tasks.map((p) => createTask(p.text ?? 'task', { done: true, ...p }, '2026-03-01'));
  return doc;
}

const texts = (list: Task[]) => list.map((t) => t.text);

describe('reportTasks', () => {
  test('groups by the shown page name in locale order, then by completion date', () => {
    const doc = workspace([
      { text: 'home late', page: 'home', completedAt: '2026-03-06' },
      { text: 'web late', page: 'web', completedAt: '2026-03-05' },
      { text: 'home early', page: 'home', completedAt: '2026-03-02' },
      { text: 'web early', page: 'web', completedAt: '2026-03-01' },
      { text: 'eclair', page: 'eclair', completedAt: '2026-03-03' },
      { text: 'banana', page: 'banana', completedAt: '2026-03-03' },
      { text: 'apple', page: 'apple', completedAt: '2026-03-03' },
      { text: 'lost page', page: 'gone', completedAt: '2026-03-01' },
    ]);
    // Locale order, not code-unit order: "apple" before "Banana", "éclair" before "Website".
    // A missing page shows as the home page and joins its group.
    expect(texts(reportTasks(doc, '2026-03-01', '2026-03-07', 'all'))).toEqual(
      ['apple', 'banana', 'eclair', 'web early', 'web late', 'lost page', 'home early', 'home late']);
  });

  test('takes the range inclusively, one page when asked, archived and parked tasks too, no open ones', () => {
    const doc = workspace([
      { text: 'before', completedAt: '2026-02-28' },
      { text: 'first day', completedAt: '2026-03-01' },
      { text: 'last day', completedAt: '2026-03-07', archived: true },
      { text: 'after', completedAt: '2026-03-08' },
      { text: 'parked', page: 'parked', completedAt: '2026-03-03' },
      { text: 'open', done: false, completedAt: '' },
    ]);
    expect(texts(reportTasks(doc, '2026-03-01', '2026-03-07', 'all'))).toEqual(['parked', 'first day', 'last day']);
    expect(texts(reportTasks(doc, '2026-03-01', '2026-03-07', 'parked'))).toEqual(['parked']);
    expect(texts(reportTasks(doc, '2026-03-07', '2026-03-01', 'all'))).toEqual([]);
  });

  test('reportData freezes a copy with the shown page names', () => {
    const doc = workspace([{ text: 'Ship', page: 'home', completedAt: '2026-03-02', tags: ['A', '1'] }]);
    const r = reportData(doc, '2026-03-01', '2026-03-07', 'all', '2026-03-04');
    expect(r).toMatchObject({ start: '2026-03-01', end: '2026-03-07', project: 'all', created: '2026-03-04' });
    expect(r.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(r.rows).toEqual([{ id: doc.tasks[0]!.id, text: 'Ship', page: 'Zevadudere', completedAt: '2026-03-02', tags: ['A', '1'] }]);
    doc.tasks[0]!.tags.push('B');
    doc.tasks[0]!.text = 'changed';
    expect(r.rows[0]).toMatchObject({ text: 'Ship', tags: ['A', '1'] });
  });
});

function report(rows: Report['rows']): Report {
  return { id: 'r', start: '2026-03-01', end: '2026-03-07', project: 'all', created: '2026-03-07', rows };
}
const row = (page: string, text: string, completedAt = '2026-03-02', tags: Report['rows'][0]['tags'] = []) =>
  ({ id: text, page, text, completedAt, tags });

describe('exports', () => {
  test.each([
    ['a plain row', [row('Website', 'Launch', '2026-03-02', ['A', '1'])],
      '"Project","Completed","Task","Tags"\r\n"Website","2026-03-02","Launch","A 1"'],
    ['a quote doubled, a comma kept inside one value', [row('Web "site"', 'Say "hi", then go')],
      '"Project","Completed","Task","Tags"\r\n"Web ""site""","2026-03-02","Say ""hi"", then go",""'],
    ['line breaks inside a value stay inside its quotes', [row('Home', 'one\ntwo'), row('Home', 'three')],
      '"Project","Completed","Task","Tags"\r\n"Home","2026-03-02","one\ntwo",""\r\n"Home","2026-03-02","three",""'],
    ['no rows: the header alone', [], '"Project","Completed","Task","Tags"'],
  ])('CSV: %s', (_name, rows, body) => {
    const csv = reportCSV(report(rows));
    expect(csv).toBe('\uFEFF' + body);
    expect(csv.endsWith('\n')).toBe(false);
  });

  test('text: the header, then a blank line and the page name before each group, line feeds only', () => {
    const text = reportText(report([
      row('Website', 'Launch', '2026-03-02'),
      row('Website', 'Announce', '2026-03-03'),
      row('Zevadudere', 'Tidy', '2026-03-04'),
    ]));
    expect(text.split('\n')).toEqual([
      'KORVEL | Accomplishments',
      `${long('2026-03-01')} – ${long('2026-03-07')}`,
      '3 completed',
      '',
      '',
      'Website',
      `✓ Launch (${short('2026-03-02')})`,
      `✓ Announce (${short('2026-03-03')})`,
      '',
      'Zevadudere',
      `✓ Tidy (${short('2026-03-04')})`,
    ]);
    expect(text).not.toContain('\r');
    expect(reportText(report([])).split('\n')).toEqual(['KORVEL | Accomplishments', `${long('2026-03-01')} – ${long('2026-03-07')}`, '0 completed', '']);
  });

  test('file names carry the brand and the end date', () => {
    expect(reportFileName('Korvel', report([]), 'csv')).toBe('Korvel-Report-2026-03-07.csv');
    expect(reportFileName('Korvel', report([]), 'txt')).toBe('Korvel-Report-2026-03-07.txt');
  });
});
