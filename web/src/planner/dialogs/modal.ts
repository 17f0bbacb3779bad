// The one dialog frame and its form controls. Dialogs are built fresh each time they open; only
// one exists at a time, and opening one replaces whatever the frame showed.
import { hideContext } from '../ui/context-menu';
import { btn, byId, el } from '../ui/dom';
import { markTutorialSeen } from '../commands/view';
import { placeOf, returnFocus, type FocusPlace } from '../ui/focus';

const NORMAL_WIDTH = 570;
const WIDE_WIDTH = 760;
const FOCUS_DELAY_MS = 30;

/** A dialog is showing. */
export let modalOpen = false;
/** The tutorial fills the frame; closing it in any way marks it seen. */
export let tutorialActive = false;

let focusTimer: ReturnType<typeof setTimeout> | undefined;
/** The control the showing dialog was opened from, and its place should a redraw replace it. */
let opener: { node: HTMLElement | null; place: FocusPlace | null } | null = null;
let onTutorialSeen: (() => void) | null = null;

/** Lets the tutorial say it is showing; `seen` runs when it closes, after it is recorded as seen. */
export function setTutorialActive(active: boolean, seen: (() => void) | null = null): void {
  tutorialActive = active;
  onTutorialSeen = active ? seen : null;
}

function endTutorial(): void {
  if (!tutorialActive) return;
  const seen = onTutorialSeen;
  setTutorialActive(false);
  markTutorialSeen();
  seen?.();
}

export function openModal(title: string, build: (body: HTMLElement) => void, wide = false): void {
  // A dialog that replaces another hands the focus back to where the first one came from.
  if (!modalOpen) {
    const active = document.activeElement;
    const node = active instanceof HTMLElement && active !== document.body && !byId('modalBackdrop').contains(active)
      ? active : null;
    opener = { node, place: placeOf(node) };
  }
  endTutorial();
  hideContext();
  const backdrop = byId('modalBackdrop');
  const frame = byId('modal');
  const body = byId('modalBody');
  backdrop.classList.remove('tutorial', 'map');
  frame.classList.remove('tutorial', 'map');
  frame.style.width = `${Math.min(window.innerWidth, wide ? WIDE_WIDTH : NORMAL_WIDTH)}px`;
  byId('modalTitle').textContent = title;
  body.replaceChildren();
  build(body);
  backdrop.hidden = false;
  modalOpen = true;
  clearTimeout(focusTimer);
  focusTimer = setTimeout(() => {
    if (!modalOpen) return;
    const target = body.querySelector<HTMLElement>('[data-autofocus]')
      ?? body.querySelector<HTMLElement>('textarea, select, input:not([type="checkbox"]):not([type="hidden"])')
      ?? frame;
    target.focus();
  }, FOCUS_DELAY_MS);
}

export function closeModal(): void {
  clearTimeout(focusTimer);
  byId('modalBackdrop').hidden = true;
  const wasOpen = modalOpen;
  modalOpen = false;
  endTutorial();
  const from = opener;
  opener = null;
  if (wasOpen && from) returnFocus(from.node, from.place);
}

/** The dialog's button row: "Delete" (when given), "Cancel", then the confirm button. */
export function actions(body: HTMLElement, save: () => void, label = 'Save', del?: () => void): HTMLElement {
  const row = el('div', 'modal-actions');
  if (del) row.append(btn('Delete', del, 'danger'));
  row.append(btn('Cancel', closeModal, 'outline'), btn(label, save, 'primary'));
  body.append(row);
  return row;
}

/** Appends a captioned control (full width when `full`) and returns the control. */
export function field<T extends HTMLElement>(parent: HTMLElement, label: string, control: T, full = false): T {
  const wrap = el('label', full ? 'field full' : 'field');
  wrap.append(el('span', 'field-label', label), control);
  parent.append(wrap);
  return control;
}

export function input(value: string | number = '', type = 'text'): HTMLInputElement {
  const node = el('input');
  node.type = type;
  node.value = String(value);
  return node;
}

/** A select of [value, text] pairs with `value` chosen (compared as text). */
export function sel(items: readonly (readonly [string | number, string])[], value: unknown): HTMLSelectElement {
  const node = el('select');
  for (const [v, text] of items) {
    const option = el('option', undefined, text);
    option.value = String(v);
    node.append(option);
  }
  node.value = String(value ?? '');
  if (node.selectedIndex < 0 && node.options.length) node.selectedIndex = 0;
  return node;
}

/** Appends a check box with its label on one line and returns the box. */
export function checkLine(parent: HTMLElement, label: string, checked: boolean): HTMLInputElement {
  const line = el('label', 'check-line');
  const box = el('input');
  box.type = 'checkbox';
  box.checked = checked;
  line.append(box, el('span', undefined, label));
  parent.append(line);
  return box;
}
