// What the planner shares outside its own bundle.
//
// window.korvel is the one global: what the Tandem script (a separate bundle, so it shares no
// module state with this one) uses of the planner, and nothing more. Getters, because `S` is
// replaced whole on undo and restore and the save state changes all the time.
//
// Browser tests reach further in through a test hook: when the test harness has put an object at
// window.korvelTest before the page loads, the planner fills it with its internals. A page that
// no test prepared publishes nothing there.
import { applyAppearance, restoreAppearance } from '../state/appearance';
import { backup, restore } from '../dialogs/backup';
import { today } from '../model/dates';
import { btn, el } from '../ui/dom';
import { requestDraw } from '../ui/render';
import { actions, checkLine, closeModal, field, input, modalOpen, openModal, sel } from '../dialogs/modal';
import { change, checkpoint, flush, saveState, touch, undo, undoStack, writePending } from '../state/persistence';
import { quit } from '../dialogs/quit';
import { createTask, setTaskCompletion, waitingLabel } from '../model/rules';
import { nav, pageBy, parkedTask, S, taskBy } from '../state/store';
import { openPage } from '../views/navigation';
import { pageDialog } from '../dialogs/pages';
import { toast } from '../ui/toast';
import { dragging } from '../views/drag';
import { tabDrag } from '../views/tabs';
import type { Workspace } from '../model/document';
import { about, showLegal } from '../dialogs/about';
import { showTutorial } from '../dialogs/tutorial';
import { startupSettings } from '../dialogs/startup';
import { presentation, updatePresentation } from '../state/presentation';
import { escapeHTML, sanitize, sanitizeWithoutShortcuts } from '../ui/sanitize';
import { chooseClipboard, clipboardFragment, clipboardHasTable, tabularClipboard } from '../ui/clipboard';
import { format, insertHTML, targetNote } from '../commands/notes';
import { mapMakerState } from '../dialogs/map';

/** What the Tandem script uses of the planner. */
export interface KorvelPage {
  readonly S: Workspace;
  readonly dirty: boolean;
  readonly pendingSaves: number;
  readonly rev: number;
  /** The live undo stack (compact JSON snapshots, oldest first); the sync engine empties it. */
  readonly undoStack: string[];
  readonly modalOpen: boolean;
  /** The id of the task being dragged, or null. */
  readonly dragging: string | null;
  /** The tab being dragged (its group and id), or null. */
  readonly tabDrag: typeof tabDrag;
  today: typeof today;
  taskBy: typeof taskBy;
  parkedTask: typeof parkedTask;
  touch: typeof touch;
  flush: typeof flush;
  toast: typeof toast;
  createTask: typeof createTask;
  waitingLabel: typeof waitingLabel;
  setTaskCompletion: typeof setTaskCompletion;
  openModal: typeof openModal;
  closeModal: typeof closeModal;
  restoreAppearance: typeof restoreAppearance;
  /** Asks for a new screen (see ui/render.ts). */
  draw: () => void;
  el: typeof el;
  btn: typeof btn;
}

/** The planner's internals, for browser tests only. */
export interface KorvelTestHook {
  /** Start-up finished and the page is wired; false while loading and after a failed start. */
  readonly started: boolean;
  readonly S: Workspace;
  readonly dirty: boolean;
  readonly pendingSaves: number;
  readonly rev: number;
  readonly overtaken: boolean;
  readonly undoStack: readonly string[];
  readonly modalOpen: boolean;
  readonly nav: typeof nav;
  change: typeof change;
  touch: typeof touch;
  checkpoint: typeof checkpoint;
  flush: typeof flush;
  undo: typeof undo;
  toast: typeof toast;
  draw: () => void;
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
  /** Shows a page by id, as its tab does. */
  openPage: (id: string) => void;
  pageDialog: typeof pageDialog;
  showTutorial: typeof showTutorial;
  about: typeof about;
  showLegal: typeof showLegal;
  startupSettings: typeof startupSettings;
  updatePresentation: typeof updatePresentation;
  readonly presentation: typeof presentation;
  sanitize: typeof sanitize;
  sanitizeWithoutShortcuts: typeof sanitizeWithoutShortcuts;
  escapeHTML: typeof escapeHTML;
  clipboardFragment: typeof clipboardFragment;
  tabularClipboard: typeof tabularClipboard;
  chooseClipboard: typeof chooseClipboard;
  clipboardHasTable: typeof clipboardHasTable;
  targetNote: typeof targetNote;
  /** An editing command on the target note, as the ribbon's formatting tools run it. */
  format: typeof format;
  insertHTML: typeof insertHTML;
  /** The open map maker's working copy, history depth and tool, or null. */
  mapMakerState: typeof mapMakerState;
}

let started = false;

/** The document with every note typed in written into it: what the Tandem script and tests read. */
function documentNow(): typeof S {
  writePending();
  return S;
}

export function markStarted(): void {
  started = true;
}

export function publish(): void {
  const korvel: KorvelPage = {
    get S() { return documentNow(); },
    get dirty() { return saveState.dirty; },
    get pendingSaves() { return saveState.pendingSaves; },
    get rev() { return saveState.rev; },
    get undoStack() { return undoStack; },
    get modalOpen() { return modalOpen; },
    get dragging() { return dragging; },
    get tabDrag() { return tabDrag; },
    today, taskBy, parkedTask,
    touch, flush, toast,
    createTask, waitingLabel, setTaskCompletion,
    openModal, closeModal, restoreAppearance,
    draw: requestDraw,
    el, btn,
  };
  Object.defineProperty(window, 'korvel', { value: Object.freeze(korvel), enumerable: true });
  publishTestHook();
}

function publishTestHook(): void {
  const hook: unknown = window.korvelTest;
  if (typeof hook !== 'object' || hook === null) return;
  const internals: KorvelTestHook = {
    get started() { return started; },
    get S() { return documentNow(); },
    get dirty() { return saveState.dirty; },
    get pendingSaves() { return saveState.pendingSaves; },
    get rev() { return saveState.rev; },
    get overtaken() { return saveState.overtaken; },
    get undoStack() { return undoStack; },
    get modalOpen() { return modalOpen; },
    nav,
    change, touch, checkpoint, flush, undo, toast,
    draw: requestDraw,
    backup, restore, quit,
    openModal, closeModal, actions, field, input, sel, checkLine, applyAppearance,
    openPage: (id) => openPage(pageBy(id)),
    pageDialog,
    showTutorial, about, showLegal, startupSettings, updatePresentation,
    get presentation() { return presentation; },
    sanitize, sanitizeWithoutShortcuts, escapeHTML, clipboardFragment, tabularClipboard, chooseClipboard, clipboardHasTable,
    targetNote, format, insertHTML, mapMakerState,
  };
  Object.defineProperties(hook, Object.getOwnPropertyDescriptors(internals));
}
