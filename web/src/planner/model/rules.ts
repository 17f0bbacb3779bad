// The rules that give a task its life: creation, the boundary between this week's planner and
// future tasks, recurrence, follow-ups of waiting items, the Deferred Projects review, due
// processing and completion. Plain functions of the document and of today's date, so that the
// views, the dialogs and the phone sync all apply the same rules and tests can fix the date.
import type { DateString, FollowMode, TagKey, Task, Workspace } from './document';
import { isDormant } from './document';
import { addDays, addMonths, id, parse, weekOf } from './dates';

export const FOLLOW_UP_PREFIX = 'Follow up: ';
export const REVIEW_TASK_TEXT = 'Review Deferred Projects';
export const REVIEW_SYSTEM = 'future-review';

/**
 * A new task record with every default, the trimmed text and `props` laid over it (`id` and
 * `text` included). Not added to the document: the caller appends it.
 */
export function createTask(text: string, props: Partial<Task>, today: DateString): Task {
  return {
    id: id(),
    text: String(text ?? '').trim(),
    place: 'inbox',
    page: 'home',
    date: '',
    category: 'first',
    done: false,
    completedAt: '',
    archived: false,
    created: today,
    tags: [],
    deps: [],
    deadline: '',
    repeat: '',
    follow: '',
    followMode: '',
    person: '',
    ...props,
  };
}

/** True when the task belongs to a project page that is parked on the Deferred Projects page. */
export function isParked(doc: Workspace, t: Task): boolean {
  return isDormant(doc.pages.find((p) => p.id === t.page));
}

// Asked once per task when thousands are filtered, always with the same two inputs.
let lastFutureDay: { today: DateString; weekStart: unknown; day: DateString } | null = null;

/** The first day of the week after the current one, by `settings.weekStart`. */
export function firstFutureDay(doc: Workspace, today: DateString): DateString {
  const weekStart = doc.settings.weekStart;
  if (lastFutureDay?.today !== today || lastFutureDay.weekStart !== weekStart) {
    lastFutureDay = { today, weekStart, day: addDays(weekOf(today, weekStart), 7) };
  }
  return lastFutureDay.day;
}

/** Planned on or after the first future day, open, not archived and not on a parked page. */
export function isFutureTask(doc: Workspace, t: Task, today: DateString): boolean {
  return t.place === 'planned' && !!t.date && !t.archived && !t.done
    && t.date >= firstFutureDay(doc, today) && !isParked(doc, t);
}

/** The future tasks by date, then by text in the browser's locale order. */
export function futureTasks(doc: Workspace, today: DateString): Task[] {
  return doc.tasks
    .filter((t) => isFutureTask(doc, t, today))
    .sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : a.text.localeCompare(b.text)));
}

/** Whole calendar days from `a` to `b`; rounding absorbs an hour won or lost to daylight saving. */
function daysBetween(a: DateString, b: DateString): number {
  return Math.round((parse(b).getTime() - parse(a).getTime()) / 86_400_000);
}

/** Recurrences counted in days; any other non-empty value repeats monthly. */
const REPEAT_DAYS: Readonly<Record<string, number>> = { daily: 1, weekly: 7, biweekly: 14 };

/** The next date of a repeating task; "" when it does not repeat or has no date. */
export function nextOccurrence(t: Task): DateString {
  if (!t.repeat || !t.date) return '';
  const step = REPEAT_DAYS[t.repeat];
  return step ? addDays(t.date, step) : addMonths(t.date, 1);
}

/** True when some task is already the next occurrence of `t`; each task gets at most one. */
export function hasNextOccurrence(doc: Workspace, t: Task): boolean {
  return doc.tasks.some((x) => x.repeatOf === t.id);
}

/** The next occurrence of `t` on day `d`: an open copy that never joins `t`'s sequence. */
export function repeatTask(t: Task, d: DateString, today: DateString): Task {
  const copy: Task = structuredClone(t);
  let deadline = t.deadline;
  if (deadline) {
    deadline = REPEAT_DAYS[t.repeat] ? addDays(deadline, daysBetween(t.date, d)) : addMonths(deadline, 1);
  }
  return {
    ...copy,
    id: id(),
    date: d,
    deadline,
    done: false,
    archived: false,
    completedAt: '',
    repeatOf: t.id,
    created: today,
    sequence: '',
    seqIndex: 0,
  };
}

/** The follow-up date of "week" (next start of week, never today) or "month"; "" otherwise. */
export function nextFollowDate(mode: FollowMode | string, doc: Workspace, today: DateString): DateString {
  if (mode === 'week') {
    return addDays(weekOf(today, doc.settings.weekStart), 7);
  }
  if (mode === 'month') {
    return addMonths(`${today.slice(0, 8)}01`, 1);
  }
  return '';
}

/** "Alex · Website materials" for a waiting item with a person, else the text. */
export function waitingLabel(t: Task): string {
  return t.person ? `${t.person} · ${t.text}` : t.text;
}

/** Not archived and not frozen on a parked project page: what every task list shows. */
export function isListed(doc: Workspace, t: Task): boolean {
  return !t.archived && !isParked(doc, t);
}

/** The planned tasks of the seven days from `week`, done ones included, from every page. */
export function weekTasks(doc: Workspace, week: DateString): Task[] {
  const last = addDays(week, 6);
  return doc.tasks.filter((t) => t.place === 'planned' && t.date >= week && t.date <= last && isListed(doc, t));
}

/**
 * Due processing: next occurrences whose day has come, follow-ups of waiting items, and the
 * Deferred Projects review. Each pass walks the task list as it was when the pass began, so a
 * repeat that fell several periods behind catches up one occurrence per run. Returns true when
 * it appended anything; the caller marks the document changed.
 */
export function dueItems(doc: Workspace, today: DateString): boolean {
  const before = doc.tasks.length;

  for (const t of [...doc.tasks]) {
    if (isParked(doc, t) || !t.repeat || !t.date || t.place !== 'planned' || hasNextOccurrence(doc, t)) continue;
    const next = nextOccurrence(t);
    if (next <= today) doc.tasks.push(repeatTask(t, next, today));
  }

  for (const t of [...doc.tasks]) {
    if (isParked(doc, t) || t.place !== 'waiting' || t.done || t.archived || !t.follow || t.follow > today) continue;
    if (doc.tasks.some((x) => x.followOf === t.id && x.triggerDate === t.follow)) continue;
    doc.tasks.push(createTask(FOLLOW_UP_PREFIX + waitingLabel(t), {
      page: t.page, followOf: t.id, triggerDate: t.follow, highlight: true,
    }, today));
  }

  const interval = Number(doc.settings.interval);
  const nextFuture = doc.settings.nextFuture;
  if (interval > 0 && nextFuture && nextFuture <= today
    && !doc.tasks.some((x) => x.system === REVIEW_SYSTEM && !x.done)) {
    doc.tasks.push(createTask(REVIEW_TASK_TEXT, { page: 'future', system: REVIEW_SYSTEM, highlight: true }, today));
  }

  return doc.tasks.length > before;
}

/** Months until the next Deferred Projects review: 0 or a non-number counts as 3, at least 1. */
export function reviewMonths(interval: unknown): number {
  const n = Math.trunc(Number(interval));
  return Math.max(1, Number.isFinite(n) && n !== 0 ? n : 3);
}

/**
 * Completes or reopens `t` in place, with the side effects of completion: the review schedule
 * moves on, and a repeating task gets its next occurrence at once. No undo step and no save.
 */
export function setTaskCompletion(doc: Workspace, t: Task, state: boolean, today: DateString): void {
  if (!!t.done === state) return;
  t.done = state;
  t.completedAt = state ? today : '';
  if (!state) {
    t.archived = false;
    return;
  }
  if (t.system === REVIEW_SYSTEM) {
    doc.settings.nextFuture = addMonths(today, reviewMonths(doc.settings.interval));
  }
  if (!isParked(doc, t) && t.repeat && t.date && !hasNextOccurrence(doc, t)) {
    doc.tasks.push(repeatTask(t, nextOccurrence(t), today));
  }
}

/** A deferred-project entry: a task listed on the Deferred Projects page. */
export const isDeferredEntry = (t: Task): boolean => t.page === 'future' && t.place === 'project';

/**
 * Lays `props` over the task and clears what its new place does not keep: a date and a repeat
 * only while planned, a person and a follow-up only while waiting, the highlight only in the Inbox.
 */
export function applyPlace(t: Task, props: Partial<Task>): void {
  Object.assign(t, props);
  if (t.place !== 'planned') {
    t.date = '';
    t.repeat = '';
  }
  if (t.place !== 'waiting') {
    t.follow = '';
    t.followMode = '';
    t.person = '';
  }
  if (t.place !== 'inbox') t.highlight = false;
}

/** Removes the task and every dependency and sequence reference to it. Sequences keep their numbers. */
export function removeTask(doc: Workspace, id: string): void {
  doc.tasks = doc.tasks.filter((x) => x.id !== id);
  for (const x of doc.tasks) {
    if (x.deps.includes(id)) x.deps = x.deps.filter((d) => d !== id);
  }
  for (const seq of doc.sequences) {
    if (seq.ids.includes(id)) seq.ids = seq.ids.filter((d) => d !== id);
  }
}

/**
 * Makes a new sequence of `ids` in that order. The listed tasks leave every existing sequence;
 * the sequences left behind are renumbered, and those with fewer than two members dissolve.
 */
export function createSequence(doc: Workspace, ids: string[], newId = id()): void {
  const listed = new Set(ids);
  const byId = new Map(doc.tasks.map((t) => [t.id, t]));
  for (const seq of doc.sequences) {
    seq.ids = seq.ids.filter((x) => !listed.has(x));
    const keep = seq.ids.length >= 2;
    seq.ids.forEach((member, i) => {
      const t = byId.get(member);
      if (!t) return;
      t.sequence = keep ? seq.id : '';
      t.seqIndex = keep ? i + 1 : 0;
    });
  }
  doc.sequences = doc.sequences.filter((seq) => seq.ids.length >= 2);
  doc.sequences.push({ id: newId, ids: [...ids] });
  ids.forEach((member, i) => {
    const t = byId.get(member);
    if (!t) return;
    t.sequence = newId;
    t.seqIndex = i + 1;
  });
}

/** Dissolves the sequence of `t`: no member keeps a number, and the record goes. */
export function dissolveSequence(doc: Workspace, t: Task): void {
  const seqId = t.sequence;
  if (seqId) {
    for (const x of doc.tasks) {
      if (x.sequence === seqId) {
        x.sequence = '';
        x.seqIndex = 0;
      }
    }
    doc.sequences = doc.sequences.filter((seq) => seq.id !== seqId);
  }
  t.sequence = '';
  t.seqIndex = 0;
}

/** A tag key of the digit group ("1"–"3"); the others are letters ("A"–"C"). */
export const isDigitTag = (key: string): boolean => key >= '0' && key <= '9';

/** Choosing a key drops the other key of its group; choosing a chosen key removes it. */
export function toggleTag(tags: readonly string[], key: TagKey): TagKey[] {
  if (tags.includes(key)) return tags.filter((k) => k !== key) as TagKey[];
  return [...tags.filter((k) => isDigitTag(k) !== isDigitTag(key)), key] as TagKey[];
}
