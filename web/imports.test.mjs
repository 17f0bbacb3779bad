import { expect, test } from 'vitest';
import { findCycles, layerViolations, valueImports } from './imports.mjs';

test.each([
  ["import { a } from './a';", ['./a']],
  ["import type { A } from './a';", []],
  ["import { type A, type B } from './a';", []],
  ["import { type A, b } from './a';", ['./a']],
  ["import * as all from './a';\nexport { x } from './b';", ['./a', './b']],
  ["export type { X } from './b';", []],
  ["import './side-effect';", ['./side-effect']],
  ["const m = await import('./lazy');", ['./lazy']],
  ["import {\n  a,\n  b,\n} from './multi';", ['./multi']],
])('value imports of %j', (source, want) => {
  expect(valueImports(source)).toEqual(want);
});

test('circles, self-imports included, and nothing else', () => {
  const graph = new Map([
    ['a', ['b']], ['b', ['c']], ['c', ['a']], ['d', ['a']], ['e', ['e']], ['f', []],
  ]);
  expect(findCycles(graph).map((c) => [...c].sort())).toEqual([['a', 'b', 'c'], ['e']]);
});

test('imports against the folder order', () => {
  const graph = new Map([
    ['planner/state/persistence', ['planner/model/document', 'planner/ui/render', 'planner/draw']],
    ['planner/views/panels', ['planner/dialogs/taskDialog', 'planner/commands/tasks']],
    ['planner/model/rules', ['planner/ui/dom']],
    ['planner/dialogs/taskDialog', ['planner/views/names']],
    ['tandem/start', ['planner/shell/api']],
  ]);
  expect(layerViolations(graph)).toEqual([
    ['planner/state/persistence', 'planner/draw'],
    ['planner/model/rules', 'planner/ui/dom'],
    ['planner/dialogs/taskDialog', 'planner/views/names'],
  ]);
});
