// The planner's one global, window.korvel: what the Tandem script (a separate bundle, so it
// shares no module state with this one) and the browser tests use. Getters, because `S` is
// replaced whole on undo and restore and the save state changes all the time.
import { applyAppearance, brandName, restoreAppearance } from './appearance';
import { backup, restore } from './backup';
import { today } from './dates';
import { btn, el } from './dom';
import { draw } from './draw';
import { actions, checkLine, closeModal, field, input, modalOpen, openModal, sel } from './modal';
import { change, checkpoint, clearUndo, flush, saveState, touch, undo, undoStack } from './persistence';
import { quit } from './quit';
import { nav, pageBy, parkedTask, S, taskBy } from './store';
import { toast } from './toast';
import type { Workspace } from './document';

export interface KorvelPage {
  /** Start-up finished and the page is wired; false while loading and after a failed start. */
  readonly started: boolean;
  readonly S: Workspace;
  readonly dirty: boolean;
  readonly pendingSaves: number;
  readonly rev: number;
  /** The live undo stack (compact JSON snapshots, oldest first). */
  readonly undoStack: readonly string[];
  readonly modalOpen: boolean;
  readonly nav: typeof nav;
  today: typeof today;
  taskBy: typeof taskBy;
  pageBy: typeof pageBy;
  parkedTask: typeof parkedTask;
  change: typeof change;
  touch: typeof touch;
  checkpoint: typeof checkpoint;
  flush: typeof flush;
  undo: typeof undo;
  clearUndo: typeof clearUndo;
  toast: typeof toast;
  draw: typeof draw;
  backup: typeof backup;
  restore: typeof restore;
  quit: typeof quit;
  openModal: typeof openModal;
  closeModal: typeof closeModal;
  actions: typeof actions;
  field: typeof field;
  input: typeof input;
  sel: typeof sel;
  checkLine: typeof checkLine;
  applyAppearance: typeof applyAppearance;
  restoreAppearance: typeof restoreAppearance;
  brandName: typeof brandName;
  el: typeof el;
  btn: typeof btn;
}

let started = false;

export function markStarted(): void {
  started = true;
}

export function publish(): void {
  const korvel: KorvelPage = {
    get started() { return started; },
    get S() { return S; },
    get dirty() { return saveState.dirty; },
    get pendingSaves() { return saveState.pendingSaves; },
    get rev() { return saveState.rev; },
    get undoStack() { return undoStack; },
    get modalOpen() { return modalOpen; },
    nav,
    today, taskBy, pageBy, parkedTask,
    change, touch, checkpoint, flush, undo, clearUndo, toast, draw,
    backup, restore, quit,
    openModal, closeModal, actions, field, input, sel, checkLine,
    applyAppearance, restoreAppearance, brandName,
    el, btn,
  };
  Object.defineProperty(window, 'korvel', { value: Object.freeze(korvel), enumerable: true });
}
