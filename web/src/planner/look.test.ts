// The look's rules that can be checked without a browser: every theme's colour pairs keep their
// contrast, and every symbol the page draws is in the bundled glyph font.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { transformSync } from 'esbuild';
import { describe, expect, test } from 'vitest';
import { THEMES } from './model/document';

const ROOT = resolve(import.meta.dirname, '..', '..', '..');
const read = (path: string) => readFileSync(join(ROOT, path), 'utf8');

/** Each theme's custom properties; the first block (:root, Electric) gives the defaults. */
function themeColours(): Map<string, Record<string, string>> {
  const css = read('core/assets/styles/10-themes.css');
  const themes = new Map<string, Record<string, string>>();
  for (const [, selector, body] of css.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    const values: Record<string, string> = {};
    for (const [, name, value] of body!.matchAll(/--([\w-]+):\s*([^;]+);/g)) values[name!] = value!.trim();
    for (const [, key] of selector!.matchAll(/data-theme="(\w+)"/g)) themes.set(key!, values);
  }
  return themes;
}

/** A colour as red, green and blue from 0 to 255; a translucent one as laid over `under`. */
function rgb(value: string, under?: number[]): number[] {
  const hex = /^#([0-9a-f]{6})$/i.exec(value);
  if (hex) return [0, 2, 4].map((i) => parseInt(hex[1]!.slice(i, i + 2), 16));
  const rgba = /^rgba\((\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\)$/.exec(value);
  if (!rgba || !under) throw new Error(`not a colour this test reads: ${value}`);
  const alpha = Number(rgba[4]);
  return [1, 2, 3].map((i, k) => Number(rgba[i]) * alpha + under[k]! * (1 - alpha));
}

function luminance([r, g, b]: number[]): number {
  const channel = (v: number) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r!) + 0.7152 * channel(g!) + 0.0722 * channel(b!);
}

function contrast(a: number[], b: number[]): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

// [foreground, backgrounds]: text and glyphs need 4.5:1; focus rings and control edges 3:1.
const TEXT: [string, string[]][] = [
  ['ink', ['bg', 'panel', 'panel-2', 'field', 'highlight-soft']],
  ['ink-soft', ['bg', 'panel', 'panel-2', 'field', 'highlight-soft']],
  ['ink-faint', ['panel', 'panel-2', 'field']],
  ['link', ['bg', 'panel', 'panel-2']],
  ['danger-text', ['panel', 'panel-2', 'highlight-soft']],
  ['status-ink', ['status-bg']],
  ['primary-ink', ['primary', 'primary-hover']],
  ['capture-ink', ['capture-bg', 'capture-hover']],
  ['highlight-ink', ['highlight']],
  ['danger-ink', ['danger', 'danger-hover']],
  ['header-ink', ['header-bg', 'header-bg-2']],
  ['header-soft', ['header-bg', 'header-bg-2']],
  ['toast-ink', ['toast-bg']],
];
const EDGES: [string, string[]][] = [
  ['focus', ['bg', 'panel', 'panel-2', 'field', 'highlight-soft']],
  ['header-focus', ['header-bg', 'header-bg-2']],
  ['header-field-line', ['header-bg', 'header-bg-2']],
  ['control-line', ['bg', 'panel', 'panel-2', 'field']],
];

/** `part` of colour `a` mixed into `b`, as color-mix in srgb gives it. */
const mix = (a: number[], b: number[], part: number) => a.map((v, i) => v * part + b[i]! * (1 - part));

// Backgrounds that are no custom property of their own: a translucent colour as it shows where it
// is used, and the tints the style sheet mixes from the primary colour (color-mix).
type Colours = Record<string, string>;
const DERIVED: Record<string, (c: Colours) => number[]> = {
  'the header search field': (c) => rgb(c['header-field']!, rgb(c['header-bg']!)),
  'a hovered control on a panel': (c) => rgb(c.hover!, rgb(c.panel!)),
  'a hovered control on the paper': (c) => rgb(c.hover!, rgb(c.bg!)),
  'selected text in a field': (c) => rgb(c.selection!, rgb(c.field!)),
  'a selected task row': (c) => mix(rgb(c.primary!), rgb(c.panel!), 0.14),
  "today's planner column": (c) => mix(rgb(c.primary!), rgb(c.panel!), 0.07),
  'a drop target': (c) => mix(rgb(c.primary!), rgb(c.panel!), 0.13),
};
const TEXT_ON_DERIVED: [string[], string][] = [
  [['header-ink', 'header-soft'], 'the header search field'],
  [['ink', 'ink-soft', 'danger-text'], 'a hovered control on a panel'],
  [['ink', 'ink-soft'], 'a hovered control on the paper'],
  [['ink'], 'selected text in a field'],
  [['ink', 'ink-soft', 'danger-text'], 'a selected task row'],
  [['ink', 'ink-soft'], "today's planner column"],
  [['ink', 'ink-soft'], 'a drop target'],
];

describe('every theme keeps its contrast', () => {
  const themes = themeColours();
  test('all five themes are in the style sheet', () => {
    expect([...themes.keys()].sort()).toEqual(THEMES.map((t) => t.key).sort());
  });
  const cases = [...themes].flatMap(([theme, colours]) => [
    ...TEXT.flatMap(([fg, bgs]) => bgs.map((bg) => ({ theme, fg, bg, least: 4.5, colours }))),
    ...EDGES.flatMap(([fg, bgs]) => bgs.map((bg) => ({ theme, fg, bg, least: 3, colours }))),
  ]);
  // A translucent background is read as it shows on the panels, a translucent line on its background.
  test.each(cases)('$theme: --$fg on --$bg at $least:1 or more', ({ fg, bg, least, colours }) => {
    const back = rgb(colours[bg]!, rgb(colours.panel!));
    expect(contrast(rgb(colours[fg]!, back), back)).toBeGreaterThanOrEqual(least);
  });
  const derived = [...themes].flatMap(([theme, colours]) =>
    TEXT_ON_DERIVED.flatMap(([fgs, bg]) => fgs.map((fg) => ({ theme, fg, bg, colours }))));
  test.each(derived)('$theme: --$fg on $bg at 4.5:1 or more', ({ fg, bg, colours }) => {
    const back = DERIVED[bg]!(colours);
    expect(contrast(rgb(colours[fg]!, back), back)).toBeGreaterThanOrEqual(4.5);
  });
});

// The punctuation of running text stays with the text font, like letters and digits.
const TEXT_PUNCTUATION = new Set('·–—‘’“”');

function sources(dir: string): string[] {
  return readdirSync(join(ROOT, dir), { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && e.name.endsWith('.ts') && !e.name.endsWith('.test.ts') && !e.name.endsWith('.d.ts'))
    .map((e) => join(e.parentPath, e.name));
}

test('every symbol the page draws is in the glyph font', () => {
  const listed = new Set(read('core/assets/glyphs.txt').split('\n')
    .filter((line) => line.trim() && !line.startsWith('#')).map((line) => [...line.trim()][0]));
  const used = new Map<string, string>();
  const collect = (text: string, where: string) => {
    for (const ch of text) {
      if (ch.charCodeAt(0) < 128 || /\p{L}|\p{N}/u.test(ch) || TEXT_PUNCTUATION.has(ch)) continue;
      if (!used.has(ch)) used.set(ch, relative(ROOT, where));
    }
  };
  // Compiled first, so that comments do not count; string literals keep their characters.
  for (const file of sources('web/src')) {
    const { code } = transformSync(readFileSync(file, 'utf8'), { loader: 'ts', charset: 'utf8' });
    collect(code, file);
  }
  collect(read('web/index.html').replace(/<!--[\s\S]*?-->|<style>[\s\S]*?<\/style>/g, ''), 'web/index.html');
  for (const sheet of readdirSync(join(ROOT, 'core/assets/styles'))) {
    const css = read(`core/assets/styles/${sheet}`);
    for (const [, text] of css.matchAll(/content:\s*"([^"]*)"/g)) collect(text!, `core/assets/styles/${sheet}`);
  }
  const missing = [...used].filter(([ch]) => !listed.has(ch)).map(([ch, where]) => `${ch} (${where})`);
  expect(missing, 'add them to core/assets/glyphs.txt and run core/assets/make-glyphs.sh').toEqual([]);
});
