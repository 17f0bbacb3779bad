// The settings dialog: pairing, startup, theme (previewed at once, kept only by "Save"), layout,
// days, the Deferred Projects interval and tag names.
import { DAY_NAMES, DEFAULT_BRAND, THEMES, type Layout, type SubpageLayout, type TagKey } from '../model/document';
import { btn, el } from '../ui/dom';
import { saveSettings } from '../commands/settings';
import { applyAppearance, restoreAppearance } from '../state/appearance';
import { S } from '../state/store';
import { closeModal, field, input, openModal, sel } from './modal';

const INTERVALS = [[0, 'Off'], [1, 'Monthly'], [2, 'Every 2 months'], [3, 'Every 3 months'], [6, 'Every 6 months'], [12, 'Yearly']] as const;
const TAG_FIELDS: readonly TagKey[] = ['A', 'B', 'C', '1', '2', '3'];
const DAYS = DAY_NAMES.map((name, i) => [i, name] as const);

function themePicker(body: HTMLElement, current: string, choose: (key: string) => void): void {
  const row = el('div', 'theme-choices');
  row.setAttribute('role', 'group');
  row.setAttribute('aria-label', 'Theme');
  const buttons = THEMES.map((theme) => {
    const button = btn('', () => {
      choose(theme.key);
      paint(theme.key);
    }, 'theme-choice');
    const swatches = el('span', 'swatches');
    swatches.setAttribute('aria-hidden', 'true');
    for (const color of theme.swatches) {
      const swatch = el('span', 'swatch');
      swatch.style.background = color;
      swatches.append(swatch);
    }
    button.append(swatches, el('span', 'theme-label', theme.label));
    return button;
  });
  const paint = (key: string) => THEMES.forEach((theme, i) => {
    buttons[i]!.classList.toggle('chosen', theme.key === key);
    buttons[i]!.setAttribute('aria-pressed', String(theme.key === key));
  });
  paint(current);
  row.append(...buttons);
  body.append(el('h3', 'settings-heading', 'Theme'), row);
}

export function settingsDialog(): void {
  openModal('Settings', (body) => {
    const s = S.settings;
    let theme = s.theme;

    const pair = el('div', 'settings-pair');
    pair.append(btn('Pair Korvel Tandem', () => {
      restoreAppearance();
      window.tandemDialog?.();
    }, 'outline'));
    body.append(pair);

    themePicker(body, theme, (key) => {
      theme = key;
      applyAppearance(DEFAULT_BRAND, key);
    });

    const grid = el('div', 'fields');
    const layout = field(grid, 'Project tabs', sel([['horizontal', 'Horizontal'], ['vertical', 'Vertical']], s.layout));
    const subpages = field(grid, 'Project subpages',
      sel([['horizontal', 'Horizontal tabs'], ['indented', 'Indented beneath project']], s.subpageLayout));
    // Indented sub-pages hang beneath a sidebar tab; horizontal tabs leave them nowhere else to go.
    subpages.addEventListener('change', () => {
      if (subpages.value === 'indented') layout.value = 'vertical';
    });
    layout.addEventListener('change', () => {
      if (layout.value === 'horizontal') subpages.value = 'horizontal';
    });
    const weekStart = field(grid, 'Week starts', sel(DAYS, Number(s.weekStart)));
    const reviewDay = field(grid, 'Weekly Review Day', sel(DAYS, Number(s.reviewDay)));
    const interval = field(grid, 'Deferred Projects review', sel(INTERVALS, Number(s.interval)));
    body.append(grid);

    const tags = el('div', 'fields tag-names');
    const names = Object.fromEntries(TAG_FIELDS.map((key) =>
      [key, field(tags, key, input(s.tagNames?.[key] ?? ''))])) as Record<TagKey, HTMLInputElement>;
    body.append(el('h3', 'settings-heading', 'Tag names'), tags);

    const row = el('div', 'modal-actions');
    row.append(
      btn('Cancel', () => {
        restoreAppearance();
        closeModal();
      }, 'outline'),
      btn('Save', () => {
        saveSettings({
          theme,
          layout: layout.value as Layout,
          subpageLayout: subpages.value as SubpageLayout,
          weekStart: Number(weekStart.value),
          reviewDay: Number(reviewDay.value),
          interval: Number(interval.value),
          tagNames: Object.fromEntries(TAG_FIELDS.map((key) => [key, names[key].value])) as Record<TagKey, string>,
        });
        closeModal();
      }, 'primary'),
    );
    body.append(row);
  }, true);
}
