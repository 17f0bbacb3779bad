// The benchmark page: builds the large workspace in the browser, times each case and leaves the
// figures on window for the runner. The floor is JSON.parse plus JSON.stringify of the same
// document, the least any load or save of it costs.
import { cases, type BenchContext } from './cases';
import { plannerCases } from './planner-cases';
import { tabsCases } from './tabs-cases';
import { searchCases } from './search-cases';
import { reviewCases } from './review-cases';
import { notesCases } from './notes-cases';
import { mapCases } from './map-cases';
import { largeWorkspace } from './workspace';
import { median } from './timing';

interface Results {
  bytes: number;
  tasks: number;
  projects: number;
  floorMs: number;
  cases: { name: string; ms: number }[];
  error?: string;
}

declare global {
  interface Window { benchResults?: Results }
}

async function main(): Promise<void> {
  const doc = largeWorkspace();
  const ctx: BenchContext = { text: JSON.stringify(doc) };
  const results: Results = {
    bytes: new TextEncoder().encode(ctx.text).length,
    tasks: doc.tasks.length,
    projects: doc.pages.length - 3,
    floorMs: 0,
    cases: [],
  };
  results.floorMs = await median(15, () => { JSON.stringify(JSON.parse(ctx.text)); });
  // `?only=word` runs only the cases whose name holds the word (the runner's argument).
  const only = new URLSearchParams(location.search).get('only') ?? '';
  const all = [...cases, ...plannerCases, ...tabsCases, ...searchCases, ...reviewCases, ...notesCases, ...mapCases];
  const continues = (i: number) => i > 0 && (all[i]!.continues ?? all[i]!.name.startsWith('  '));
  let last = -1;
  // Sets up case `i`, with the cases it continues when they did not just run.
  const prepare = async (i: number): Promise<void> => {
    if (continues(i) && last !== i - 1) {
      await prepare(i - 1);
      const before = all[i - 1]!;
      await before.before?.(ctx);
      await before.run(ctx);
    }
    await all[i]!.setup?.(ctx);
  };
  for (const [i, c] of all.entries()) {
    if (!c.name.includes(only)) continue;
    await prepare(i);
    results.cases.push({ name: c.name, ms: await median(c.runs ?? 15, () => c.run(ctx), c.before && (() => c.before!(ctx))) });
    last = i;
  }
  window.benchResults = results;
}

main().catch((e: unknown) => {
  window.benchResults = { bytes: 0, tasks: 0, projects: 0, floorMs: 0, cases: [], error: String(e instanceof Error ? e.stack : e) };
});
