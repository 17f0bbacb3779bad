// The search dialog: tasks by text, person and tags, then pages, sub-pages and reference tabs.
import { short } from '../model/dates';
import { TAG_KEYS, type TagKey, type Task } from '../model/document';
import { displayPageName } from '../model/names';
import { waitingLabel } from '../model/rules';
import { search, type PageResult } from '../model/search';
import { btn, el, syncChildren } from '../ui/dom';
import { requestDraw } from '../ui/render';
import { sanitizedText } from '../ui/sanitize';
import { selectRefTab, selectSubpage, showPage } from '../commands/pages';
import { pageBy, S } from '../state/store';
import { writePending } from '../state/persistence';
import { closeModal, openModal } from './modal';
import { tagName, tagNode } from './tags';

// Reading every note on a keystroke would cost far more than a frame on a large workspace: the
// readings (the text a reader sees, in lower case) are kept by their HTML, each page search keeps
// only those it used, and idle moments after start-up read the notes ahead of the first search.
let kept = new Map<string, string>();
let used = new Map<string, string>();
const plainText = (html: string): string => sanitizedText(html).toLowerCase();
function read(html: string): string {
  let text = used.get(html);
  if (text === undefined) {
    text = kept.get(html) ?? plainText(html);
    used.set(html, text);
  }
  return text;
}
function keepUsed(): void {
  if (used.size === 0) return;
  kept = used;
  used = new Map();
}

/** Every note HTML a page search reads. */
function noteHTML(): string[] {
  writePending();
  const all: unknown[] = [];
  for (const page of S.pages) {
    for (const tab of page.refTabs ?? []) all.push(tab.html);
    for (const tab of page.subpages ?? []) all.push(tab.html);
    for (const note of Array.isArray(page.notes) ? page.notes : []) all.push(note?.html);
    all.push(page.html);
  }
  return all.filter((html): html is string => typeof html === 'string' && html !== '');
}

const SLICE_MS = 8;
const idle = (step: (deadline?: IdleDeadline) => void): void => {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(step, { timeout: 1000 });
  else setTimeout(step, 0);
};
let preparing: Promise<void> | null = null;

/**
 * Reads the notes the workspace holds now in idle moments, a few at a time, so that the first
 * keystroke of a search finds them read. Resolves when all are read.
 */
export function prepareSearch(): Promise<void> {
  preparing ??= new Promise((done) => {
    const queue = noteHTML();
    const step = (deadline?: IdleDeadline) => {
      const until = performance.now() + SLICE_MS;
      do {
        const html = queue.pop();
        if (html !== undefined && !kept.has(html)) kept.set(html, plainText(html));
      } while (queue.length > 0 && (deadline ? deadline.timeRemaining() > 1 : performance.now() < until));
      if (queue.length > 0) {
        idle(step);
        return;
      }
      preparing = null;
      done();
    };
    idle(step);
  });
  return preparing;
}

// Bringing a task into view belongs to the views, which sit above the dialogs: the shell hands
// the way in at start-up.
let jumpTask: (t: Task) => void = () => {};
export function setSearchJump(jump: (t: Task) => void): void {
  jumpTask = jump;
}

/** One result: what it says and does, and what it stands for (a task, a tab or a page). */
interface Hit {
  key: unknown;
  label: string;
  detail: string | null;
  run: () => void;
}

function hitNode(hit: Hit): HTMLElement {
  const item = el('li', 'search-result');
  item.append(btn(hit.label, hit.run, 'search-hit'));
  if (hit.detail !== null) item.append(el('div', 'search-detail', hit.detail));
  return item;
}

function taskHit(t: Task): Hit {
  return {
    key: t,
    label: `${t.done ? '✓ ' : ''}${t.place === 'waiting' ? waitingLabel(t) : t.text}`,
    detail: `${displayPageName(pageBy(t.page))} · ${t.archived ? 'Archived' : t.place}${t.date ? ` · ${short(t.date)}` : ''}`,
    run: () => {
      closeModal();
      jumpTask(t);
    },
  };
}

function pageHit(r: PageResult): Hit {
  switch (r.kind) {
    case 'reference':
      return {
        key: r.tab, label: `Reference · ${r.tab.name}`, detail: null, run: () => {
          selectRefTab(r.page, r.tab);
          showPage(pageBy(r.page.id));
          closeModal();
          requestDraw();
        },
      };
    case 'subpage':
      return {
        key: r.tab, label: `${r.page.name} · ${r.tab.name}`, detail: null, run: () => {
          closeModal();
          selectSubpage(r.page, r.tab);
        },
      };
    case 'page':
      return {
        key: r.page, label: `${displayPageName(r.page)}${r.notes ? ` · ${r.notes} matching notes` : ''}`, detail: null, run: () => {
          closeModal();
          showPage(pageBy(r.page.id));
        },
      };
  }
}

export function searchDialog(text = ''): void {
  // A workspace restored or imported since start-up brings notes no search has read.
  void prepareSearch();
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
    // A result once made is kept for the dialog's life while it says the same, so typing on, or
    // backing out of a narrow query into a broad one, mostly moves rows instead of making them.
    const made = new Map<unknown, { says: string; node: HTMLElement }>();
    const refresh = () => {
      const tags = TAG_KEYS.filter((key) => chosen.has(key));
      const found = search(S, query.value, tags, read);
      keepUsed();
      const items = [...found.tasks.map(taskHit), ...found.pages.map(pageHit)].map((hit) => {
        const says = `${hit.label}\n${hit.detail ?? ''}`;
        let row = made.get(hit.key);
        if (row?.says !== says) made.set(hit.key, row = { says, node: hitNode(hit) });
        return row.node;
      });
      if (items.length === 0) items.push(el('li', 'search-empty', 'No matches.'));
      syncChildren(list, items);
    };
    query.addEventListener('input', refresh);
    body.append(query, filter, list);
    refresh();
  }, true);
}
