// The page's repeating timers, and the end of the planner: after an exit nothing reacts any more.
const intervals: ReturnType<typeof setInterval>[] = [];
let closed = false;

export function every(ms: number, fn: () => void): void {
  intervals.push(setInterval(fn, ms));
}

export function closePage(): void {
  closed = true;
  for (const handle of intervals.splice(0)) clearInterval(handle);
}

export function pageClosed(): boolean {
  return closed;
}
