// Local calendar dates as "YYYY-MM-DD" text, and ids. Day arithmetic works on noon of the day so
// that a daylight-saving shift can never move a result onto the neighbouring day.
import type { DateString, Id } from './document';

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** The date string of a browser date, from its local year, month and day. */
export function day(d: Date): DateString {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function today(): DateString {
  return day(new Date());
}

/** Noon local time on day `s`. A malformed `s` gives an invalid date. */
export function parse(s: DateString): Date {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (!m) return new Date(NaN);
  const d = new Date(2000, 0, 1, 12, 0, 0, 0);
  d.setFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d;
}

export function addDays(s: DateString, n: number): DateString {
  const d = parse(s);
  d.setDate(d.getDate() + n);
  return day(d);
}

/** Calendar months; the day of the month is clamped to the length of the target month. */
export function addMonths(s: DateString, n: number): DateString {
  const d = parse(s);
  const dayOfMonth = d.getDate();
  d.setDate(1);
  d.setMonth(d.getMonth() + n);
  const lastDay = new Date(d.getFullYear(), d.getMonth() + 1, 0, 12).getDate();
  d.setDate(Math.min(dayOfMonth, lastDay));
  return day(d);
}

/** The first day on or after `s` that falls on weekday `w` (0 = Sunday). */
export function nextWeekday(s: DateString, w: number): DateString {
  const weekday = parse(s).getDay();
  return addDays(s, (((w - weekday) % 7) + 7) % 7);
}

/** The first day of the planner week holding `s`; `weekStart` is read with a numeric conversion. */
export function weekOf(s: DateString, weekStart: unknown): DateString {
  const start = Number(weekStart) || 0;
  const weekday = parse(s).getDay();
  return addDays(s, -((((weekday - start) % 7) + 7) % 7));
}

/** Abbreviated month and day in the browser's locale ("Mar 6"); "" for no date. */
export function short(s: DateString): string {
  if (!s) return '';
  return formatOnce('s', s, { month: 'short', day: 'numeric' });
}

/** Abbreviated month, day and year in the browser's locale ("Mar 6, 2026"). */
export function long(s: DateString): string {
  if (!s) return '';
  return formatOnce('l', s, { month: 'short', day: 'numeric', year: 'numeric' });
}

// Locale formatting costs more than everything else a row needs, and a screen shows the same few
// dozen days many times over: each day is formatted once per form. The page's locale does not
// change while it runs.
const formatted = new Map<string, string>();

function formatOnce(form: string, s: DateString, options: Intl.DateTimeFormatOptions): string {
  const key = form + s;
  let text = formatted.get(key);
  if (text === undefined) {
    if (formatted.size >= 4096) formatted.clear();
    text = parse(s).toLocaleDateString(undefined, options);
    formatted.set(key, text);
  }
  return text;
}

export function id(): Id {
  return crypto.randomUUID();
}
