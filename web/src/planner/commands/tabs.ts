// Tab order and tab layout: each an undoable change of the document.
import { isProjectPage } from '../model/document';
import { moveTabItem } from '../model/tabs';
import { change } from '../state/persistence';
import { pageBy, S } from '../state/store';

/** The tab groups: "projects", "reference", or "project:" and a project page's id. */
export type TabGroup = string;

/** The array a group reorders: all pages, the Reference tabs, or one project's sub-pages. */
function groupItems(group: TabGroup): { id: string }[] | undefined {
  if (group === 'projects') return S.pages;
  if (group === 'reference') return pageBy('reference')?.refTabs;
  if (group.startsWith('project:')) {
    const p = pageBy(group.slice('project:'.length));
    return isProjectPage(p) ? p!.subpages : undefined;
  }
  return undefined;
}

/**
 * Moves `source` before or after `target` within `group`. A move that changes nothing (same
 * place, an id of another group, a fixed page among the projects) leaves no undo step and no save.
 */
export function reorderTab(group: TabGroup, source: string, target: string, after: boolean): void {
  const items = groupItems(group);
  if (!Array.isArray(items) || source === target) return;
  if (group === 'projects' && !(isProjectPage(pageBy(source)) && isProjectPage(pageBy(target)))) return;
  if (!moveTabItem([...items], source, target, after)) return;
  change(() => { moveTabItem(groupItems(group)!, source, target, after); });
}

/** Tabs across the top; sub-pages then stand in a bar above the notes too. */
export function setHorizontalTabs(): void {
  change(() => {
    S.settings.layout = 'horizontal';
    S.settings.subpageLayout = 'horizontal';
  });
}

/** The sidebar; where the sub-pages stand stays as chosen. */
export function setVerticalTabs(): void {
  change(() => { S.settings.layout = 'vertical'; });
}
