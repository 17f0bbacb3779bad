// Reordering within one tab group: project tabs, a project's sub-pages or the Reference tabs.

/**
 * Moves the item with `sourceId` next to the one with `targetId` (after it when `after`), in
 * place. False, leaving `items` as it was, when either is missing, they are the same, or the move
 * would put the item where it already stands.
 */
export function moveTabItem(items: { id: string }[], sourceId: string, targetId: string, after: boolean): boolean {
  if (sourceId === targetId) return false;
  const a = items.findIndex((item) => item.id === sourceId);
  const b = items.findIndex((item) => item.id === targetId);
  if (a < 0 || b < 0) return false;
  let at = b + (after ? 1 : 0);
  if (a < at) at--;
  if (at === a) return false;
  const [item] = items.splice(a, 1);
  items.splice(at, 0, item!);
  return true;
}
