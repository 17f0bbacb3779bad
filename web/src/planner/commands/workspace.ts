// Replacing the whole workspace with a restored backup: undoable like any change, and the view
// starts over on the dashboard of the current week.
import { today, weekOf } from '../model/dates';
import type { Workspace } from '../model/document';
import { checkpoint, touch } from '../state/persistence';
import { nav, replaceDocument, S } from '../state/store';
import { requestDraw } from '../ui/render';

export function restoreWorkspace(doc: Workspace): void {
  checkpoint();
  replaceDocument(doc);
  nav.shownFutureTabs.clear();
  nav.selected.clear();
  nav.active = 'home';
  nav.liveWeek = nav.week = weekOf(today(), S.settings.weekStart);
  touch();
  requestDraw();
}
