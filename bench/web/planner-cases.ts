// The planner's working surface on the large workspace: the dashboard drawn from nothing and
// redrawn, and the three commonest edits (a drag-and-drop move between two planner cells, a
// check-box toggle, a quick capture), each with its change, undo snapshot and redraw. Every
// figure includes the style and layout work the browser does before the next frame can show it.
// The edits are timed after the previous save has finished, as when a person makes them, and the
// move once more while a save is still pending, when the undo snapshot must serialise the document.
import { addDays, today, weekOf } from '../../web/src/planner/model/dates';
import type { Workspace } from '../../web/src/planner/model/document';
import { normalize } from '../../web/src/planner/model/normalize';
import { draw } from '../../web/src/planner/draw';
import { installRender, requestDraw } from '../../web/src/planner/ui/render';
import { flush, touch } from '../../web/src/planner/state/persistence';
import { quickCapture } from '../../web/src/planner/dialogs/quickCapture';
import { nav, replaceDocument, S } from '../../web/src/planner/state/store';
import { weekTasks } from '../../web/src/planner/model/rules';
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
  installRender(draw);
  requestDraw();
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

/** Ticks (or unticks) the box of the first task of Wednesday's "Major Tasks" cell. */
function toggleOnce(): void {
  const box = document.querySelector<HTMLInputElement>(`.planner-grid > .cell.major[data-date="${addDays(nav.week, 3)}"] .task .check`);
  if (!box) throw new Error('no task to tick');
  box.click();
}

/** The quick capture dialog, open with a line typed. */
function openCapture(): void {
  quickCapture();
  document.querySelector<HTMLTextAreaElement>('#modalBody .capture-text')!.value = 'Call the supplier about the tiles';
}

function capture(): void {
  document.querySelector<HTMLTextAreaElement>('#modalBody .capture-text')!
    .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
}

/** Shows the Future Tasks view, so that the dashboard keeps no row for its next draw. */
function leaveDashboard(): void {
  nav.active = 'scheduled';
  requestDraw();
  layout();
}

const afterSave = async (): Promise<void> => {
  await flush();
  layout();
};

function surface(panels: string): BenchCase[] {
  return [
    {
      name: `first draw of the dashboard, ${panels}`,
      before: leaveDashboard,
      run: () => {
        nav.active = 'home';
        requestDraw();
        layout();
      },
    },
    { name: '  redraw, nothing changed', before: layout, run: () => { requestDraw(); layout(); } },
    { name: '  drag-and-drop move', before: afterSave, run: () => { dragOnce(); layout(); } },
    { name: '  check-box toggle', before: afterSave, run: () => { toggleOnce(); layout(); } },
    { name: '  quick capture', before: async () => { await afterSave(); openCapture(); }, run: () => { capture(); layout(); } },
    { name: '  drag-and-drop move, a save pending', before: () => { touch(); layout(); }, run: () => { dragOnce(); layout(); } },
  ];
}

export const plannerCases: BenchCase[] = [
  { ...surface(`${WEEK_TASKS} in the week, all Inbox and Waiting`)[0]!, setup: busyWeek },
  ...surface('').slice(1),
  {
    ...surface(`${WEEK_TASKS} in the week, ${PANEL_TASKS} each in Inbox and Waiting`)[0]!,
    setup: (ctx) => {
      busyWeek(ctx, PANEL_TASKS);
      if (inPanels() !== 2 * PANEL_TASKS) throw new Error('the panels are not as planned');
    },
  },
  ...surface('').slice(1),
];
