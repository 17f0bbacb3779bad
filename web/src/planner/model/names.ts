// The names pages show under: the home page is always "Zevadudere", whatever it is called.
import type { Page } from './document';

export const HOME_NAME = 'Zevadudere';

export function displayPageName(p: Page | null | undefined): string {
  if (!p || p.id === 'home' || !p.name) return HOME_NAME;
  return p.name;
}
