// The Future Tasks view: planned tasks of later weeks, grouped under their week.
import { CATEGORIES, DAY_NAMES } from '../model/document';
import { long, parse, today, weekOf } from '../model/dates';
import { btn, el } from '../ui/dom';
import { firstFutureDay, futureTasks } from '../model/rules';
import { pgName, S } from '../state/store';
import { taskDialog } from '../dialogs/taskDialog';
import { focusKey } from '../ui/focus';
import { rangeLabel } from '../model/range';
import { taskNode } from './taskRow';

/** The task dialog for a new future task on the first future day. */
export function addFutureTask(): void {
  taskDialog(undefined, { place: 'future-task', date: firstFutureDay(S, today()) });
}

export function showFutureTasks(root: HTMLElement): void {
  const now = today();
  const tasks = futureTasks(S, now);
  const view = el('div', 'future-view');
  view.dataset.taskList = 'future';
  view.dataset.taskListAdd = 'add:future';
  view.append(el('h2', 'view-title', 'Future Tasks'));
  const bar = el('div', 'action-row');
  const add = btn('Add future task', addFutureTask, 'primary');
  bar.append(focusKey(add, 'add:future'));
  if (!tasks.length) bar.append(el('span', 'empty', 'No future tasks yet.'));
  view.append(bar);

  let week = '';
  for (const t of tasks) {
    const w = weekOf(t.date, S.settings.weekStart);
    if (w !== week) {
      week = w;
      view.append(el('h3', 'future-week', rangeLabel(w)));
    }
    const entry = el('div', 'future-entry');
    const when = el('div', 'future-date');
    when.append(el('strong', undefined, long(t.date)), el('span', undefined, DAY_NAMES[parse(t.date).getDay()]));
    const category = CATEGORIES.find((c) => c.key === t.category)?.label ?? 'First 30';
    const detail = el('div', 'future-detail', t.page === 'home' ? category : `${category} · ${pgName(t.page)}`);
    entry.append(when, taskNode(t), detail);
    view.append(entry);
  }
  root.append(view);
}
