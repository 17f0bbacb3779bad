import { describe, expect, test } from 'vitest';
import { addDays, addMonths, day, long, nextWeekday, parse, short, weekOf } from './dates';

describe('addMonths clamps to the end of the target month', () => {
  test.each([
    ['2026-01-31', 1, '2026-02-28'],
    ['2024-01-31', 1, '2024-02-29'],
    ['2026-12-15', 1, '2027-01-15'],
    ['2026-03-31', -1, '2026-02-28'],
    ['2026-05-31', -13, '2025-04-30'],
    ['2026-03-06', 3, '2026-06-06'],
    ['2026-08-31', 0, '2026-08-31'],
  ])('%s %+d months is %s', (s, n, want) => {
    expect(addMonths(s, n)).toBe(want);
  });
});

describe('nextWeekday and weekOf', () => {
  test.each([
    ['2026-03-06', 5, '2026-03-06'],
    ['2026-03-07', 5, '2026-03-13'],
    ['2026-12-31', 0, '2027-01-03'],
  ])('next weekday %i on or after %s', (s, w, want) => {
    expect(nextWeekday(s, w)).toBe(want);
  });

  test.each([
    ['2026-03-01', 1, '2026-02-23'],
    ['2026-03-01', 0, '2026-03-01'],
    ['2026-03-07', 0, '2026-03-01'],
    ['2026-03-07', '6', '2026-03-07'],
    ['2026-01-01', 1, '2025-12-29'],
    ['2026-03-04', 'bogus', '2026-03-01'],
  ])('week of %s starting on weekday %s', (s, start, want) => {
    expect(weekOf(s, start)).toBe(want);
  });
});

// Both daylight-saving changes of the zones the tests run in (America/New_York: March 8 and
// November 1, 2026; Europe: March 29 and October 25, 2026). Whatever the zone, every step of one
// day lands on the next calendar day.
describe('day arithmetic across daylight-saving changes', () => {
  test.each(['2026-03-07', '2026-03-28', '2026-10-24', '2026-10-31'])('walking days from %s', (start) => {
    const seen = [start];
    for (let i = 1; i <= 3; i++) seen.push(addDays(start, i));
    const back = addDays(seen[3]!, -3);
    expect(new Set(seen).size).toBe(4);
    expect(back).toBe(start);
    for (let i = 1; i < seen.length; i++) {
      expect(Math.round((parse(seen[i]!).getTime() - parse(seen[i - 1]!).getTime()) / 3_600_000 / 24)).toBe(1);
    }
  });

  test('a whole year of single steps visits 365 distinct days', () => {
    let s = '2026-01-01';
    const days = new Set<string>();
    for (let i = 0; i < 365; i++) {
      days.add(s);
      s = addDays(s, 1);
    }
    expect(days.size).toBe(365);
    expect(s).toBe('2027-01-01');
  });
});

describe('day and parse', () => {
  test('parse gives noon of the local day and day formats it back zero-filled', () => {
    const d = parse('0987-03-06');
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()]).toEqual([987, 2, 6, 12]);
    expect(day(d)).toBe('0987-03-06');
  });

  test.each(['', '2026-3-6', 'tomorrow', '2026-03-06T00:00'])('malformed %j parses as an invalid date', (s) => {
    expect(Number.isNaN(parse(s).getTime())).toBe(true);
  });
});

describe('locale formatting', () => {
  test('short and long in the English locale, empty for no date', () => {
    // Node's default locale is whatever the machine says; pin it for the comparison.
    const spy = Date.prototype.toLocaleDateString;
    Date.prototype.toLocaleDateString = function (this: Date, _l?: Intl.LocalesArgument, o?: Intl.DateTimeFormatOptions) {
      return spy.call(this, 'en-US', o);
    };
    try {
      expect(short('2026-03-06')).toBe('Mar 6');
      expect(long('2026-03-06')).toBe('Mar 6, 2026');
      expect(short('')).toBe('');
    } finally {
      Date.prototype.toLocaleDateString = spy;
    }
  });
});
