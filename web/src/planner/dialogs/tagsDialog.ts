// The Tags dialog of the ribbon: one tag for every selected task at once, and for a selection of
// deferred projects only, their effort and reward.
import { TAG_KEYS, type Task } from '../model/document';
import { isDeferredEntry } from '../model/rules';
import { btn, el } from '../ui/dom';
import { tagTasks } from '../commands/tasks';
import { taskBy } from '../state/store';
import { closeModal, openModal } from './modal';
import { editRatings } from './ratings';
import { tagName, tagNode } from './tags';

/** Whether every task, some or none has tag `key`, as a toggle button states it. */
function pressed(tasks: readonly Task[], key: string): 'true' | 'false' | 'mixed' {
  const having = tasks.filter((t) => t.tags?.includes(key as Task['tags'][number])).length;
  return having === 0 ? 'false' : having === tasks.length ? 'true' : 'mixed';
}

/** The dialog for the selected tasks `ids` (those still there). */
export function tagsDialog(ids: readonly string[]): void {
  const tasks = ids.map((x) => taskBy(x)).filter((t): t is Task => !!t);
  if (!tasks.length) return;
  openModal('Tags', (body) => {
    if (tasks.every(isDeferredEntry)) {
      body.append(btn('Effort and reward…', () => editRatings(tasks), 'outline rating-entry'));
    }
    const row = el('div', 'tag-picker');
    row.setAttribute('role', 'group');
    row.setAttribute('aria-label', 'Tags');
    for (const key of TAG_KEYS) {
      const choice = btn('', () => {
        closeModal();
        tagTasks(tasks.map((t) => t.id), key);
      }, 'tag-choice');
      choice.append(tagNode(key));
      choice.title = tagName(key);
      choice.setAttribute('aria-label', `${key} · ${tagName(key)}`);
      const state = pressed(tasks, key);
      choice.setAttribute('aria-pressed', state);
      choice.classList.toggle('chosen', state === 'true');
      row.append(choice);
    }
    body.append(row);
  });
}
