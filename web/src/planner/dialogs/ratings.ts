// Effort and reward of deferred-project entries: the badge, the two fields and the rating dialog.
import type { Rating, Reward, Task } from '../model/document';
import { el } from '../ui/dom';
import { actions, closeModal, field, openModal, sel } from './modal';
import { rateTasks } from '../commands/tasks';
import { toast } from '../ui/toast';

export const REWARD_LABELS: Readonly<Record<Reward, string>> = {
  gold: 'Gold · High reward',
  silver: 'Silver · Moderate reward',
  bronze: 'Bronze · Low reward',
};
const EFFORTS = [['', 'Unrated'], ['1', '1 · Low'], ['2', '2 · Moderate'], ['3', '3 · High']] as const;
export const HALF_RATED = 'Choose both effort and reward, or leave both unrated.';

export function validRating(r: unknown): r is Rating {
  if (!r || typeof r !== 'object') return false;
  const { effort, reward } = r as Record<string, unknown>;
  return [1, 2, 3].includes(Number(effort)) && typeof reward === 'string' && Object.hasOwn(REWARD_LABELS, reward);
}

/** The badge of a valid rating: the effort digit, named with effort and reward; null otherwise. */
export function ratingNode(r: unknown): HTMLElement | null {
  if (!validRating(r)) return null;
  const effort = String(Number(r.effort));
  const label = `Effort ${effort} · ${REWARD_LABELS[r.reward]}`;
  const node = el('span', `tag rating ${r.reward}`, effort);
  node.title = label;
  node.setAttribute('role', 'img');
  node.setAttribute('aria-label', label);
  return node;
}

export interface RatingFields {
  node: HTMLElement;
  /** The chosen rating, or null unless both are chosen. */
  rating(): Rating | null;
  /** Both chosen, or neither. */
  valid(): boolean;
  focus(): void;
}

export function ratingFields(parent: HTMLElement, r: Rating | null | undefined): RatingFields {
  const grid = el('div', 'fields rating-fields');
  const valid = validRating(r);
  const effort = field(grid, 'Effort', sel(EFFORTS, valid ? Number(r.effort) : ''));
  const reward = field(grid, 'Expected reward',
    sel([['', 'Unrated'], ...Object.entries(REWARD_LABELS)] as [string, string][], valid ? r.reward : ''));
  parent.append(grid);
  return {
    node: grid,
    rating: () => (effort.value && reward.value ? { effort: Number(effort.value), reward: reward.value as Reward } : null),
    valid: () => !effort.value === !reward.value,
    focus: () => (effort.value ? reward : effort).focus(),
  };
}

/** The rating of one or several deferred-project entries. */
export function editRatings(tasks: Task[]): void {
  openModal('Effort and reward', (body) => {
    if (tasks.length > 1) body.append(el('p', 'modal-note', `${tasks.length} projects selected`));
    const fields = ratingFields(body, tasks.length === 1 ? tasks[0]!.rating : null);
    actions(body, () => {
      if (!fields.valid()) {
        toast(HALF_RATED);
        fields.focus();
        return;
      }
      rateTasks(tasks.map((t) => t.id), fields.rating());
      closeModal();
    });
  });
}
