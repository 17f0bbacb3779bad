// Search on the large workspace as a person types into it: each letter of a word goes into the
// search field as an input event, and the figure runs until the browser has drawn the results
// (matching, the list, style, layout and paint). A run types the whole word into a freshly
// opened dialog; the figure is the slowest keystroke (its median over several typings), since
// every keystroke must fit in a frame.
import { S } from '../../web/src/planner/state/store';
import { closeModal } from '../../web/src/planner/dialogs/modal';
import { prepareSearch, searchDialog } from '../../web/src/planner/dialogs/search';
import type { BenchCase, BenchContext } from './cases';
import { onDashboard } from './review-cases';
import { medianOf as median, untilDrawn } from './timing';

const WORD = 'project notes';

function field(): HTMLInputElement {
  const node = document.querySelector<HTMLInputElement>('#modalBody .search-query');
  if (!node) throw new Error('the search dialog is not open');
  return node;
}

function type(text: string): void {
  const node = field();
  node.value = text;
  node.dispatchEvent(new Event('input', { bubbles: true }));
}

/** Types the word in and backs out again, letter by letter, in a freshly opened dialog. */
async function typeWord(): Promise<number[]> {
  closeModal();
  searchDialog('');
  const times: number[] = [];
  for (let i = 1; i <= WORD.length; i++) times.push(await untilDrawn(() => type(WORD.slice(0, i))));
  for (let i = WORD.length - 1; i >= 0; i--) times.push(await untilDrawn(() => type(WORD.slice(0, i))));
  return times;
}

const WORDS_TYPED = 7;

/** Each keystroke's median over several typings; the slowest of these is the figure. */
async function slowestKeystroke(): Promise<number> {
  const typings: number[][] = [];
  for (let i = 0; i < WORDS_TYPED; i++) typings.push(await typeWord());
  return Math.max(...typings[0]!.map((_, k) => median(typings.map((times) => times[k]!))));
}

let generation = 0;

export const searchCases: BenchCase[] = [
  {
    name: 'search over the dashboard, slowest keystroke of a word, until drawn',
    // Over the dashboard, as after start-up once the idle moments have read the notes.
    setup: async (ctx: BenchContext) => {
      onDashboard(ctx);
      await prepareSearch();
    },
    runs: 1,
    run: slowestKeystroke,
  },
  {
    // A keystroke before the idle moments after start-up have read any note: every note is
    // changed (by a comment, which no reader sees) so that none of them is known yet.
    name: 'search, first keystroke, no note read yet, until drawn',
    setup: onDashboard,
    before: () => {
      closeModal();
      // Changed once the dialog is open, so that its reading ahead has only the old notes.
      searchDialog('');
      generation++;
      for (const page of S.pages) for (const tab of page.subpages ?? []) tab.html = `${tab.html.replace(/<!--\d+-->$/, '')}<!--${generation}-->`;
    },
    runs: 5,
    run: () => untilDrawn(() => type(WORD[0]!)),
  },
];
