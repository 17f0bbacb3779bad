// The page modules' import graph, and the two rules it must keep: no import circle, and imports
// that run one way through the planner's folders. Type-only imports do not count: they vanish
// from the bundles (the type check enforces `import type` for them).
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

/** Folder ranks under web/src/planner: a module imports only from its own rank or below. */
export const PLANNER_RANKS = {
  model: 0, ui: 0, state: 1, commands: 2, dialogs: 3, views: 4, draw: 5, shell: 6,
};
/** Folders that must not import each other although they share a rank. */
const APART = [['model', 'ui']];

const IMPORT = /(?:^|[;\n])\s*(import|export)\s+(type\s+)?([^'";]*?)\s*from\s*['"]([^'"]+)['"]|(?:^|[;\n])\s*import\s*['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g;

/** The value imports of one module's source: specifiers of imports that bring in more than types. */
export function valueImports(source) {
  const out = [];
  for (const m of source.matchAll(IMPORT)) {
    if (m[5] || m[6]) {
      out.push(m[5] ?? m[6]);
      continue;
    }
    if (m[2]) continue;
    const clause = m[3].trim();
    const named = clause.match(/^\{([\s\S]*)\}$/);
    if (named) {
      const names = named[1].split(',').map((n) => n.trim()).filter(Boolean);
      if (names.length && names.every((n) => n.startsWith('type '))) continue;
    }
    out.push(m[4]);
  }
  return out;
}

/** Every circle of `graph` (module → modules it imports), each as a list of modules. */
export function findCycles(graph) {
  // Tarjan's strongly connected components; a component of two or more, or a module that
  // imports itself, is a circle.
  let index = 0;
  const stack = [];
  const state = new Map();
  const cycles = [];
  const visit = (v) => {
    const s = { index, low: index, onStack: true };
    index++;
    state.set(v, s);
    stack.push(v);
    for (const w of graph.get(v) ?? []) {
      const t = state.get(w);
      if (!t) {
        visit(w);
        s.low = Math.min(s.low, state.get(w).low);
      } else if (t.onStack) {
        s.low = Math.min(s.low, t.index);
      }
    }
    if (s.low !== s.index) return;
    const component = [];
    let w;
    do {
      w = stack.pop();
      state.get(w).onStack = false;
      component.push(w);
    } while (w !== v);
    if (component.length > 1 || (graph.get(v) ?? []).includes(v)) cycles.push(component.reverse());
  };
  for (const v of graph.keys()) if (!state.has(v)) visit(v);
  return cycles;
}

/** The folder (or top-level file) of a planner module, or null outside the planner. */
function plannerPart(module) {
  const m = module.match(/^planner\/([^/]+)/);
  return m ? m[1] : null;
}

/** Imports that run against the folder order: [from, to] pairs. */
export function layerViolations(graph) {
  const out = [];
  for (const [from, targets] of graph) {
    const a = plannerPart(from);
    if (a === null || !(a in PLANNER_RANKS)) continue;
    for (const to of targets) {
      const b = plannerPart(to);
      if (b === null || a === b) continue;
      const apart = APART.some(([x, y]) => (a === x && b === y) || (a === y && b === x));
      if (!(b in PLANNER_RANKS) || PLANNER_RANKS[b] > PLANNER_RANKS[a] || apart) out.push([from, to]);
    }
  }
  return out;
}

function sources(dir, out = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) sources(path, out);
    else if (/\.ts$/.test(entry.name) && !/\.(test|d)\.ts$/.test(entry.name)) out.push(path);
  }
  return out;
}

/** The graph of the modules under `src`, named by their paths below it without ".ts". */
export function importGraph(src) {
  const files = sources(src);
  const known = new Set(files);
  const name = (file) => relative(src, file).replace(/\.ts$/, '');
  const graph = new Map();
  for (const file of files) {
    const targets = [];
    for (const specifier of valueImports(readFileSync(file, 'utf8'))) {
      if (!specifier.startsWith('.') || specifier.endsWith('.json')) continue;  // packages and data files
      const base = resolve(dirname(file), specifier);
      const target = [`${base}.ts`, join(base, 'index.ts')].find((f) => known.has(f));
      if (!target) throw new Error(`${name(file)}: cannot resolve ${specifier}`);
      targets.push(name(target));
    }
    graph.set(name(file), targets);
  }
  return graph;
}
