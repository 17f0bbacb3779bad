// Timing helpers: the median of several runs, so one slow collection does not decide a figure.

export async function median(runs: number, fn: () => void | Promise<void>, before?: () => void | Promise<void>): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    if (before) await before();
    const start = performance.now();
    await fn();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)]!;
}
