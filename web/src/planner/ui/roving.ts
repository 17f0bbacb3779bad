// A group of buttons that is one Tab stop: the button last focused in it holds the stop (known by
// its `data-focus` key, so that a rebuilt group gives it to the successor), and the arrow keys
// along the group's axis, Home and End move within it. Forty project tabs or a full ribbon do not
// cost forty presses of Tab to get past.

const holders = new WeakMap<HTMLElement, string>();

function controls(group: HTMLElement): HTMLButtonElement[] {
  return [...group.querySelectorAll<HTMLButtonElement>('button')].filter((b) => !b.disabled);
}

/**
 * After `group` was filled: the button that held its stop keeps it, else `fallback`, else the
 * first button.
 */
export function placeStop(group: HTMLElement, fallback?: HTMLElement | null): void {
  const buttons = controls(group);
  const key = holders.get(group);
  const holder = buttons.find((b) => key !== undefined && b.dataset.focus === key)
    ?? buttons.find((b) => b === fallback)
    ?? buttons[0];
  for (const b of buttons) b.tabIndex = b === holder ? 0 : -1;
}

/** Wires the keys and the stop of `group`, once; `vertical` tells the axis at the time of a key. */
export function rovingGroup(group: HTMLElement, vertical: () => boolean): void {
  if (holders.has(group)) return;
  holders.set(group, '');
  group.addEventListener('focusin', (e) => {
    const target = e.target;
    if (!(target instanceof HTMLButtonElement) || !group.contains(target)) return;
    holders.set(group, target.dataset.focus ?? '');
    for (const b of controls(group)) b.tabIndex = b === target ? 0 : -1;
  });
  group.addEventListener('keydown', (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || !(e.target instanceof HTMLButtonElement)) return;
    const [back, forward] = vertical() ? ['ArrowUp', 'ArrowDown'] : ['ArrowLeft', 'ArrowRight'];
    if (![back, forward, 'Home', 'End'].includes(e.key)) return;
    const buttons = controls(group);
    const at = buttons.indexOf(e.target);
    if (at < 0) return;
    e.preventDefault();
    const next = e.key === 'Home' ? buttons[0]
      : e.key === 'End' ? buttons[buttons.length - 1]
        : buttons[at + (e.key === back ? -1 : 1)];
    if (!next) return;
    next.focus({ preventScroll: true });
    next.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  });
}
