// Brand and theme on the page: the body's data-theme and data-brand drive the style sheet.
import { BRANDS, DEFAULT_BRAND, brandDisplayName } from '../model/document';
import { VERSION } from '../../shared/version';
import { byId } from '../ui/dom';
import { S } from './store';

/** The display name of the selected brand, used in file names and dialogs. */
export function brandName(): string {
  return brandDisplayName(S.settings);
}

export function applyAppearance(branding: string, theme: string): void {
  const key = Object.hasOwn(BRANDS, branding) ? branding : DEFAULT_BRAND;
  const brand = BRANDS[key]!;
  const body = document.body;
  if (body.dataset.theme !== theme) body.dataset.theme = theme;
  if (body.dataset.brand !== key) body.dataset.brand = key;
  // Called on every draw: only what differs is written, so an unchanged header costs nothing.
  const logo = byId<HTMLImageElement>('brandLogo');
  if (logo.getAttribute('src') !== brand.mark) logo.src = brand.mark;
  if (logo.alt !== brand.name) logo.alt = brand.name;
  const name = byId('brandName');
  if (name.textContent !== brand.name.toUpperCase()) name.textContent = brand.name.toUpperCase();
  const title = `${brand.name} ${VERSION}`;
  if (document.title !== title) document.title = title;
  const icon = document.querySelector<HTMLLinkElement>('link[rel="icon"]');
  if (icon && icon.getAttribute('href') !== brand.icon) icon.href = brand.icon;
}

/** Puts the stored look back, so a theme previewed and not saved never survives. */
export function restoreAppearance(): void {
  applyAppearance(S.settings.branding, S.settings.theme);
}
