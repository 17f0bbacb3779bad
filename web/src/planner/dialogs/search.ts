// The search dialog: tasks by text, person and tags, then pages, sub-pages and reference tabs.
import { short } from '../model/dates';
import { TAG_KEYS, type TagKey, type Task } from '../model/document';
import { displayPageName } from '../model/names';
import { waitingLabel } from '../model/rules';
import { search, type PageResult } from '../model/search';
import { btn, el } from '../ui/dom';
import { requestDraw } from '../ui/render';
import { sanitize } from '../ui/sanitize';
import { selectRefTab, selectSubpage, showPage } from '../commands/pages';
import { pageBy, S } from '../state/store';
import { closeModal, openModal } from './modal';
import { tagName, tagNode } from './tags';

let reader: HTMLTemplateElement | null = null;

// Bringing a task into view belongs to the views, which sit above the dialogs: the shell hands
// the way in at start-up.
let jumpTask: (t: Task) => void = () => {};
export function setSearchJump(jump: (t: Task) => void): void {
  jumpTask = jump;
}

/** The text a reader sees in a note: what the sanitiser keeps, without markup. */
function plainText(html: string): string {
  reader ??= document.createElement('template');
  reader.innerHTML = sanitize(html);
  return reader.content.textContent ?? '';
}

function result(label: string, detail: string | null, run: () => void): HTMLElement {
  const item = el('li', 'search-result');
  item.append(btn(label, run, 'search-hit'));
  if (detail !== null) item.append(el('div', 'search-detail', detail));
  return item;
}

function taskResult(t: Task): HTMLElement {
  const label = `${t.done ? '✓ ' : ''}${t.place === 'waiting' ? waitingLabel(t) : t.text}`;
  const detail = `${displayPageName(pageBy(t.page))} · ${t.archived ? 'Archived' : t.place}${t.date ? ` · ${short(t.date)}` : ''}`;
  return result(label, detail, () => {
    closeModal();
    jumpTask(t);
  });
}

function pageResult(r: PageResult): HTMLElement {
  switch (r.kind) {
    case 'reference':
      return result(`Reference · ${r.tab.name}`, null, () => {
        selectRefTab(r.page, r.tab);
        showPage(pageBy(r.page.id));
        closeModal();
        requestDraw();
      });
    case 'subpage':
      return result(`${r.page.name} · ${r.tab.name}`, null, () => {
        closeModal();
        selectSubpage(r.page, r.tab);
      });
    case 'page':
      return result(`${displayPageName(r.page)}${r.notes ? ` · ${r.notes} matching notes` : ''}`, null, () => {
        closeModal();
        showPage(pageBy(r.page.id));
      });
  }
}

export function searchDialog(text = ''): void {
  openModal('Search', (body) => {
    const query = el('input', 'search-query');
    query.type = 'search';
    query.value = text;
    query.placeholder = 'Tasks, notes, projects…';
    query.setAttribute('aria-label', 'Tasks, notes, projects…');
    query.autocomplete = 'off';
    query.spellcheck = false;
    query.dataset.autofocus = '';

    const chosen = new Set<TagKey>();
    const filter = el('div', 'tag-picker search-tags');
    filter.setAttribute('role', 'group');
    filter.setAttribute('aria-label', 'Filter by tag');
    for (const key of TAG_KEYS) {
      const toggle = btn('', () => {
        if (chosen.has(key)) chosen.delete(key);
        else chosen.add(key);
        toggle.classList.toggle('chosen', chosen.has(key));
        toggle.setAttribute('aria-pressed', String(chosen.has(key)));
        refresh();
      }, 'tag-choice');
      toggle.append(tagNode(key));
      toggle.title = tagName(key);
      toggle.setAttribute('aria-label', `${key} · ${tagName(key)}`);
      toggle.setAttribute('aria-pressed', 'false');
      filter.append(toggle);
    }

    const list = el('ul', 'search-results');
    list.setAttribute('aria-label', 'Results');
    const refresh = () => {
      const tags = TAG_KEYS.filter((key) => chosen.has(key));
      const found = search(S, query.value, tags, plainText);
      const items = [...found.tasks.map(taskResult), ...found.pages.map(pageResult)];
      if (items.length === 0) items.push(el('li', 'search-empty', 'No matches.'));
      list.replaceChildren(...items);
    };
    query.addEventListener('input', refresh);
    body.append(query, filter, list);
    refresh();
  }, true);
}
