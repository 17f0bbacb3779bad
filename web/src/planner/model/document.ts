// The workspace document: the planner's whole persistent state, one JSON object of version 1,
// with the constant tables of the interface and the defaults of a new workspace.
import { addMonths, nextWeekday, today } from './dates';

/** A local calendar date, "YYYY-MM-DD", or "" for none. Text order is calendar order. */
export type DateString = string;
/** A version-4 UUID for things the planner makes; any string is accepted on load. */
export type Id = string;
/** "#" and six hexadecimal digits. */
export type Color = string;

export type Place = 'inbox' | 'planned' | 'waiting' | 'project';
export type Category = 'first' | 'major' | 'minor';
export type Repeat = '' | 'daily' | 'weekly' | 'biweekly' | 'monthly';
export type FollowMode = '' | 'week' | 'month' | 'date';
export type TagKey = '1' | '2' | '3' | 'A' | 'B' | 'C';
export type Rules = 'none' | 'ruled' | 'grid';
export type Layout = 'horizontal' | 'vertical';
export type SubpageLayout = 'horizontal' | 'indented';
export type Reward = 'gold' | 'silver' | 'bronze';

export interface Rating {
  effort: number;
  reward: Reward;
}

export interface MapRecord {
  cells: unknown;
  edges: unknown;
  symbols: unknown;
  [key: string]: unknown;
}

/** A legacy free-positioned note inside a page's `notes`. */
export interface NoteRecord {
  id: Id;
  type?: string;
  x?: number;
  y?: number;
  w?: number;
  h?: number;
  html?: string;
  [key: string]: unknown;
}

export interface StickyRecord {
  id: Id;
  type: 'sticky';
  x: number;
  y: number;
  w?: number;
  h?: number;
  html?: string;
  [key: string]: unknown;
}

/** A sub-page of a project, or a tab of the Reference page (`map` may be absent on those). */
export interface SubpageRecord {
  id: Id;
  name: string;
  html: string;
  rules: Rules;
  pageColor: string;
  map?: MapRecord | null;
  [key: string]: unknown;
}
export type RefTabRecord = SubpageRecord;

export interface Page {
  id: Id;
  name: string;
  color: Color;
  notes: NoteRecord[];
  rules: Rules;
  pageColor?: string;
  html?: string;
  map?: MapRecord | null;
  dormant?: boolean;
  rating?: Rating | null;
  subpages?: SubpageRecord[];
  activeSubpage?: Id;
  refTabs?: RefTabRecord[];
  activeRef?: Id;
  [key: string]: unknown;
}

export interface Task {
  id: Id;
  text: string;
  place: Place;
  page: Id;
  date: DateString;
  category: Category;
  done: boolean;
  completedAt: DateString;
  archived: boolean;
  created: DateString;
  tags: TagKey[];
  deps: Id[];
  deadline: DateString;
  repeat: Repeat;
  follow: DateString;
  followMode: FollowMode;
  person: string;
  highlight?: boolean;
  rating?: Rating | null;
  sequence?: Id;
  seqIndex?: number;
  repeatOf?: Id;
  followOf?: Id;
  triggerDate?: DateString;
  system?: 'future-review';
  refMigrated?: boolean;
  tandemCreatedAt?: string;
  [key: string]: unknown;
}

export interface ReportRow {
  id: Id;
  text: string;
  page: string;
  completedAt: DateString;
  tags: TagKey[];
}

export interface Report {
  id: Id;
  start: DateString;
  end: DateString;
  project: 'all' | Id;
  created: DateString;
  rows: ReportRow[];
}

export interface Sequence {
  id: Id;
  ids: Id[];
}

export interface Settings {
  tutorialSeen: boolean;
  branding: string;
  brandThemes: Record<string, string>;
  theme: string;
  layout: Layout;
  subpageLayout: SubpageLayout;
  /** 0 = Sunday. Older documents may hold numeric strings: read through Number(). */
  weekStart: number | string;
  reviewDay: number | string;
  /** Months between Deferred Projects reviews; 0 turns them off. */
  interval: number | string;
  nextFuture: DateString;
  nextReview: DateString;
  inboxOpen: boolean;
  waitingOpen: boolean;
  waitingFirst: 'person' | 'task';
  waitingSort: 'person' | 'task' | 'page';
  waitingAsc: boolean;
  tagNames: Record<string, string>;
  /** Keys this version does not know survive load and save. */
  [key: string]: unknown;
}

export interface Workspace {
  version: 1;
  settings: Settings;
  pages: Page[];
  tasks: Task[];
  reports: Report[];
  sequences: Sequence[];
  stickies: StickyRecord[];
  /** Ids of phone operations already applied; written only by the sync engine. */
  tandemReceipts?: string[];
  /** Top-level fields this version does not know survive load and save. */
  [key: string]: unknown;
}

export interface Brand {
  name: string;
  logo: string;
  mark: string;
  icon: string;
  theme: string;
}

export const BRANDS: Readonly<Record<string, Brand>> = {
  korvel: { name: 'Korvel', logo: 'logo.webp', mark: 'logo.webp', icon: 'Korvel.ico', theme: 'electric' },
};
export const DEFAULT_BRAND = 'korvel';

export interface Theme {
  key: string;
  label: string;
  swatches: readonly [Color, Color, Color];
}

/** In the order the settings dialog shows them. */
export const THEMES: readonly Theme[] = [
  { key: 'electric', label: 'Electric Korvel', swatches: ['#2055a5', '#ffd34e', '#f8f4e7'] },
  { key: 'copper', label: 'Copper & Clover', swatches: ['#285b4a', '#c48755', '#f3efe5'] },
  { key: 'midnight', label: 'Midnight Turbo', swatches: ['#101523', '#55ddda', '#ff8751'] },
  { key: 'honey', label: 'Honeycomb', swatches: ['#302d28', '#f4b72e', '#fff6e3'] },
  { key: 'coffee', label: 'Coffeehouse', swatches: ['#50352a', '#c58b5a', '#f5e9da'] },
];
export const THEME_KEYS: readonly string[] = THEMES.map((t) => t.key);

/** New project tabs and dependency colours, in this order. */
export const PALETTE: readonly Color[] = ['#3976b8', '#8654a9', '#43825a', '#bc7250', '#2c8a91', '#bc922a', '#b94c78'];

/** In planner row order. */
export const CATEGORIES: readonly { key: Category; label: string }[] = [
  { key: 'first', label: 'First 30' },
  { key: 'major', label: 'Major Tasks' },
  { key: 'minor', label: 'Minor Tasks' },
];

/** Indexed by weekday number, 0 = Sunday. */
export const DAY_NAMES: readonly string[] = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

export const TAG_KEYS: readonly TagKey[] = ['1', '2', '3', 'A', 'B', 'C'];
export const DEFAULT_TAG_NAMES: Readonly<Record<TagKey, string>> = {
  A: 'Group A', B: 'Group B', C: 'Group C', 1: 'Gold', 2: 'Silver', 3: 'Bronze',
};

export const FIXED_PAGES: readonly { id: 'home' | 'future' | 'reference'; name: string; color: Color }[] = [
  { id: 'home', name: 'Planner', color: '#2055a5' },
  { id: 'future', name: 'Deferred Projects', color: '#b5754b' },
  { id: 'reference', name: 'Reference', color: '#8654a9' },
];
const FIXED_PAGE_IDS: ReadonlySet<string> = new Set(FIXED_PAGES.map((p) => p.id));

/** The page that holds notes written on the home page. */
export const PLANNER_NOTES_ID = 'planner-notes';

export function fixedPage(id: 'home' | 'future' | 'reference'): Page {
  const fixed = FIXED_PAGES.find((p) => p.id === id)!;
  return { id: fixed.id, name: fixed.name, color: fixed.color, notes: [], rules: 'none' };
}

export function defaultSettings(now: DateString = today()): Settings {
  return {
    tutorialSeen: false,
    branding: DEFAULT_BRAND,
    brandThemes: { korvel: 'electric', fennick: 'coffee' },
    theme: 'electric',
    layout: 'horizontal',
    subpageLayout: 'horizontal',
    weekStart: 0,
    reviewDay: 5,
    interval: 3,
    nextFuture: addMonths(now, 3),
    nextReview: nextWeekday(now, 5),
    inboxOpen: true,
    waitingOpen: true,
    waitingFirst: 'person',
    waitingSort: 'person',
    waitingAsc: true,
    tagNames: { ...DEFAULT_TAG_NAMES },
  };
}

/** A new workspace, dated from `now` (today unless given). */
export function defaults(now: DateString = today()): Workspace {
  return {
    version: 1,
    settings: defaultSettings(now),
    pages: FIXED_PAGES.map((p) => fixedPage(p.id)),
    tasks: [],
    reports: [],
    sequences: [],
    stickies: [],
  };
}

/** Any page but the three fixed ones; "planner-notes" is an ordinary project page. */
export function isProjectPage(p: Page | null | undefined): boolean {
  return !!p && !FIXED_PAGE_IDS.has(p.id);
}

/** A project page parked on the Deferred Projects page. */
export function isDormant(p: Page | null | undefined): boolean {
  return isProjectPage(p) && p!.dormant === true;
}

/** The display name of the selected brand, used in file names and dialogs. */
export function brandDisplayName(settings: Pick<Settings, 'branding'> | undefined): string {
  const key = settings && Object.hasOwn(BRANDS, settings.branding) ? settings.branding : DEFAULT_BRAND;
  return BRANDS[key]!.name;
}
