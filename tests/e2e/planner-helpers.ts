// Shared pieces of the planner's browser tests: a small stored workspace, a fixed day, and
// locators for the dashboard and the dialog fields.
import type { Locator, Page } from '@playwright/test';
import { defaults, type Task, type Workspace } from '../../web/src/planner/model/document';
import { createTask } from '../../web/src/planner/model/rules';
import { expect, openPlanner, settled, type Korvel } from './fixtures';

/** Wednesday 2026-03-04. With weeks starting on Sunday, the week runs from 2026-03-01 to 03-07. */
export const TODAY = '2026-03-04';
export const FIRST_FUTURE = '2026-03-08';

/** A stored workspace holding `tasks` (each laid over the task defaults, text included). */
export function workspace(tasks: Partial<Task>[] = [], settings: Partial<Workspace['settings']> = {}): Workspace {
  const doc = defaults(TODAY);
  doc.settings.tutorialSeen = true;
  doc.settings.nextReview = '2026-04-03';
  Object.assign(doc.settings, settings);
  doc.pages.push({ id: 'p-site', name: 'Website relaunch', color: '#43825a', notes: [], rules: 'none' });
  doc.tasks = tasks.map((p) => createTask(p.text ?? 'task', p, '2026-03-01'));
  return doc;
}

/** Stores `doc`, fixes the browser's clock on the test day and opens the planner. */
export async function startWith(page: Page, korvel: Korvel, doc: Workspace): Promise<void> {
  await korvel.store(doc);
  await page.clock.setFixedTime(new Date(2026, 2, 4, 10, 0, 0));
  await openPlanner(page);
}

/** Waits for every save, reloads the page and returns what the core stored. */
export async function reloadAndRead(page: Page, korvel: Korvel): Promise<Workspace> {
  await settled(page);
  await page.reload();
  await page.waitForFunction(() => window.korvelTest?.started === true);
  const doc = await korvel.stored();
  expect(doc).not.toBeNull();
  return doc!;
}

export const storedTask = (doc: Workspace, text: string) => doc.tasks.find((t) => t.text === text);

export const inbox = (page: Page) => page.locator('.panel.inbox');
export const waiting = (page: Page) => page.locator('.panel.waiting');
/** The task row showing `text` inside `scope`. */
export function row(scope: Page | Locator, text: string): Locator {
  const page = 'page' in scope && typeof scope.page === 'function' ? (scope as Locator).page() : scope as Page;
  return scope.locator('.task').filter({ has: page.locator('.task-text').getByText(text, { exact: true }) });
}
export const cell = (page: Page, date: string, category: string) =>
  page.locator(`.planner-grid > .cell.${category}[data-date="${date}"]`);
export const dialog = (page: Page) => page.locator('#modal');

/** The control of the dialog field captioned `label` (the n-th when two share a caption). */
export function fieldOf(page: Page, label: string, kind = 'input, select, textarea'): Locator {
  return page.locator('#modalBody .field')
    .filter({ has: page.locator('.field-label', { hasText: new RegExp(`^${label}$`) }) })
    .locator(kind);
}

/** The captions of the dialog fields that show. */
export async function visibleFields(page: Page): Promise<string[]> {
  return page.locator('#modalBody .field:visible > .field-label').allTextContents();
}

/** Opens the task menu of a row through its "⋯" button and picks `entry`. */
export async function menuPick(page: Page, r: Locator, entry: string): Promise<void> {
  await r.getByRole('button', { name: 'Task actions' }).click();
  await page.locator('#context').getByRole('menuitem', { name: entry, exact: true }).click();
}
