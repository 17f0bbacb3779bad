// Accomplishment reports: which completed tasks a report holds, the frozen record of them, and its
// two exports. A report is a copy taken when it is made; later changes to tasks never reach it.
import type { DateString, Report, Task, Workspace } from './document';
import { id, long, short } from './dates';
import { displayPageName } from './names';

// The browser's locale order, as String.prototype.localeCompare without options gives it.
const collator = new Intl.Collator();

/**
 * The done tasks completed from `start` to `end` inclusive, of page `project` unless it is "all",
 * archived ones and those of parked projects included: grouped by the shown name of their page in
 * locale order, each group by completion date (document order among equals).
 */
export function reportTasks(doc: Workspace, start: DateString, end: DateString, project: string): Task[] {
  const names = new Map(doc.pages.map((p) => [p.id, displayPageName(p)]));
  const nameOf = (t: Task) => names.get(t.page) ?? displayPageName(null);
  const picked = doc.tasks.filter((t) => t.done && t.completedAt >= start && t.completedAt <= end
    && (project === 'all' || t.page === project));
  // Comparing the few distinct names once is far cheaper than collating on every comparison.
  const order = new Map([...new Set(picked.map(nameOf))].sort(collator.compare).map((name, i) => [name, i]));
  const rank = new Map(picked.map((t) => [t, order.get(nameOf(t))!]));
  return picked.sort((a, b) => rank.get(a)! - rank.get(b)!
    || (a.completedAt < b.completedAt ? -1 : a.completedAt > b.completedAt ? 1 : 0));
}

/** A new report record of the selection for `start` to `end` and `project`, made on `today`. */
export function reportData(doc: Workspace, start: DateString, end: DateString, project: string, today: DateString): Report {
  const names = new Map(doc.pages.map((p) => [p.id, displayPageName(p)]));
  return {
    id: id(),
    start,
    end,
    project,
    created: today,
    rows: reportTasks(doc, start, end, project).map((t) => ({
      id: t.id,
      text: t.text,
      page: names.get(t.page) ?? displayPageName(null),
      completedAt: t.completedAt,
      tags: [...(t.tags ?? [])],
    })),
  };
}

export function reportRange(r: Report): string {
  return `${long(r.start)} – ${long(r.end)}`;
}

/** The plain-text report, lines joined by line feeds; a blank line and the page name open each group. */
export function reportText(r: Report): string {
  const lines = ['KORVEL | Accomplishments', reportRange(r), `${r.rows.length} completed`, ''];
  let page: string | null = null;
  for (const row of r.rows) {
    if (row.page !== page) {
      page = row.page;
      lines.push('', page);
    }
    lines.push(`✓ ${row.text} (${short(row.completedAt)})`);
  }
  return lines.join('\n');
}

const csvValue = (value: string) => `"${String(value ?? '').replaceAll('"', '""')}"`;

/**
 * The CSV report: a byte order mark (so spreadsheet programs read UTF-8), every value quoted,
 * rows separated by CR LF and no line break after the last.
 */
export function reportCSV(r: Report): string {
  const rows = [['Project', 'Completed', 'Task', 'Tags'],
    ...r.rows.map((row) => [row.page, row.completedAt, row.text, (row.tags ?? []).join(' ')])];
  return '\uFEFF' + rows.map((values) => values.map(csvValue).join(',')).join('\r\n');
}

/** The export's file name: brand, "-Report-", the end date and the extension. */
export function reportFileName(brand: string, r: Report, extension: 'txt' | 'csv'): string {
  return `${brand}-Report-${r.end}.${extension}`;
}

/** The done tasks whose text holds `query` (lower case, untrimmed), newest completion first. */
export function completedTasks(doc: Workspace, query: string): Task[] {
  const q = query.toLowerCase();
  return doc.tasks
    .filter((t) => t.done && t.text.toLowerCase().includes(q))
    .sort((a, b) => (a.completedAt < b.completedAt ? 1 : a.completedAt > b.completedAt ? -1 : 0));
}
