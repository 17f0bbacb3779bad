// Action sequences: an ordered chain of tasks, numbered from 1. A sequence only orders and
// numbers its members; completing or deleting one does not touch the others.
import type { Task, Workspace } from '../document';
import { id } from '../dates';
import { btn, el } from '../dom';
import { actions, closeModal, openModal } from '../modal';
import { change } from '../persistence';
import { nav, S, taskBy } from '../store';
import { toast } from '../toast';

export const TOO_FEW = 'Ctrl-click two or more tasks first';

/**
 * Makes a new sequence of `ids` in that order. The listed tasks leave every existing sequence;
 * the sequences left behind are renumbered, and those with fewer than two members dissolve.
 */
export function createSequence(doc: Workspace, ids: string[], newId = id()): void {
  const listed = new Set(ids);
  const byId = new Map(doc.tasks.map((t) => [t.id, t]));
  for (const seq of doc.sequences) {
    seq.ids = seq.ids.filter((x) => !listed.has(x));
    const keep = seq.ids.length >= 2;
    seq.ids.forEach((member, i) => {
      const t = byId.get(member);
      if (!t) return;
      t.sequence = keep ? seq.id : '';
      t.seqIndex = keep ? i + 1 : 0;
    });
  }
  doc.sequences = doc.sequences.filter((seq) => seq.ids.length >= 2);
  doc.sequences.push({ id: newId, ids: [...ids] });
  ids.forEach((member, i) => {
    const t = byId.get(member);
    if (!t) return;
    t.sequence = newId;
    t.seqIndex = i + 1;
  });
}

/** Dissolves the sequence of `t`: no member keeps a number, and the record goes. */
export function dissolveSequence(doc: Workspace, t: Task): void {
  const seqId = t.sequence;
  if (seqId) {
    for (const x of doc.tasks) {
      if (x.sequence === seqId) {
        x.sequence = '';
        x.seqIndex = 0;
      }
    }
    doc.sequences = doc.sequences.filter((seq) => seq.id !== seqId);
  }
  t.sequence = '';
  t.seqIndex = 0;
}

export function seqDialog(ids: string[]): void {
  const tasks = ids.map((x) => taskBy(x)).filter((t): t is Task => !!t);
  if (tasks.length < 2) {
    toast(TOO_FEW);
    return;
  }
  openModal('Action sequence', (body) => {
    const list = el('ol', 'sequence-list');
    body.append(list);
    const swap = (i: number, j: number, focusAt: string) => {
      if (j < 0 || j >= tasks.length) return;
      [tasks[i], tasks[j]] = [tasks[j]!, tasks[i]!];
      paint();
      list.querySelectorAll<HTMLButtonElement>(focusAt)[j]?.focus();
    };
    const paint = () => {
      list.replaceChildren(...tasks.map((t, i) => {
        const row = el('li', 'sequence-row');
        const up = btn('↑', () => swap(i, i - 1, '.seq-up'), 'icon-button seq-up');
        up.title = 'Move up';
        up.setAttribute('aria-label', `Move up: ${t.text}`);
        const down = btn('↓', () => swap(i, i + 1, '.seq-down'), 'icon-button seq-down');
        down.title = 'Move down';
        down.setAttribute('aria-label', `Move down: ${t.text}`);
        row.append(el('span', 'seq-position', String(i + 1)), el('span', 'seq-text', t.text), up, down);
        return row;
      }));
    };
    paint();
    actions(body, () => {
      change(() => {
        createSequence(S, tasks.map((t) => t.id).filter((x) => taskBy(x)));
        nav.selected.clear();
      });
      closeModal();
    }, 'Create sequence');
  });
}

export function removeSequence(t: Task): void {
  change(() => dissolveSequence(S, taskBy(t.id) ?? t));
}
