// Phone operations applied to the document. The receipts in the document make every operation
// count once: one the relay delivers again, after a reload or an abandoned pass, is skipped.
import type { Task } from '../planner/model/document';
import { korvel } from './page';
import { tandemVisible } from './snapshot';

/** An entry of the pull answer's `changes`, as far as it could be read. */
interface PhoneOp {
  opId: string;
  type?: unknown;
  itemId?: unknown;
  title?: unknown;
  at?: unknown;
  completed?: unknown;
}

/**
 * Only an operation with a text id can be recorded in the receipts (an array of strings that
 * must survive the save); one without is neither applied nor acknowledged.
 */
function readable(op: unknown): op is PhoneOp {
  return typeof op === 'object' && op !== null && typeof (op as { opId?: unknown }).opId === 'string'
    && (op as { opId: string }).opId !== '';
}

/** Applies what is new in `ops` and returns the ids to acknowledge, skipped ones included. */
export function tandemApply(ops: unknown): string[] {
  const k = korvel();
  const stored = Array.isArray(k.S.tandemReceipts) ? k.S.tandemReceipts : [];
  const seen = new Set<unknown>(stored);
  const fresh: string[] = [];
  const acknowledged: string[] = [];
  let edited = false;
  const today = k.today();
  for (const op of Array.isArray(ops) ? ops : []) {
    if (!readable(op)) continue;
    acknowledged.push(op.opId);
    if (seen.has(op.opId)) continue;
    if (op.type === 'inbox.capture') edited = capture(op, today) || edited;
    else if (op.type === 'task.complete' || op.type === 'waiting.complete') edited = complete(op, today) || edited;
    seen.add(op.opId);
    fresh.push(op.opId);
  }
  if (fresh.length) {
    k.S.tandemReceipts = [...stored, ...fresh];
    k.touch();
  }
  if (edited) {
    // An undo snapshot from before the phone's change would take it back.
    k.undoStack.length = 0;
    k.draw();
    k.toast('Korvel Tandem updated');
  }
  return acknowledged;
}

function capture(op: PhoneOp, today: string): boolean {
  const k = korvel();
  const id = typeof op.itemId === 'string' && op.itemId !== '' ? op.itemId : undefined;
  if (id !== undefined && k.taskBy(id)) return false;
  // Without a usable id the capture still lands, under an id of its own, rather than be lost.
  const props: Partial<Task> = {};
  if (id !== undefined) props.id = id;
  if (typeof op.at === 'string') props.tandemCreatedAt = op.at;
  k.S.tasks.push(k.createTask(String(op.title ?? ''), props, today));
  return true;
}

function complete(op: PhoneOp, today: string): boolean {
  const k = korvel();
  if (typeof op.itemId !== 'string' || typeof op.completed !== 'boolean') return false;
  const t = k.taskBy(op.itemId);
  if (!t || !tandemVisible(t, k.parkedTask) || !!t.done === op.completed) return false;
  const fits = op.type === 'task.complete'
    ? t.place === 'planned' && t.date !== '' && t.date <= today
    : t.place === 'waiting';
  if (!fits) return false;
  k.setTaskCompletion(k.S, t, op.completed, today);
  return true;
}
