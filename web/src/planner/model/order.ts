// The order of task lists: members of one sequence by position, everything else open before done,
// ties in document order (creation order).
import type { Settings, Task } from './document';

/**
 * Sorts `list` in place into task order and returns it.
 *
 * The two rules do not make one consistent comparison (an open task may sit between two members
 * of a sequence, so a plain sort could put member 2 before member 1). So the list is first put
 * open before done, stably, and then the members of each sequence are laid back into the places
 * its members took, in position order: sequence order always holds, and every other pair keeps
 * the open-before-done order.
 */
export function orderTasks(list: Task[]): Task[] {
  list.sort((a, b) => Number(!!a.done) - Number(!!b.done));
  const slots = new Map<string, number[]>();
  list.forEach((t, i) => {
    if (!t.sequence) return;
    const taken = slots.get(t.sequence);
    if (taken) taken.push(i);
    else slots.set(t.sequence, [i]);
  });
  for (const taken of slots.values()) {
    if (taken.length < 2) continue;
    const members = taken.map((i) => list[i]!).sort((a, b) => (a.seqIndex || 0) - (b.seqIndex || 0));
    taken.forEach((slot, k) => { list[slot] = members[k]!; });
  }
  return list;
}

// Case and accents ignored, digit runs compared as numbers ("item 9" before "item 10").
const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

/**
 * Sorts the Waiting table in place: open before done, then by the chosen column (reversed when
 * descending), then by text. `pageName` gives the shown name of a page id.
 */
export function sortWaiting(list: Task[], settings: Pick<Settings, 'waitingSort' | 'waitingAsc'>,
  pageName: (id: string) => string): Task[] {
  const key = (t: Task): string => {
    if (settings.waitingSort === 'task') return t.text || '';
    if (settings.waitingSort === 'page') return pageName(t.page);
    return t.person || '';
  };
  const direction = settings.waitingAsc === false ? -1 : 1;
  return list.sort((a, b) => Number(!!a.done) - Number(!!b.done)
    || direction * collator.compare(key(a), key(b))
    || collator.compare(a.text || '', b.text || ''));
}
