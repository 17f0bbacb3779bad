// The label of a planner week, "March 1–7, 2026" or "Mar 29 – Apr 4, 2026", in the browser's locale.
import type { DateString } from './document';
import { addDays, long, parse, short } from './dates';

const labels = new Map<DateString, string>();

export function rangeLabel(w: DateString): string {
  let label = labels.get(w);
  if (label === undefined) {
    if (labels.size >= 512) labels.clear();
    label = makeLabel(w);
    labels.set(w, label);
  }
  return label;
}

function makeLabel(w: DateString): string {
  const last = addDays(w, 6);
  if (w.slice(0, 7) !== last.slice(0, 7)) return `${short(w)} – ${long(last)}`;
  const month = parse(w).toLocaleDateString(undefined, { month: 'long' });
  return `${month} ${Number(w.slice(8))}–${Number(last.slice(8))}, ${Number(w.slice(0, 4))}`;
}
