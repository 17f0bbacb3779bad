// The six tags: digits "1"–"3" and letters "A"–"C", at most one of each group on a task.
import type { TagKey } from '../model/document';
import { DEFAULT_TAG_NAMES, TAG_KEYS } from '../model/document';
import { el } from '../ui/dom';
import { S } from '../state/store';
import { isDigitTag, toggleTag } from '../model/rules';

export function tagName(key: string): string {
  return S.settings.tagNames?.[key] || DEFAULT_TAG_NAMES[key as TagKey] || key;
}

/** The style classes of a tag's badge. */
export function tagClass(key: string): string {
  return `tag ${isDigitTag(key) ? `n${key}` : key}`;
}

/** The badge of a tag key: style "tag" plus "n1"–"n3" for a digit, the letter itself for a letter. */
export function tagNode(key: string): HTMLElement {
  const node = el('span', tagClass(key), key);
  node.title = tagName(key);
  return node;
}

/** A row of the six tag buttons; `chosen()` gives the keys picked so far. */
export function tagPicker(parent: HTMLElement, tags: readonly string[]): { chosen: () => TagKey[] } {
  let chosen = [...tags] as TagKey[];
  const row = el('div', 'tag-picker');
  row.setAttribute('role', 'group');
  row.setAttribute('aria-label', 'Tags');
  const buttons = TAG_KEYS.map((key) => {
    const button = el('button', 'tag-choice');
    button.type = 'button';
    button.append(tagNode(key));
    button.title = tagName(key);
    button.setAttribute('aria-label', `${key} · ${tagName(key)}`);
    button.addEventListener('click', () => {
      chosen = toggleTag(chosen, key);
      paint();
    });
    return button;
  });
  const paint = () => buttons.forEach((b, i) => {
    const on = chosen.includes(TAG_KEYS[i]!);
    b.classList.toggle('chosen', on);
    b.setAttribute('aria-pressed', String(on));
  });
  paint();
  row.append(...buttons);
  parent.append(row);
  return { chosen: () => [...chosen] };
}
