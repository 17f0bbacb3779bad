// Search on the large workspace, one keystroke at a time: the query grows by a letter (and is
// cleared again after the word), the results are matched and listed, and the browser lays the
// dialog out. Each figure includes the style and layout work before the next frame can show it.
import type { Workspace } from '../../web/src/planner/model/document';
import { normalize } from '../../web/src/planner/model/normalize';
import { replaceDocument } from '../../web/src/planner/state/store';
import { searchDialog } from '../../web/src/planner/dialogs/search';
import type { BenchCase, BenchContext } from './cases';

const WORD = 'project notes';
const layout = (): void => { document.getElementById('modal')!.getBoundingClientRect(); };
let typed = 0;

function open(ctx: BenchContext): void {
  replaceDocument(normalize(JSON.parse(ctx.text)) as Workspace);
  searchDialog('');
  layout();
}

function keystroke(): void {
  const field = document.querySelector<HTMLInputElement>('#modalBody .search-query');
  if (!field) throw new Error('the search dialog is not open');
  typed = typed % WORD.length + 1;
  field.value = WORD.slice(0, typed);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  layout();
}

export const searchCases: BenchCase[] = [
  { name: 'search, one keystroke (match, list, layout)', setup: open, runs: 27, run: keystroke },
];
