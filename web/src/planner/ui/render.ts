// The one way to ask for a new screen. The shell installs the render routine at start-up; every
// other module only asks for it, so nothing below the shell depends on the views.
//
// A draw runs at once, because callers rely on the new screen right after a change (a jump
// focuses the row it brings into view, a reorder refocuses the moved item). A draw asked for
// while one is running is not dropped: it runs once more right after, so it sees the change
// that asked for it.

/** Passes that may follow one another before the render is taken to be asking for itself. */
const MAX_PASSES = 4;

let routine: (() => void) | null = null;
let drawing = false;
let again = false;

export function installRender(render: () => void): void {
  routine = render;
}

export function requestDraw(): void {
  if (!routine) return;
  if (drawing) {
    again = true;
    return;
  }
  drawing = true;
  try {
    let passes = 0;
    do {
      again = false;
      if (++passes > MAX_PASSES) {
        console.error('requestDraw: the screen keeps asking for itself; stopped');
        break;
      }
      routine();
    } while (again);
  } finally {
    drawing = false;
    again = false;
  }
}

/** True while the render routine runs. */
export function isDrawing(): boolean {
  return drawing;
}
