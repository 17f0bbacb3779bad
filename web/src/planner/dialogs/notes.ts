// The insert dialogs of notes: a table of a chosen size, and a link. Each first finds the note it
// will insert into, so that the caret it goes to is the one the user left.
import { insertHTML, targetNote } from '../commands/notes';
import { escapeHTML } from '../ui/sanitize';
import { actions, closeModal, field, input, openModal } from './modal';

const MAX_SIZE = 12;
/** The link targets a note may hold. */
const LINK_TARGET = /^(https?:\/\/|mailto:)/i;

/** A table dimension as typed: a number from 1 to 12; anything else, and 0, count as 1. */
export function tableSize(value: string): number {
  const n = Math.trunc(Number(value));
  if (!Number.isFinite(n) || n === 0) return 1;
  return Math.min(MAX_SIZE, Math.max(1, n));
}

export function tableHTML(rows: number, columns: number): string {
  const row = `<tr>${'<td><br></td>'.repeat(columns)}</tr>`;
  return `<table><tbody>${row.repeat(rows)}</tbody></table><br>`;
}

function sizeField(body: HTMLElement, label: string): HTMLInputElement {
  const node = field(body, label, input(3, 'number'));
  node.min = '1';
  node.max = String(MAX_SIZE);
  return node;
}

export function insertTable(): void {
  if (!targetNote()) return;
  openModal('Insert table', (body) => {
    const grid = body.appendChild(document.createElement('div'));
    grid.className = 'fields';
    const rows = sizeField(grid, 'Rows');
    const columns = sizeField(grid, 'Columns');
    rows.dataset.autofocus = '';
    actions(body, () => {
      const html = tableHTML(tableSize(rows.value), tableSize(columns.value));
      closeModal();
      insertHTML(html);
    }, 'Insert');
  });
}

function attributeText(text: string): string {
  return escapeHTML(text).replace(/"/g, '&quot;');
}

export function insertLink(): void {
  if (!targetNote()) return;
  openModal('Insert link', (body) => {
    const text = field(body, 'Text', input(''), true);
    const url = field(body, 'URL', input('', 'url'), true);
    url.placeholder = 'https://';
    text.dataset.autofocus = '';
    actions(body, () => {
      const href = url.value.trim();
      if (!LINK_TARGET.test(href)) {
        url.focus();
        return;
      }
      closeModal();
      insertHTML(`<a href="${attributeText(href)}" target="_blank" rel="noopener noreferrer">${escapeHTML(text.value || href)}</a>`);
    }, 'Insert');
  });
}
