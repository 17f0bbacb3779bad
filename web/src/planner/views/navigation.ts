// Showing a page or the Future Tasks view. Never a document change.
import type { Page } from '../document';
import { isDormant, isProjectPage } from '../document';
import { draw } from '../draw';
import { closeModal, modalOpen } from '../modal';
import { nav } from '../store';

export function openPage(p: Page | null | undefined): void {
  if (!p) return;
  if (isDormant(p)) nav.shownFutureTabs.add(p.id);
  nav.active = p.id;
  if (nav.menu === 'other' && isProjectPage(p)) nav.menu = 'home';
  nav.selected.clear();
  draw();
}

export function openFutureTasks(): void {
  if (modalOpen) closeModal();
  nav.active = 'scheduled';
  nav.menu = 'other';
  nav.selected.clear();
  draw();
}
