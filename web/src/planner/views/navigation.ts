// Showing a page or the Future Tasks view, and the selection. Never a document change.
import type { Page, Task } from '../model/document';
import { isDormant, isProjectPage } from '../model/document';
import { requestDraw } from '../ui/render';
import { closeModal, modalOpen } from '../dialogs/modal';
import { nav } from '../state/store';

export function openPage(p: Page | null | undefined): void {
  if (!p) return;
  if (isDormant(p)) nav.shownFutureTabs.add(p.id);
  nav.active = p.id;
  if (nav.menu === 'other' && isProjectPage(p)) nav.menu = 'home';
  nav.selected.clear();
  requestDraw();
}

export function openFutureTasks(): void {
  if (modalOpen) closeModal();
  nav.active = 'scheduled';
  nav.menu = 'other';
  nav.selected.clear();
  requestDraw();
}

export function toggleSelected(t: Task): void {
  if (!nav.selected.delete(t.id)) nav.selected.add(t.id);
  requestDraw();
}
