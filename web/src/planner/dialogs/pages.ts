// The page dialogs: project options (and a new project), with the project's Delete; new and
// renamed sub-pages and reference tabs, with their Delete.
import type { Page, Rules, SubpageRecord } from '../model/document';
import { isProjectPage, PALETTE } from '../model/document';
import { displayPageName } from '../model/names';
import { nextProjectColor, notebookOf } from '../model/pages';
import { el } from '../ui/dom';
import { toast } from '../ui/toast';
import {
  createRefTab, createSubpage, deleteNotebookTab, deleteProject, renameNotebookTab, saveProject,
} from '../commands/pages';
import { pageBy, S } from '../state/store';
import { actions, checkLine, closeModal, field, input, openModal, sel } from './modal';

/** The paper colour the options offer when a page has none of its own. */
const DEFAULT_PAPER = '#fffdfa';

const LINES: readonly [Rules, string][] = [['none', 'None'], ['ruled', 'Ruled'], ['grid', 'Grid']];

const colorOr = (value: unknown, fallback: string) =>
  (typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value) ? value : fallback);

/** Enter in a one-line field confirms its dialog. */
function confirmOnEnter(field: HTMLInputElement, save: () => void): void {
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    save();
  });
}

/** A confirmation whose confirm button, `label`, is in the danger style. */
function confirmDanger(title: string, subject: string, note: string, label: string, confirm: () => void): void {
  openModal(title, (body) => {
    body.append(el('p', 'modal-subject', subject));
    if (note) body.append(el('p', 'modal-note', note));
    const row = actions(body, confirm, label);
    row.lastElementChild!.classList.add('danger');
  });
}

/** The options of page `p` (its tab colour, and the lines and paper of its notes), or a new project. */
export function pageDialog(p?: Page): void {
  const page = p ? pageBy(p.id) ?? p : undefined;
  const named = !page || isProjectPage(page);
  const target = page ? notebookOf(page) : null;
  openModal(page ? 'Project options' : 'New project', (body) => {
    const name = named ? field(body, 'Name', input(page?.name ?? ''), true) : null;
    if (name) name.dataset.autofocus = '';
    const grid = el('div', 'fields');
    body.append(grid);
    // A colour input shows anything but "#rrggbb" as black, which a save would then store.
    const color = field(grid, 'Tab color', input(page ? colorOr(page.color, PALETTE[0]!) : nextProjectColor(S), 'color'));
    const lines = field(grid, 'Page lines', sel(LINES, target?.rules ?? 'none'));
    const paper = field(grid, 'Page color', input(colorOr(target?.pageColor, DEFAULT_PAPER), 'color'));
    const custom = checkLine(body, 'Custom page color', !!target?.pageColor);
    // Choosing a paper colour means wanting it.
    paper.addEventListener('input', () => { custom.checked = true; });

    const save = () => {
      const trimmed = name ? name.value.trim() : page!.name;
      if (name && !trimmed) {
        name.focus();
        return;
      }
      saveProject(page, {
        name: trimmed,
        color: color.value,
        rules: lines.value as Rules,
        pageColor: custom.checked ? paper.value : '',
      });
      closeModal();
    };
    if (name) confirmOnEnter(name, save);
    const del = page && isProjectPage(page) ? () => confirmDanger('Delete project?', displayPageName(page),
      'Tasks move to Inbox. Notes on this project will be removed.', 'Delete project', () => {
        deleteProject(page);
        closeModal();
      }) : undefined;
    actions(body, save, page ? 'Save' : 'Create', del);
  });
}

/** Names a new sub-page of project `p`, or renames its sub-page `t`. */
export function projectTabDialog(p: Page, t?: SubpageRecord): void {
  openModal(t ? 'Rename subpage' : 'New subpage', (body) => {
    const name = field(body, 'Name', input(t?.name ?? ''), true);
    name.dataset.autofocus = '';
    const save = () => {
      const trimmed = name.value.trim();
      if (!trimmed) {
        name.focus();
        return;
      }
      if (t) renameNotebookTab(p, t, trimmed);
      else createSubpage(p, trimmed);
      closeModal();
    };
    confirmOnEnter(name, save);
    const several = !!t && (pageBy(p.id)?.subpages?.length ?? 0) > 1;
    actions(body, save, t ? 'Save' : 'Create', several ? () => confirmDanger('Delete subpage?', t.name,
      'Notes, attachments and maps on this subpage will be removed.', 'Delete', () => {
        const removed = deleteNotebookTab(p, t);
        closeModal();
        if (removed) toast('Subpage deleted · Undo available');
      }) : undefined);
  });
}

/** Names a new tab of the Reference page `p`, or renames its tab `t`. */
export function refTabDialog(p: Page, t?: SubpageRecord): void {
  openModal(t ? 'Rename reference tab' : 'New reference tab', (body) => {
    const name = field(body, 'Name', input(t?.name ?? ''), true);
    name.dataset.autofocus = '';
    const save = () => {
      const trimmed = name.value.trim();
      if (!trimmed) {
        name.focus();
        return;
      }
      if (t) renameNotebookTab(p, t, trimmed);
      else createRefTab(p, trimmed);
      closeModal();
    };
    confirmOnEnter(name, save);
    const several = !!t && (pageBy(p.id)?.refTabs?.length ?? 0) > 1;
    actions(body, save, t ? 'Save' : 'Create', several ? () => confirmDanger('Delete reference tab?', t.name,
      '', 'Delete', () => {
        deleteNotebookTab(p, t);
        closeModal();
      }) : undefined);
  });
}
