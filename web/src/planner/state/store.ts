// The document in memory and the navigation state. `S` is the single source of truth: it is
// replaced whole only on load, undo and restore (`replaceDocument`); every other change is made in
// place through `change` or `touch` (persistence.ts).
import { defaults, isDormant, type Page, type Task, type Workspace } from '../model/document';
import { displayPageName } from '../model/names';

export let S: Workspace = defaults();

export function replaceDocument(doc: Workspace): void {
  S = doc;
}

/** Navigation state: in memory only, never saved. */
export const nav = {
  /** Id of the shown page, or "scheduled" for the Future Tasks view. */
  active: 'home',
  /** The selected ribbon menu. */
  menu: 'home' as 'home' | 'insert' | 'view' | 'tools' | 'other',
  /** Selected task ids, in selection order. */
  selected: new Set<string>(),
  /** Parked project pages whose tabs are revealed in the tab strip. */
  shownFutureTabs: new Set<string>(),
  /** First day of the week the weekly planner shows. */
  week: '',
  /** First day of the current week, to notice the change of week. */
  liveWeek: '',
};

export function taskBy(id: string): Task | undefined {
  return S.tasks.find((t) => t.id === id);
}

export function pageBy(id: string): Page | undefined {
  return S.pages.find((p) => p.id === id);
}

/** The task belongs to a project parked on the Deferred Projects page. */
export function parkedTask(t: Task): boolean {
  return isDormant(pageBy(t.page));
}

/** The shown name of the page with id `id`. */
export function pgName(id: string): string {
  return displayPageName(pageBy(id));
}
