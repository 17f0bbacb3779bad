// The global keys, tested in this order on every key press.
import { restoreAppearance } from '../state/appearance';
import { hideContext } from '../ui/context-menu';
import { byId } from '../ui/dom';
import { requestDraw } from '../ui/render';
import { pageClosed } from '../ui/lifecycle';
import { closeModal, modalOpen, tutorialActive } from '../dialogs/modal';
import { undo } from '../state/persistence';
import { nav } from '../state/store';
import { quickCapture } from '../dialogs/quickCapture';
import { searchDialog } from '../dialogs/search';

const NOT_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

/** Where the browser's own undo belongs: editable notes, text fields and text areas. */
export function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && !NOT_TEXT_INPUTS.has(target.type);
}

function onKeyDown(e: KeyboardEvent): void {
  if (pageClosed()) return;
  const mod = e.ctrlKey || e.metaKey;
  if (tutorialActive && mod && e.key !== 'Escape') return;

  if (e.key === 'Escape') {
    if (modalOpen) {
      closeModal();
      restoreAppearance();
    } else if (!byId('context').hidden) {
      hideContext();
    } else if (nav.selected.size > 0) {
      nav.selected.clear();
      requestDraw();
    }
    return;
  }

  const key = e.key.toLowerCase();
  if (mod && !e.altKey && !e.shiftKey && (key === 'k' || e.code === 'KeyK')) {
    // The browser's own use of the key (its address bar search) would take the focus away.
    e.preventDefault();
    searchDialog('');
    return;
  }
  if (e.ctrlKey && e.altKey && (key === 't' || e.code === 'KeyT')) {
    e.preventDefault();
    // The key stands for the header's button: with nothing else focused, that is where the focus
    // returns when the capture closes.
    if (!modalOpen && (!document.activeElement || document.activeElement === document.body)) {
      byId('capture').focus({ preventScroll: true });
    }
    quickCapture();
    return;
  }
  if (mod && !e.altKey && !e.shiftKey && key === 'z') {
    const mapOpen = modalOpen && byId('modal').classList.contains('map');
    if (mapOpen || isTextTarget(e.target)) return;
    e.preventDefault();
    undo();
  }
}

export function wireKeys(): void {
  document.addEventListener('keydown', onKeyDown);
}
