// What the relay gets of the planner: today's planned tasks of the three day rows, the Waiting
// list and the open Inbox, each entry reduced to the few fields the phone shows.
import type { Task, Workspace } from '../planner/model/document';

const TITLE_LIMIT = 2000;
const ID_LIMIT = 200;
const GROUPS: Readonly<Record<string, string>> = { first: 'first30', major: 'major', minor: 'minor' };

export interface TandemSnapshot {
  tasks: { id: string; title: string; group: string; date: string; completed: boolean }[];
  waiting: { id: string; title: string; completed: boolean }[];
  inbox: { id: string; title: string; createdAt: string }[];
}

/** The text as the phone gets it: trimmed and cut to 2000 UTF-16 units. */
export function tandemTitle(text: unknown): string {
  let title = String(text ?? '').trim();
  if (title.length <= TITLE_LIMIT) return title;
  title = title.slice(0, TITLE_LIMIT);
  // A cut between the two halves of a surrogate pair would send half a character, which is no
  // text at all to a strict reader on the other side.
  const last = title.charCodeAt(TITLE_LIMIT - 1);
  return last >= 0xd800 && last <= 0xdbff ? title.slice(0, -1) : title;
}

/** Whether a task takes part in Tandem at all. */
export function tandemVisible(t: Task, parked: (t: Task) => boolean): boolean {
  return !t.archived
    && !parked(t)
    && t.page !== 'reference'
    && tandemTitle(t.text) !== ''
    && typeof t.id === 'string' && t.id.length >= 1 && t.id.length <= ID_LIMIT;
}

export function tandemSnapshot(
  doc: Workspace,
  today: string,
  parked: (t: Task) => boolean,
  waitingLabel: (t: Task) => string,
): TandemSnapshot {
  const snapshot: TandemSnapshot = { tasks: [], waiting: [], inbox: [] };
  for (const t of doc.tasks) {
    if (!tandemVisible(t, parked)) continue;
    const completed = t.done === true;
    if (t.place === 'planned') {
      const group = GROUPS[t.category];
      if (t.date === today && group) snapshot.tasks.push({ id: t.id, title: tandemTitle(t.text), group, date: t.date, completed });
    } else if (t.place === 'waiting') {
      snapshot.waiting.push({ id: t.id, title: tandemTitle(waitingLabel(t)), completed });
    } else if (t.place === 'inbox' && !t.done) {
      const createdAt = nonEmpty(t.tandemCreatedAt) ?? nonEmpty(t.created) ?? today;
      snapshot.inbox.push({ id: t.id, title: tandemTitle(t.text), createdAt });
    }
  }
  return snapshot;
}

function nonEmpty(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}
