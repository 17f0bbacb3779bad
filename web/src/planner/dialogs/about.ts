// The about box and the two legal documents it opens, fetched fresh each time as plain text.
import { BRANDS, DEFAULT_BRAND } from '../model/document';
import { brandName } from '../state/appearance';
import { S } from '../state/store';
import { btn, el } from '../ui/dom';
import { closeModal, openModal } from './modal';

type LegalKind = 'license' | 'privacy';

const LEGAL: Readonly<Record<LegalKind, { title: string; path: string }>> = {
  license: { title: 'License Agreement', path: '/Korvel-License-Agreement.txt' },
  privacy: { title: 'Privacy Policy', path: '/Korvel-Privacy-Policy.txt' },
};
export const LEGAL_UNAVAILABLE = 'Document unavailable. A copy is in your Korvel installation folder.';

export function about(): void {
  const name = brandName();
  openModal(`About ${name}`, (body) => {
    const brand = BRANDS[Object.hasOwn(BRANDS, S.settings.branding) ? S.settings.branding : DEFAULT_BRAND]!;
    const logo = el('img', 'about-logo');
    logo.src = brand.logo;
    logo.alt = brand.name;
    const box = el('div', 'about');
    box.append(
      logo,
      el('h3', 'about-title', 'Korvel 1.43'),
      el('p', 'subtle', 'A local-first planner for the week ahead, made by the Korvel team.'),
      el('p', 'subtle', 'Korvel and its logo belong to their makers. All rights reserved.'),
    );
    const row = el('div', 'modal-actions');
    row.append(
      btn('License Agreement', () => showLegal('license'), 'outline'),
      btn('Privacy Policy', () => showLegal('privacy'), 'outline'),
      btn('Close', closeModal, 'primary'),
    );
    body.append(box, row);
  });
}

async function legalText(path: string): Promise<string> {
  try {
    const response = await fetch(path, { cache: 'no-store' });
    if (!response.ok) return LEGAL_UNAVAILABLE;
    return await response.text();
  } catch {
    return LEGAL_UNAVAILABLE;
  }
}

export function showLegal(kind: LegalKind): void {
  const { title, path } = LEGAL[kind];
  let region: HTMLElement | null = null;
  openModal(title, (body) => {
    region = el('div', 'legal-text', 'Loading…');
    region.setAttribute('role', 'region');
    region.setAttribute('aria-label', title);
    region.tabIndex = 0;
    region.dataset.autofocus = '';
    const row = el('div', 'modal-actions');
    row.append(btn('Back', about, 'outline'), btn('Close', closeModal, 'primary'));
    body.append(region, row);
  }, true);
  const shown = region as HTMLElement | null;
  void legalText(path).then((text) => {
    // Only into the dialog that asked: another may have taken the frame meanwhile.
    if (shown?.isConnected) shown.textContent = text;
  });
}
