// The names pages show under: the home page is always "Zevadudere", whatever it is called.
import type { Page } from '../document';
import { pageBy } from '../store';

export const HOME_NAME = 'Zevadudere';

export function displayPageName(p: Page | null | undefined): string {
  if (!p || p.id === 'home' || !p.name) return HOME_NAME;
  return p.name;
}

export function pgName(id: string): string {
  return displayPageName(pageBy(id));
}
