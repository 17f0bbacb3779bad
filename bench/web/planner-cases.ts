// The planner's working surface on the large workspace: a full redraw of the dashboard with a
// busy week, and one drag-and-drop move of a task between two planner cells (the drop handler's
// change, snapshot and redraw). Each is timed twice: the script alone, and with the style and
// layout work the browser does before the next frame can show it.
import { addDays, today, weekOf } from '../../web/src/planner/dates';
import type { Workspace } from '../../web/src/planner/document';
import { normalize } from '../../web/src/planner/normalize';
import { draw } from '../../web/src/planner/draw';
import { nav, replaceDocument, S } from '../../web/src/planner/store';
import { weekTasks } from '../../web/src/planner/rules';
import type { BenchCase, BenchContext } from './cases';

/** Tasks in the shown week, as a busy week holds them. */
export const WEEK_TASKS = 150;
const CATEGORIES = ['first', 'major', 'minor'] as const;

/** Inbox and Waiting items of the lighter variant; the large workspace holds about 290 of each. */
export const PANEL_TASKS = 30;

/**
 * The large workspace with exactly WEEK_TASKS planned, visible tasks in the current week; with
 * `panels`, only that many Inbox and Waiting items each (the others move to project lists).
 */
function busyWeek(ctx: BenchContext, panels = Infinity): void {
  const doc = normalize(JSON.parse(ctx.text)) as Workspace;
  replaceDocument(doc);
  const week = weekOf(today(), doc.settings.weekStart);
  nav.active = 'home';
  nav.week = nav.liveWeek = week;
  const last = addDays(week, 6);
  let inWeek = 0;
  for (const t of doc.tasks) {
    if (t.place !== 'planned' || t.archived) continue;
    const wanted = inWeek < WEEK_TASKS;
    const there = t.date >= week && t.date <= last;
    if (wanted) {
      t.date = addDays(week, inWeek % 7);
      t.category = CATEGORIES[Math.floor(inWeek / 7) % 3]!;
      inWeek++;
    } else if (there) {
      t.date = addDays(week, -7);
    }
  }
  const kept = { inbox: 0, waiting: 0 } as Record<string, number>;
  for (const t of doc.tasks) {
    if (t.place !== 'inbox' && t.place !== 'waiting') continue;
    if (++kept[t.place]! > panels) t.place = 'project';
  }
  if (weekTasks(doc, week).length !== WEEK_TASKS) throw new Error('the busy week is not as planned');
  draw();
}

const layout = (): void => { document.getElementById('workspace')!.getBoundingClientRect(); };

/** One drag of the first task of the Monday "First 30" cell to Tuesday and back, alternately. */
let forward = true;
function dragOnce(): void {
  const week = nav.week;
  const [from, to] = forward ? [addDays(week, 1), addDays(week, 2)] : [addDays(week, 2), addDays(week, 1)];
  forward = !forward;
  const source = document.querySelector<HTMLElement>(`.planner-grid > .cell.first[data-date="${from}"] .task`);
  const target = document.querySelector<HTMLElement>(`.planner-grid > .cell.first[data-date="${to}"]`);
  if (!source || !target) throw new Error('no task to drag');
  const data = new DataTransfer();
  const fire = (node: HTMLElement, type: string) => node.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
  fire(source, 'dragstart');
  fire(target, 'dragenter');
  fire(target, 'dragover');
  fire(target, 'drop');
  // The row that started the drag has been replaced by the redraw; its end still arrives.
  fire(source, 'dragend');
}

const inPanels = () => document.querySelectorAll('.panel .task').length;

export const plannerCases: BenchCase[] = [
  { name: `draw, dashboard: ${WEEK_TASKS} in the week, all Inbox and Waiting`, setup: busyWeek, run: () => draw() },
  { name: '  with style and layout', before: layout, run: () => { draw(); layout(); } },
  { name: 'drag-and-drop move', before: layout, run: dragOnce },
  { name: '  with style and layout', before: layout, run: () => { dragOnce(); layout(); } },
  {
    name: `draw, dashboard: ${WEEK_TASKS} in the week, ${PANEL_TASKS} each in Inbox and Waiting`,
    setup: (ctx) => {
      busyWeek(ctx, PANEL_TASKS);
      if (inPanels() !== 2 * PANEL_TASKS) throw new Error('the panels are not as planned');
    },
    run: () => draw(),
  },
  { name: '  with style and layout', before: layout, run: () => { draw(); layout(); } },
  { name: 'drag-and-drop move', before: layout, run: dragOnce },
  { name: '  with style and layout', before: layout, run: () => { dragOnce(); layout(); } },
];
