// Bringing any task into view: the right view, the right week or panel, then a flash on its row.
import type { Task } from '../document';
import { today, weekOf } from '../dates';
import { byId } from '../dom';
import { draw } from '../draw';
import { touch } from '../persistence';
import { isFutureTask } from '../rules';
import { nav, pageBy, parkedTask, S } from '../store';
import { taskDialog } from '../dialogs/taskDialog';
import { openPage } from './navigation';

const FLASH_MS = 2100;

function chooseView(t: Task): void {
  if (isFutureTask(S, t, today())) {
    nav.active = 'scheduled';
    nav.menu = 'other';
  } else if (t.place === 'planned' && t.date) {
    nav.active = 'home';
    nav.week = weekOf(t.date, S.settings.weekStart);
  } else if (t.place === 'inbox' || t.place === 'waiting') {
    nav.active = 'home';
    const key = t.place === 'inbox' ? 'inboxOpen' : 'waitingOpen';
    if (!S.settings[key]) {
      S.settings[key] = true;
      touch();
    }
  } else {
    nav.active = pageBy(t.page) ? t.page : 'home';
  }
}

export function jumpTask(t: Task | undefined): void {
  if (!t) return;
  if (parkedTask(t)) {
    openPage(pageBy(t.page));
    if (t.archived) {
      taskDialog(t);
      return;
    }
  } else {
    chooseView(t);
    if (t.archived) {
      taskDialog(t);
      return;
    }
    draw();
  }
  requestAnimationFrame(() => {
    const row = byId('workspace').querySelector<HTMLElement>(`.task[data-id="${CSS.escape(t.id)}"]`);
    if (!row) {
      taskDialog(t);
      return;
    }
    row.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    row.focus({ preventScroll: true });
    row.classList.add('flash');
    setTimeout(() => row.classList.remove('flash'), FLASH_MS);
  });
}
