// The task dialog: create or edit any task, in any place. Nothing reaches the document before
// the confirm button; the fields shown follow the chosen location.
import type { Category, FollowMode, Place, Repeat, Task } from '../model/document';
import { CATEGORIES, isDormant } from '../model/document';
import { today } from '../model/dates';
import { el } from '../ui/dom';
import { actions, closeModal, field, input, openModal, sel } from './modal';
import { saveTask } from '../commands/tasks';
import { createTask, firstFutureDay, isDeferredEntry, nextFollowDate, waitingLabel } from '../model/rules';
import { S } from '../state/store';
import { toast } from '../ui/toast';
import { displayPageName } from '../model/names';
import { deleteTask } from './deleteTask';
import { futureProjectDialog } from './deferred';
import { HALF_RATED, ratingFields } from './ratings';
import { tagPicker } from './tags';

/** The dialog's locations; "future-task" is stored as "planned" with a date in a later week. */
export type Location = Place | 'future-task';
export type TaskPreset = Omit<Partial<Task>, 'place'> & { place?: Location };

export const INVALID_DATE = 'Choose a valid scheduled date';

const LOCATIONS: readonly [Location, string][] = [
  ['inbox', 'Inbox'], ['planned', 'Weekly planner'], ['future-task', 'Future task'],
  ['waiting', 'Waiting'], ['project', 'Project / reference'],
];
const FOLLOW_MODES: readonly [FollowMode, string][] = [
  ['', 'None'], ['week', 'Beginning of week'], ['month', 'Beginning of month'], ['date', 'Specific date'],
];
const REPEATS: readonly [Repeat, string][] = [
  ['', 'Never'], ['daily', 'Daily'], ['weekly', 'Weekly'], ['biweekly', 'Every 2 weeks'], ['monthly', 'Monthly'],
];

/** The working values of the dialog and the location they show under. */
export function workingValues(t: Task | undefined, initial: TaskPreset, now: string): { w: Task; location: Location } {
  const { place: presetPlace, ...rest } = initial;
  const preset: Partial<Task> = presetPlace === 'future-task' ? { ...rest, place: 'planned' } : { ...rest };
  if (presetPlace && presetPlace !== 'future-task') preset.place = presetPlace;
  const w: Task = t ? { ...structuredClone(t), ...preset } : createTask('', preset, now);
  const future = presetPlace === 'future-task'
    || (w.place === 'planned' && !w.done && !!w.date && w.date >= firstFutureDay(S, now));
  return { w, location: future ? 'future-task' : w.place };
}

/** The follow-up date a mode gives; "Specific date" keeps a date stored with that mode. */
function followDateFor(mode: string, stored: Task | undefined, now: string): string {
  if (mode === 'week' || mode === 'month') return nextFollowDate(mode, S, now);
  if (mode === 'date') {
    const storedMode = stored ? stored.followMode || (stored.follow ? 'date' : '') : '';
    return storedMode === 'date' && stored!.follow ? stored!.follow : now;
  }
  return '';
}

function wrapOf(control: HTMLElement): HTMLElement {
  return control.closest<HTMLElement>('.field')!;
}

export function taskDialog(t?: Task, initial: TaskPreset = {}): void {
  // Deferred-project entries have a dialog of their own, unless asked for with other values.
  const newEntry = !t && initial.place === 'project' && initial.page === 'future';
  if (newEntry || (t && isDeferredEntry(t) && Object.keys(initial).length === 0)) {
    futureProjectDialog(t);
    return;
  }
  const now = today();
  const firstFuture = firstFutureDay(S, now);
  const { w, location } = workingValues(t, initial, now);
  const title = t ? 'Edit task' : location === 'waiting' ? 'Add waiting item' : 'New task';

  openModal(title, (body) => {
    body.classList.add('task-dialog');
    const text = el('textarea');
    text.rows = 2;
    text.value = w.text;
    text.placeholder = 'What needs doing?';
    const textField = field(body, 'Task', text, true);

    const person = input(w.person);
    person.placeholder = 'Name';
    field(body, 'Waiting on', person, true);
    if (location === 'waiting') person.dataset.autofocus = '';
    else text.dataset.autofocus = '';

    const grid = el('div', 'fields');
    body.append(grid);
    const where = field(grid, 'Location', sel(LOCATIONS, location));
    const pages = S.pages
      .filter((p) => p.id === w.page || (p.id !== 'reference' && !isDormant(p)))
      .map((p) => [p.id, displayPageName(p)] as [string, string]);
    const project = field(grid, 'Project', sel(pages, w.page));
    const date = field(grid, 'Scheduled for', input(w.date || (location === 'future-task' ? firstFuture : now), 'date'));
    const category = field(grid, 'Task type', sel(CATEGORIES.map((c) => [c.key, c.label] as [string, string]), w.category));
    const deadline = field(grid, 'Hard deadline', input(w.deadline, 'date'));
    const storedMode = w.followMode || (w.follow ? 'date' : '');
    const followMode = field(grid, 'Follow-up', sel(FOLLOW_MODES, storedMode));
    const follow = field(grid, 'Date', input(w.follow || followDateFor(storedMode, t, now), 'date'));
    const repeat = field(grid, 'Repeat', sel(REPEATS, w.repeat));
    const waitingItems = S.tasks
      .filter((x) => x.place === 'waiting' && !x.archived && x.id !== w.id)
      .map((x) => [x.id, waitingLabel(x)] as [string, string]);
    const dep = field(grid, 'Waiting on', sel([['', 'None'], ...waitingItems], w.deps[0] ?? ''));

    const tagsWrap = el('div', 'field full');
    tagsWrap.append(el('span', 'field-label', 'Tags'));
    const tags = tagPicker(tagsWrap, w.tags);
    body.append(tagsWrap);

    const rating = ratingFields(body, w.rating);

    const update = () => {
      const loc = where.value as Location;
      const planned = loc === 'planned' || loc === 'future-task';
      const waiting = loc === 'waiting';
      for (const c of [date, category, repeat]) wrapOf(c).hidden = !planned;
      if (loc === 'future-task') {
        date.min = firstFuture;
        if (!date.value || date.value < firstFuture) date.value = firstFuture;
      } else {
        date.removeAttribute('min');
      }
      wrapOf(person).hidden = !waiting;
      wrapOf(followMode).hidden = !waiting;
      wrapOf(deadline).hidden = waiting;
      wrapOf(dep).hidden = waiting;
      const personFirst = waiting && S.settings.waitingFirst === 'person';
      if (personFirst) textField.closest('.field')!.before(wrapOf(person));
      else textField.closest('.field')!.after(wrapOf(person));
      wrapOf(follow).hidden = !waiting || !followMode.value;
      follow.readOnly = followMode.value !== 'date';
      rating.node.hidden = !(loc === 'project' && project.value === 'future');
    };
    where.addEventListener('change', update);
    project.addEventListener('change', update);
    followMode.addEventListener('change', () => {
      follow.value = followDateFor(followMode.value, t, now);
      update();
    });
    update();

    const save = () => {
      const loc = where.value as Location;
      const place: Place = loc === 'future-task' ? 'planned' : loc;
      if (!text.value.trim()) {
        text.focus();
        return;
      }
      if (place === 'waiting' && !person.value.trim()) {
        person.focus();
        return;
      }
      if (place === 'planned' && (!date.value || (loc === 'future-task' && date.value < firstFuture))) {
        date.focus();
        toast(INVALID_DATE);
        return;
      }
      if (place === 'waiting' && followMode.value && !follow.value) {
        follow.focus();
        return;
      }
      const rated = !rating.node.hidden;
      if (rated && !rating.valid()) {
        toast(HALF_RATED);
        rating.focus();
        return;
      }
      const values: Partial<Task> = {
        text: text.value.trim(),
        place,
        page: project.value,
        date: place === 'planned' ? date.value : '',
        category: category.value as Category,
        deadline: place === 'waiting' ? '' : deadline.value,
        person: place === 'waiting' ? person.value.trim() : '',
        follow: place === 'waiting' && followMode.value ? follow.value : '',
        followMode: place === 'waiting' ? followMode.value as FollowMode : '',
        repeat: place === 'planned' ? repeat.value as Repeat : '',
        tags: tags.chosen(),
        rating: rated ? rating.rating() : (t?.rating ?? null),
        deps: place === 'waiting' || !dep.value ? [] : [dep.value],
        highlight: !!w.highlight && place === 'inbox',
      };
      saveTask(t, values, now);
      closeModal();
      toast(t ? 'Task updated' : 'Task added');
    };

    text.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        save();
      }
    });
    actions(body, save, t ? 'Save' : 'Add task', t ? () => deleteTask(t) : undefined);
  });
}
