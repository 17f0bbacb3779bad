// Workspaces with many projects for the tab strip's browser tests.
import type { Page } from '@playwright/test';
import { PALETTE, type Page as PlannerPage, type Workspace } from '../../web/src/planner/model/document';
import { workspace } from './planner-helpers';

const NAMES = ['Website relaunch', 'Kitchen renovation', 'Garden', 'Tax return 2025', 'Wedding', 'Novel draft',
  'Marathon training', 'Home network', 'Photo archive', 'Spanish course'];

/** A project page with sub-pages named `subpages` (the first selected). */
export function project(id: string, name: string, color: string, subpages: string[] = ['Notes']): PlannerPage {
  const tabs = subpages.map((n, i) => ({ id: `${id}-t${i}`, name: n, html: '', rules: 'none' as const, pageColor: '' }));
  return { id, name, color, notes: [], rules: 'none', subpages: tabs, activeSubpage: tabs[0]!.id };
}

/** The test workspace with `count` projects p1…pN beside "Website relaunch" (p-site). */
export function manyProjects(count: number, settings: Partial<Workspace['settings']> = {}): Workspace {
  const doc = workspace([], settings);
  doc.pages = doc.pages.filter((p) => p.id !== 'p-site');
  doc.pages.push(project('p-site', 'Website relaunch', '#43825a', ['Brief', 'Sitemap', 'Copy deck']));
  for (let i = 1; i < count; i++) {
    const name = i < NAMES.length ? NAMES[i]! : `Project ${i + 1}`;
    doc.pages.push(project(`p${i}`, name, PALETTE[i % PALETTE.length]!));
  }
  return doc;
}

/** The tab strip. */
export const strip = (page: Page) => page.getByRole('navigation', { name: 'Zevadudere and projects' });
/** The tab of the page with id `id`. */
export const tabOf = (page: Page, id: string) => page.locator(`#tabs .tab[data-page="${id}"]`);
/** The ids of the project pages in stored order. */
export const projectOrder = (doc: Workspace) => doc.pages.map((p) => p.id).filter((id) => !['home', 'future', 'reference'].includes(id));

/** Waits until no animation runs in the strip, so that a scan or a shot sees it at rest. */
export async function stripAtRest(page: Page): Promise<void> {
  await page.waitForFunction(() => document.getElementById('tabs')!.getAnimations({ subtree: true }).length === 0);
}
