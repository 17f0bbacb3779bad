// The home dashboard: the Inbox and Waiting panels above the week bar and a seven-day planner
// grid with one row per task category.
import type { Category, Task } from '../model/document';
import { CATEGORIES, DAY_NAMES } from '../model/document';
import { addDays, long, parse, today, weekOf } from '../model/dates';
import { btn, el, setText, syncChildren } from '../ui/dom';
import { requestDraw } from '../ui/render';
import { weekTasks } from '../model/rules';
import { nav, S } from '../state/store';
import { taskDialog } from '../dialogs/taskDialog';
import { reviewDialog } from '../dialogs/review';
import { dropTarget } from './drag';
import { focusKey } from '../ui/focus';
import { orderTasks } from '../model/order';
import { panel, restorePanelScroll } from './panels';
import { rangeLabel } from '../model/range';
import { taskNode } from './taskRow';

/** The week bar, made once; each draw sets the week's range and the progress in place. */
let weekBarParts: {
  node: HTMLElement; range: HTMLElement; text: HTMLElement; fill: HTMLElement; review: HTMLElement;
} | null = null;

function weekBar(done: number, total: number): HTMLElement {
  weekBarParts ??= makeWeekBar();
  const { node, range, text, fill, review } = weekBarParts;
  setText(range, rangeLabel(nav.week));
  // The marker shows from the day the review falls due.
  const due = !!S.settings.nextReview && S.settings.nextReview <= today();
  setText(review, due ? 'Weekly Review •' : 'Weekly Review');
  setText(text, `${done}/${total} done`);
  const width = total ? `${(100 * done) / total}%` : '0%';
  if (fill.style.width !== width) fill.style.width = width;
  return node;
}

function makeWeekBar(): NonNullable<typeof weekBarParts> {
  const bar = el('div', 'week-bar');
  const left = el('div', 'week-nav');
  const step = (label: string, tip: string, key: string, to: () => string) => {
    const b = btn(label, () => {
      nav.week = to();
      requestDraw();
    }, key === 'today' ? 'outline week-today' : 'icon-button week-step');
    if (tip) {
      b.title = tip;
      b.setAttribute('aria-label', tip);
    }
    b.setAttribute('aria-describedby', 'weekRange');
    return focusKey(b, `week:${key}`);
  };
  const range = el('span', 'week-range');
  // The paging buttons keep the focus while the week changes; they describe the week shown.
  range.id = 'weekRange';
  left.append(
    el('h2', 'week-title', 'Weekly Planner'),
    step('‹', 'Previous week', 'prev', () => addDays(nav.week, -7)),
    range,
    step('›', 'Next week', 'next', () => addDays(nav.week, 7)),
    step('Today', '', 'today', () => weekOf(today(), S.settings.weekStart)),
  );

  const right = el('div', 'week-progress');
  const meter = el('div', 'progress');
  meter.setAttribute('aria-hidden', 'true');
  const fill = el('div', 'progress-fill');
  meter.append(fill);
  const text = el('span', 'progress-text');
  const review = focusKey(btn('Weekly Review', reviewDialog, 'outline week-review'), 'week:review');
  right.append(text, meter, review);
  bar.append(left, right);
  return { node: bar, range, text, fill, review };
}

/** The grid's frame (day heads, row labels, cells with their add buttons) for one week and day. */
interface Grid {
  sig: string;
  node: HTMLElement;
  /** Cell by "date|category", with its add button, which stays its last child. */
  cells: Map<string, { node: HTMLElement; add: HTMLElement }>;
}

function gridFrame(days: string[], now: string): Grid {
  const grid = el('div', 'planner-grid');
  grid.dataset.taskArea = 'grid';
  const cells = new Map<string, { node: HTMLElement; add: HTMLElement }>();
  grid.append(el('div', 'corner', 'WEEK OF'));
  for (const d of days) {
    const head = el('div', d === now ? 'day-head today' : 'day-head');
    head.append(el('span', 'day-name', DAY_NAMES[parse(d).getDay()]!.slice(0, 3)), el('span', 'day-number', String(Number(d.slice(8)))));
    if (d === now) head.setAttribute('aria-current', 'date');
    grid.append(head);
  }
  CATEGORIES.forEach(({ key, label }, row) => {
    const last = row === CATEGORIES.length - 1;
    const rowLabel = el('div', `row-label ${key}${last ? ' end' : ''}`);
    rowLabel.append(el('span', 'row-marker'), el('span', 'row-name', label));
    grid.append(rowLabel);
    days.forEach((d, col) => {
      const made = cell(d, key, label, now, col === 6, last);
      cells.set(`${d}|${key}`, made);
      grid.append(made.node);
    });
  });
  return { sig: `${days[0]}|${now}`, node: grid, cells };
}

function cell(d: string, key: Category, label: string, now: string, lastCol: boolean, lastRow: boolean): { node: HTMLElement; add: HTMLElement } {
  const node = el('div', `cell ${key}`);
  if (d === now) node.classList.add('today');
  if (lastCol) node.classList.add('last');
  if (lastRow) node.classList.add('end');
  node.dataset.date = d;
  node.dataset.taskList = `cell:${d}:${key}`;
  node.setAttribute('role', 'group');
  node.setAttribute('aria-label', `${label}, ${long(d)}`);
  const tip = `Add ${label} task for ${long(d)}`;
  const add = btn('+', () => taskDialog(undefined, { place: 'planned', date: d, category: key }), 'cell-add');
  add.title = tip;
  add.setAttribute('aria-label', tip);
  focusKey(add, `add:${d}:${key}`);
  node.append(add);
  dropTarget(node, { place: 'planned', date: d, category: key });
  return { node, add };
}

// The dashboard is kept across draws: its frame is made again only for another week or day, and
// each part is updated in place, so a change redraws what it changed. Rows come from taskNode,
// which hands back the same row while the task shows the same.
let grid: Grid | null = null;
let view: HTMLElement | null = null;

function fillGrid(week: readonly Task[]): HTMLElement {
  const now = today();
  const days = Array.from({ length: 7 }, (_, i) => addDays(nav.week, i));
  if (!grid || grid.sig !== `${days[0]}|${now}`) grid = gridFrame(days, now);
  const byCell = new Map<string, HTMLElement[]>();
  for (const t of orderTasks([...week])) {
    const key = `${t.date}|${t.category}`;
    const list = byCell.get(key);
    const row = taskNode(t);
    if (list) list.push(row);
    else byCell.set(key, [row]);
  }
  for (const [key, { node, add }] of grid.cells) syncChildren(node, [...(byCell.get(key) ?? []), add]);
  return grid.node;
}

export function dashboard(root: HTMLElement): void {
  const week = weekTasks(S, nav.week);
  const done = week.filter((t) => t.done).length;
  if (!view) view = el('div', 'dashboard');
  const panels = view.querySelector<HTMLElement>(':scope > .panels') ?? el('div', 'panels');
  syncChildren(panels, [panel('inbox'), panel('waiting')]);
  syncChildren(view, [panels, weekBar(done, week.length), fillGrid(week)]);
  if (root.firstChild !== view || root.childNodes.length !== 1) syncChildren(root, [view]);
  restorePanelScroll(root);
}
