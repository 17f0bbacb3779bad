// Reviews and reports on the large workspace with its year of finished work: a year's report
// with its CSV, and the weekly review dialog opening over the dashboard until the browser has
// drawn it (its counts, its unfinished rows, style, layout and paint).
import { addDays, today, weekOf } from '../../web/src/planner/model/dates';
import type { Workspace } from '../../web/src/planner/model/document';
import { normalize } from '../../web/src/planner/model/normalize';
import { reportCSV, reportData } from '../../web/src/planner/model/reports';
import { nav, replaceDocument, S } from '../../web/src/planner/state/store';
import { draw } from '../../web/src/planner/draw';
import { installRender, requestDraw } from '../../web/src/planner/ui/render';
import { closeModal } from '../../web/src/planner/dialogs/modal';
import { reviewDialog } from '../../web/src/planner/dialogs/review';
import type { BenchCase, BenchContext } from './cases';
import { untilDrawn } from './timing';

const layout = (): void => { document.getElementById('modal')!.getBoundingClientRect(); };

function load(ctx: BenchContext): void {
  replaceDocument(normalize(JSON.parse(ctx.text)) as Workspace);
}

/** The large workspace on the dashboard, this week shown: what a dialog opens over. */
export function onDashboard(ctx: BenchContext): void {
  load(ctx);
  installRender(draw);
  nav.active = 'home';
  nav.week = nav.liveWeek = weekOf(today(), S.settings.weekStart);
  requestDraw();
  document.getElementById('layout')!.getBoundingClientRect();
}

function yearReport(): void {
  const now = today();
  const report = reportData(S, addDays(now, -364), now, 'all', now);
  if (report.rows.length < 4000) throw new Error('the year holds too little finished work');
  reportCSV(report);
}

export const reviewCases: BenchCase[] = [
  { name: "a year's report and its CSV", setup: load, run: yearReport },
  {
    name: 'weekly review dialog opens over the dashboard, until drawn',
    setup: onDashboard,
    before: () => { closeModal(); layout(); },
    run: () => untilDrawn(reviewDialog),
  },
];
