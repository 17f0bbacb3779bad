// Accomplishment reports: choosing a range and a page, the saved reports, and the report view with
// its copy, its two downloads and saving. A report shown and not saved lives only in its dialog.
import type { Report } from '../model/document';
import { addDays, long, short, today } from '../model/dates';
import { reportCSV, reportData, reportFileName, reportRange, reportText } from '../model/reports';
import { validRange } from '../model/review';
import { saveReport, showFutureTasksView } from '../commands/review';
import { brandName } from '../state/appearance';
import { nav, S } from '../state/store';
import { btn, el } from '../ui/dom';
import { downloadText } from '../ui/files';
import { toast } from '../ui/toast';
import { closeModal, field, input, openModal, sel } from './modal';

/** Closes the dialog and shows the Future Tasks view. */
export function viewFutureTasks(): void {
  closeModal();
  showFutureTasksView();
}

export function reportsDialog(): void {
  openModal('Reports', (body) => {
    const grid = el('div', 'fields');
    body.append(grid);
    const from = field(grid, 'From', input(nav.week, 'date'));
    const through = field(grid, 'Through', input(nav.week ? addDays(nav.week, 6) : '', 'date'));
    const pages = S.pages.map((p) => [p.id, p.id === 'home' ? 'Planner' : p.name] as const);
    const project = field(grid, 'Project', sel([['all', 'All pages'], ...pages], 'all'), true);

    const row = el('div', 'modal-actions');
    row.append(
      btn('View Future Tasks', viewFutureTasks, 'outline'),
      btn('Generate report', () => {
        if (!validRange(from.value, through.value)) return;
        showReport(reportData(S, from.value, through.value, project.value, today()));
      }, 'primary'),
    );
    body.append(row);

    if (S.reports.length) {
      const saved = el('section', 'saved-reports');
      saved.append(el('h3', 'dialog-heading', 'Saved reports'));
      const list = el('div', 'saved-report-list');
      for (const r of S.reports) {
        list.append(btn(`${short(r.start)} – ${long(r.end)} · ${r.rows.length} completed`,
          () => showReport(r), 'outline saved-report'));
      }
      saved.append(list);
      body.append(saved);
    }
  });
}

async function copyReport(r: Report): Promise<void> {
  try {
    await navigator.clipboard.writeText(reportText(r));
    toast('Report copied');
  } catch {
    toast('Copy unavailable; export text instead');
  }
}

export function showReport(report: Report): void {
  openModal('Accomplishments', (body) => {
    const view = el('div', 'report-view');
    view.append(el('p', 'report-range', reportRange(report)), el('h3', 'report-count', `${report.rows.length} completed`));
    if (!report.rows.length) view.append(el('p', 'empty', 'No completed tasks for this period.'));
    let list: HTMLElement | null = null;
    let page: string | null = null;
    for (const row of report.rows) {
      if (!list || row.page !== page) {
        page = row.page;
        const group = el('section', 'report-group');
        list = el('ul', 'report-rows');
        group.append(el('strong', 'report-page', page), list);
        view.append(group);
      }
      list.append(el('li', undefined, `${row.text} · ${short(row.completedAt)}`));
    }
    body.append(view);

    const actions = el('div', 'modal-actions');
    actions.append(
      btn('View Future Tasks', viewFutureTasks, 'outline'),
      btn('Copy', () => { void copyReport(report); }, 'outline'),
      btn('Text', () => downloadText(reportText(report), reportFileName(brandName(), report, 'txt'), 'text/plain'), 'outline'),
      btn('CSV', () => downloadText(reportCSV(report), reportFileName(brandName(), report, 'csv'), 'text/csv;charset=utf-8'), 'outline'),
      btn('Save report', () => toast(saveReport(report) ? 'Report saved' : 'Already saved'), 'primary'),
    );
    body.append(actions);
  }, true);
}
