// Bringing any task into view: the right view, the right week or panel, then a flash on its row.
import type { Task } from '../model/document';
import { today, weekOf } from '../model/dates';
import { byId } from '../ui/dom';
import { requestDraw } from '../ui/render';
import { openPanelOf } from '../commands/view';
import { isFutureTask } from '../model/rules';
import { nav, pageBy, parkedTask, S } from '../state/store';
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
    openPanelOf(t.place);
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
    requestDraw();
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
