// Start-up, in order: presence, preferences, the document, the first draw, the first save, the
// wiring, the timers and the Tandem loop. After a failed start nothing is wired and nothing is
// saved, so the stored copy stays exactly as it was.
import { markStarted } from './api';
import { restoreAppearance } from '../state/appearance';
import { hideContext } from '../ui/context-menu';
import { today, weekOf } from '../model/dates';
import { defaults, type Workspace } from '../model/document';
import { byId, el } from '../ui/dom';
import { draw } from '../draw';
import { installRender, requestDraw } from '../ui/render';
import { runDue } from '../commands/tasks';
import { wireFileInput } from '../ui/files';
import { wireKeys } from './keys';
import { every, pageClosed } from '../ui/lifecycle';
import { closeModal, modalOpen, tutorialActive } from '../dialogs/modal';
import { normalize } from '../model/normalize';
import { flush, hideSaveStatus, retryFailedSaves, saveOnExit, saveState, showLoadFailure, touch } from '../state/persistence';
import { openPresence, watchPresence } from '../state/presence';
import { refreshPresentation, revealAfterIntro } from '../state/presentation';
import { selectMenu } from '../views/ribbon';
import { nav, replaceDocument, S } from '../state/store';
import { toast } from '../ui/toast';
import { quickCapture } from '../dialogs/quickCapture';
import { prepareSearch, searchDialog, setSearchJump } from '../dialogs/search';
import { jumpTask } from '../views/jump';
import { settingsDialog } from '../dialogs/settings';
import { wireKeyboard } from '../views/keyboard';
import { showTutorial } from '../dialogs/tutorial';
import { alignSticky, newStickyNote, renderStickies } from '../views/sticky';

const TICK_MS = 30_000;
const RETRY_MS = 2_000;

type Loaded = { doc: Workspace; fresh: boolean; changed: boolean };

/** The stored document, repaired, or null when it cannot be loaded or used. */
async function load(): Promise<Loaded | null> {
  let stored: unknown;
  try {
    const response = await fetch('/api/data', { cache: 'no-store' });
    if (!response.ok) return null;
    stored = await response.json();
  } catch {
    return null;
  }
  if (stored === null) return { doc: defaults(), fresh: true, changed: false };
  // Taken before normalising, which repairs some nested records in place.
  const before = JSON.stringify(stored);
  const doc = normalize(stored);
  if (!doc) return null;
  return { doc, fresh: false, changed: JSON.stringify(doc) !== before };
}

function showLoadError(): void {
  showLoadFailure();
  byId('workspace').replaceChildren(
    el('h2', 'load-error-title', 'Could not load Korvel data'),
    el('p', 'load-error-text', 'Your saved file has not been changed. Check the Korvel data folder or restart.'),
  );
}

function noteHasFocus(): boolean {
  const focused = document.activeElement;
  return focused instanceof HTMLElement && focused.isContentEditable;
}

/** Every 30 s: due processing, and moving along when the week changed under a planner left open. */
function tick(): void {
  const created = runDue();
  if (modalOpen || noteHasFocus()) return;
  let redraw = created;
  const week = weekOf(today(), S.settings.weekStart);
  if (week !== nav.liveWeek) {
    if (nav.week === nav.liveWeek) nav.week = week;
    nav.liveWeek = week;
    redraw = true;
  }
  if (redraw) requestDraw();
}

function wirePage(): void {
  byId('capture').addEventListener('click', quickCapture);
  byId('globalSticky').addEventListener('click', newStickyNote);
  window.addEventListener('resize', () => {
    renderStickies();
    alignSticky();
  });
  byId('settings').addEventListener('click', settingsDialog);
  setSearchJump(jumpTask);
  const search = byId<HTMLInputElement>('search');
  search.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    const text = search.value;
    search.value = '';
    searchDialog(text);
  });
  search.addEventListener('click', () => {
    if (search.value === '') searchDialog('');
  });
  for (const button of byId('ribbon').querySelectorAll<HTMLButtonElement>('[data-menu]')) {
    button.addEventListener('click', () => selectMenu(button.dataset.menu as typeof nav.menu));
  }
  const backdrop = byId('modalBackdrop');
  const dismiss = () => {
    closeModal();
    restoreAppearance();
  };
  byId('closeModal').addEventListener('click', dismiss);
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop && !tutorialActive) dismiss();
  });
  wireFileInput();
  document.addEventListener('click', (e) => {
    const menu = byId('context');
    if (!menu.hidden && !(e.target instanceof Node && menu.contains(e.target))) hideContext();
  });
  wireKeys();
  wireKeyboard();
}

function wireLeaving(): void {
  window.addEventListener('beforeunload', (e) => {
    if (pageClosed() || saveState.overtaken || (!saveState.dirty && saveState.pendingSaves === 0)) return;
    if (saveState.dirty) void flush();
    e.preventDefault();
    e.returnValue = '';
  });
  window.addEventListener('pagehide', saveOnExit);
}

function openPairingFromAddress(): void {
  if (location.hash !== '#pair-tandem') return;
  history.replaceState(history.state, '', location.pathname);
  if (modalOpen) toast('Pair later from Settings > Pair Korvel Tandem');
  else window.tandemDialog?.();
}

export async function init(): Promise<void> {
  openPresence();
  watchPresence();
  await refreshPresentation();

  const loaded = await load();
  if (!loaded) {
    showLoadError();
    return;
  }
  replaceDocument(loaded.doc);
  nav.liveWeek = nav.week = weekOf(today(), S.settings.weekStart);
  installRender(draw);
  requestDraw();
  // The capture button's width settles once the page's fonts are in.
  void document.fonts.ready.then(alignSticky);
  revealAfterIntro();
  void prepareSearch();

  if (loaded.fresh) {
    touch();
  } else {
    hideSaveStatus();
    if (loaded.changed) touch();
  }
  if (runDue()) requestDraw();

  wirePage();
  wireLeaving();
  every(TICK_MS, tick);
  every(RETRY_MS, retryFailedSaves);

  if (!S.settings.tutorialSeen) showTutorial();
  markStarted();
  void window.tandemStart?.().catch(() => undefined);
  openPairingFromAddress();
}
