// Scheduling a task onto a day and planner row, this week or in a later one.
import type { Category, Task } from '../model/document';
import { CATEGORIES } from '../model/document';
import { today, weekOf } from '../model/dates';
import { el } from '../ui/dom';
import { actions, closeModal, field, input, openModal, sel } from './modal';
import { firstFutureDay } from '../model/rules';
import { nav, S } from '../state/store';
import { move } from './move';

export function schedule(t: Task, future = false): void {
  const now = today();
  const firstFuture = firstFutureDay(S, now);
  let preset = t.date || now;
  if (future && (!t.date || t.date < firstFuture)) preset = firstFuture;

  openModal(future ? 'Schedule future task' : 'Schedule task', (body) => {
    body.append(el('p', 'modal-subject', t.text));
    const grid = el('div', 'fields');
    body.append(grid);
    const date = field(grid, 'Date', input(preset, 'date'));
    if (future) date.min = firstFuture;
    const category = field(grid, 'Task type',
      sel(CATEGORIES.map((c) => [c.key, c.label] as [string, string]), t.category || 'first'));
    actions(body, () => {
      if (!date.value || (future && date.value < firstFuture)) {
        date.focus();
        return;
      }
      closeModal();
      // A day of this week (or an earlier one) is shown where it lands; a later one stays out of view.
      if (date.value < firstFuture) {
        nav.active = 'home';
        nav.week = weekOf(date.value, S.settings.weekStart);
      }
      move(t, { place: 'planned', date: date.value, category: category.value as Category });
    }, 'Schedule');
  });
}
