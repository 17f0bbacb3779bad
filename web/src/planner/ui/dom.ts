// Small element builders. Text always goes in as text, never as HTML.

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const node = document.getElementById(id);
  if (!node) throw new Error(`The page shell has no #${id}`);
  return node as T;
}

/** An element of `tag` with an optional style class and text. */
export function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/** A button with a label, an action and an optional style class. */
export function btn(label: string, action: (event: MouseEvent) => void, className?: string): HTMLButtonElement {
  const node = el('button', className, label);
  node.type = 'button';
  node.addEventListener('click', action);
  return node;
}

/**
 * Makes `wanted` the children of `parent` with the fewest moves: nodes already in place stay
 * untouched (they keep their focus, scroll position and computed style), others are inserted or
 * moved, and children not wanted are removed.
 */
export function syncChildren(parent: Element, wanted: readonly Node[]): void {
  const wantedSet = new Set(wanted);
  let kept = 0;
  for (let child = parent.firstChild; child && !kept; child = child.nextSibling) if (wantedSet.has(child)) kept++;
  if (!kept) {
    parent.replaceChildren(...wanted);
    return;
  }
  for (let child = parent.firstChild; child;) {
    const next = child.nextSibling;
    if (!wantedSet.has(child)) child.remove();
    child = next;
  }
  let cursor = parent.firstChild;
  for (const node of wanted) {
    if (node === cursor) {
      cursor = cursor.nextSibling;
      continue;
    }
    parent.insertBefore(node, cursor);
  }
}

/** A part of the screen kept across draws while what it shows, `sig`, is unchanged. */
export interface Kept<T extends Node> {
  sig?: string;
  node?: T;
}

/** The kept node when `sig` is unchanged, else a new one from `build`, kept for next time. */
export function keep<T extends Node>(slot: Kept<T>, sig: string, build: () => T): T {
  if (slot.node && slot.sig === sig) return slot.node;
  slot.sig = sig;
  slot.node = build();
  return slot.node;
}

/** Sets the text of `node` unless it already reads so (a write costs the next frame style work). */
export function setText(node: Node, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}
