// The sheet of every keyboard shortcut, in the one dialog frame; "?" shows it (views/keyboard.ts).
// It lists only keys that do something: search joins it when the header shows the search field.
import { btn, byId, el } from '../ui/dom';
import { closeModal, openModal } from './modal';

/** One line of the sheet: key combinations (each a list of keys pressed together) and what they do. */
type Shortcut = { keys: string[][]; what: string; shown?: () => boolean };

const searchShown = () => !byId('search').closest<HTMLElement>('.search')!.hidden;

export const SHORTCUTS: readonly { title: string; lines: readonly Shortcut[] }[] = [
  {
    title: 'Anywhere',
    lines: [
      { keys: [['Ctrl', 'K']], what: 'Search', shown: searchShown },
      { keys: [['Ctrl', 'Alt', 'T']], what: 'Quick capture into the Inbox' },
      { keys: [['Ctrl', 'Z']], what: 'Undo the last change (outside text fields)' },
      { keys: [['Esc']], what: 'Close the dialog or menu, else clear the selection' },
      { keys: [['?']], what: 'Show these shortcuts' },
    ],
  },
  {
    title: 'Tasks',
    lines: [
      { keys: [['Tab'], ['Shift', 'Tab']], what: 'Next or previous panel, list or button' },
      { keys: [['↑'], ['↓']], what: 'Previous or next task; past a day’s “+” to the row below' },
      { keys: [['←'], ['→']], what: 'The same row, a day earlier or later' },
      { keys: [['Home'], ['End']], what: 'The first or last of a list or day' },
      { keys: [['Enter']], what: 'Open the task' },
      { keys: [['Space']], what: 'Complete or reopen the task' },
      { keys: [['Shift', 'F10']], what: 'The task’s menu' },
      { keys: [['Ctrl', 'Click']], what: 'Select or deselect a task' },
    ],
  },
  {
    title: 'Tabs and ribbon',
    lines: [
      { keys: [['←'], ['→']], what: 'Previous or next tab across the top, or ribbon tool' },
      { keys: [['↑'], ['↓']], what: 'Previous or next tab in the sidebar' },
      { keys: [['Home'], ['End']], what: 'The first or last tab or tool' },
      { keys: [['Alt', '←'], ['Alt', '→']], what: 'Move a tab, subpage or Reference tab one place' },
      { keys: [['Alt', '↑'], ['Alt', '↓']], what: 'Move a sidebar tab or subpage one place' },
      { keys: [['Shift', 'F10']], what: 'The tab’s menu' },
    ],
  },
  {
    title: 'Dialogs and menus',
    lines: [
      { keys: [['Tab'], ['Shift', 'Tab']], what: 'Next or previous control of the dialog' },
      { keys: [['Enter']], what: 'Quick capture: add to the Inbox' },
      { keys: [['Shift', 'Enter']], what: 'Quick capture: a new line' },
      { keys: [['Ctrl', 'Enter']], what: 'Task dialog: save' },
      { keys: [['↑'], ['↓']], what: 'Menu: previous or next entry' },
    ],
  },
];

function combination(keys: string[]): HTMLElement {
  const node = el('span', 'key-combo');
  keys.forEach((key, i) => {
    if (i) node.append('+');
    node.append(el('kbd', undefined, key));
  });
  return node;
}

export function showShortcuts(): void {
  openModal('Keyboard shortcuts', (body) => {
    const groups = el('div', 'shortcut-groups');
    for (const group of SHORTCUTS) {
      const section = el('section', 'shortcut-group');
      const heading = el('h3', undefined, group.title);
      const list = el('dl', 'shortcuts');
      for (const line of group.lines) {
        if (line.shown && !line.shown()) continue;
        const entry = el('div', 'shortcut');
        const keys = el('dt');
        line.keys.forEach((combo, i) => {
          if (i) keys.append(el('span', 'key-or', 'or'));
          keys.append(combination(combo));
        });
        entry.append(keys, el('dd', undefined, line.what));
        list.append(entry);
      }
      section.append(heading, list);
      groups.append(section);
    }
    const row = el('div', 'modal-actions');
    const done = btn('Close', closeModal, 'primary');
    done.dataset.autofocus = '';
    row.append(done);
    body.append(groups, row);
  }, true);
}
