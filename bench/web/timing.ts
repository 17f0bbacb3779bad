// Timing helpers: the median of several runs, so one slow collection does not decide a figure.

/**
 * The median of `runs` runs of `fn`. A run that returns a number has measured itself (see
 * `untilDrawn`) and that number is its figure; otherwise the figure is the run's wall time.
 */
export async function median(runs: number, fn: () => unknown, before?: () => void | Promise<void>): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    if (before) await before();
    const start = performance.now();
    const own = await fn();
    times.push(typeof own === 'number' ? own : performance.now() - start);
  }
  return medianOf(times);
}

export function medianOf(times: readonly number[]): number {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

// A message posted from a frame callback is handled only after that frame's style, layout and
// paint, so its arrival marks the moment the frame was drawn.
const afterFrame = (): Promise<number> => new Promise((ok) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    ok(performance.now());
  };
  requestAnimationFrame(() => channel.port2.postMessage(null));
});

/**
 * Runs `fn` and waits until the browser has drawn the frame that shows its result. The figure is
 * the main thread's busy time: `fn` itself, then the frame's callbacks, style, layout and paint;
 * the idle wait for the frame to begin is left out, as it is no work of the page's.
 */
export async function untilDrawn(fn: () => void): Promise<number> {
  // Start on a frame boundary, so work left over from the setup is not counted.
  await afterFrame();
  const start = performance.now();
  fn();
  const ran = performance.now();
  let frameStart = 0;
  requestAnimationFrame(() => { frameStart = performance.now(); });
  const drawn = await afterFrame();
  return ran - start + (drawn - frameStart);
}
