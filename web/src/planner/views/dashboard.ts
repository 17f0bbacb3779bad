// The home dashboard: the Inbox and Waiting panels above the week bar and a seven-day planner
// grid with one row per task category.
import type { Category } from '../document';
import { CATEGORIES, DAY_NAMES } from '../document';
import { addDays, long, parse, today, weekOf } from '../dates';
import { btn, el } from '../dom';
import { draw } from '../draw';
import { weekTasks } from '../rules';
import { nav, S } from '../store';
import { taskDialog } from '../dialogs/taskDialog';
import { dropTarget } from './drag';
import { focusKey } from './focus';
import { orderTasks } from './order';
import { panel, restorePanelScroll } from './panels';
import { rangeLabel } from './range';
import { taskNode } from './taskRow';

function weekBar(done: number, total: number): HTMLElement {
  const bar = el('div', 'week-bar');
  const left = el('div', 'week-nav');
  const step = (label: string, tip: string, key: string, to: () => string) => {
    const b = btn(label, () => {
      nav.week = to();
      draw();
    }, key === 'today' ? 'outline week-today' : 'icon-button week-step');
    if (tip) {
      b.title = tip;
      b.setAttribute('aria-label', tip);
    }
    b.setAttribute('aria-describedby', 'weekRange');
    return focusKey(b, `week:${key}`);
  };
  const range = el('span', 'week-range', rangeLabel(nav.week));
  // The focus stays on the paging buttons across the redraw; they describe the week shown.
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
  fill.style.width = total ? `${(100 * done) / total}%` : '0%';
  meter.append(fill);
  right.append(el('span', 'progress-text', `${done}/${total} done`), meter);
  bar.append(left, right);
  return bar;
}

function plannerGrid(): HTMLElement {
  const now = today();
  const days = Array.from({ length: 7 }, (_, i) => addDays(nav.week, i));
  const byCell = new Map<string, typeof S.tasks>();
  for (const t of orderTasks(weekTasks(S, nav.week))) {
    const key = `${t.date}|${t.category}`;
    const list = byCell.get(key);
    if (list) list.push(t);
    else byCell.set(key, [t]);
  }

  const grid = el('div', 'planner-grid');
  grid.dataset.taskArea = 'grid';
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
    days.forEach((d, col) => grid.append(cell(d, key, label, now, col === 6, last, byCell.get(`${d}|${key}`) ?? [])));
  });
  return grid;
}

function cell(d: string, key: Category, label: string, now: string, lastCol: boolean, lastRow: boolean,
  tasks: typeof S.tasks): HTMLElement {
  const node = el('div', `cell ${key}`);
  if (d === now) node.classList.add('today');
  if (lastCol) node.classList.add('last');
  if (lastRow) node.classList.add('end');
  node.dataset.date = d;
  node.dataset.taskList = `cell:${d}:${key}`;
  node.setAttribute('role', 'group');
  node.setAttribute('aria-label', `${label}, ${long(d)}`);
  node.append(...tasks.map((t) => taskNode(t)));
  const tip = `Add ${label} task for ${long(d)}`;
  const add = btn('+', () => taskDialog(undefined, { place: 'planned', date: d, category: key }), 'cell-add');
  add.title = tip;
  add.setAttribute('aria-label', tip);
  focusKey(add, `add:${d}:${key}`);
  node.append(add);
  dropTarget(node, { place: 'planned', date: d, category: key });
  return node;
}

export function dashboard(root: HTMLElement): void {
  const week = weekTasks(S, nav.week);
  const view = el('div', 'dashboard');
  const panels = el('div', 'panels');
  panels.append(panel('inbox'), panel('waiting'));
  view.append(panels, weekBar(week.filter((t) => t.done).length, week.length), plannerGrid());
  root.append(view);
  restorePanelScroll(root);
}
