import { describe, expect, test } from 'vitest';
import { defaults } from './document';
import { createSequence, createTask, dissolveSequence } from './rules';

function doc(texts: string[]) {
  const d = defaults('2026-03-04');
  d.tasks = texts.map((text) => createTask(text, { id: text }, '2026-03-04'));
  return d;
}
const numbers = (d: ReturnType<typeof doc>) => d.tasks.map((t) => `${t.id}:${t.sequence || '-'}${t.seqIndex || ''}`);

describe('createSequence', () => {
  test('numbers the listed tasks in the given order', () => {
    const d = doc(['a', 'b', 'c']);
    createSequence(d, ['c', 'a'], 's1');
    expect(d.sequences).toEqual([{ id: 's1', ids: ['c', 'a'] }]);
    expect(numbers(d)).toEqual(['a:s12', 'b:-', 'c:s11']);
  });

  test('two members taken from a sequence of three dissolve it; the third loses its number', () => {
    const d = doc(['a', 'b', 'c']);
    createSequence(d, ['a', 'b', 'c'], 's1');
    createSequence(d, ['b', 'c'], 's2');
    expect(d.sequences).toEqual([{ id: 's2', ids: ['b', 'c'] }]);
    expect(numbers(d)).toEqual(['a:-', 'b:s21', 'c:s22']);
  });

  test('a sequence that keeps two or more members is renumbered', () => {
    const d = doc(['a', 'b', 'c', 'd']);
    createSequence(d, ['a', 'b', 'c', 'd'], 's1');
    createSequence(d, ['b', 'x-missing'], 's2');
    expect(d.sequences).toEqual([{ id: 's1', ids: ['a', 'c', 'd'] }, { id: 's2', ids: ['b', 'x-missing'] }]);
    expect(numbers(d)).toEqual(['a:s11', 'b:s21', 'c:s12', 'd:s13']);
  });

  test('reordering replaces the sequence by one with a new id', () => {
    const d = doc(['a', 'b']);
    createSequence(d, ['a', 'b'], 's1');
    createSequence(d, ['b', 'a'], 's2');
    expect(d.sequences).toEqual([{ id: 's2', ids: ['b', 'a'] }]);
    expect(numbers(d)).toEqual(['a:s22', 'b:s21']);
  });
});

test('dissolveSequence clears every member and drops the record', () => {
  const d = doc(['a', 'b', 'c']);
  createSequence(d, ['a', 'b'], 's1');
  createSequence(d, ['c', 'x'], 's2');
  dissolveSequence(d, d.tasks[0]!);
  expect(d.sequences.map((s) => s.id)).toEqual(['s2']);
  expect(numbers(d)).toEqual(['a:-', 'b:-', 'c:s21']);
});
