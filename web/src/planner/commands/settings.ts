// Saving the settings dialog: one undoable change.
import { addMonths, nextWeekday, today, weekOf } from '../model/dates';
import { DEFAULT_BRAND, TAG_KEYS, type Layout, type SubpageLayout, type TagKey } from '../model/document';
import { change } from '../state/persistence';
import { nav, S } from '../state/store';

export interface SettingsValues {
  theme: string;
  layout: Layout;
  subpageLayout: SubpageLayout;
  weekStart: number;
  reviewDay: number;
  interval: number;
  /** The tag name fields as typed. */
  tagNames: Record<TagKey, string>;
}

export function saveSettings(values: SettingsValues): void {
  change(() => {
    const s = S.settings;
    const now = today();
    const reviewDayChanged = Number(s.reviewDay) !== values.reviewDay;
    const intervalChanged = Number(s.interval) !== values.interval;
    s.branding = DEFAULT_BRAND;
    s.theme = values.theme;
    s.brandThemes = { ...s.brandThemes, [DEFAULT_BRAND]: values.theme };
    s.layout = values.layout;
    s.subpageLayout = values.subpageLayout;
    s.weekStart = values.weekStart;
    s.reviewDay = values.reviewDay;
    s.interval = values.interval;
    if (reviewDayChanged) s.nextReview = nextWeekday(now, values.reviewDay);
    if (intervalChanged) s.nextFuture = addMonths(now, Math.max(1, values.interval));
    const names: Record<string, string> = { ...s.tagNames };
    for (const key of TAG_KEYS) names[key] = values.tagNames[key].trim() || key;
    s.tagNames = names;
  });
  nav.liveWeek = nav.week = weekOf(today(), S.settings.weekStart);
}
