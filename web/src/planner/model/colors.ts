// The colour that pairs a waiting item with every link that points to it.
import { PALETTE } from './document';

/** A palette colour from a 31-multiplier string hash kept as an unsigned 32-bit number. */
export function depColor(id: string): string {
  let hash = 0;
  for (let i = 0; i < id.length; i++) {
    // Math.imul wraps like 32-bit multiplication; >>> 0 reads the result back as unsigned.
    hash = (Math.imul(hash, 31) + id.charCodeAt(i)) >>> 0;
  }
  return PALETTE[hash % PALETTE.length]!;
}

/** Relative luminance of "#rrggbb", or null for any other value. */
export function luminance(hex: string): number | null {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!m) return null;
  const channel = (i: number) => {
    const c = parseInt(m[1]!.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
}

export function contrast(a: number, b: number): number {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

/** Text and link colours for notes on paper of colour `paper`: dark on light paper, light on dark. */
const PAPER_INKS = {
  dark: { ink: '#1c2433', link: '#1d4f9c' },
  light: { ink: '#f4f1ea', link: '#a9cbff' },
} as const;

export function inkFor(paper: string): (typeof PAPER_INKS)[keyof typeof PAPER_INKS] | null {
  const l = luminance(paper);
  if (l === null) return null;
  const dark = luminance(PAPER_INKS.dark.ink)!;
  const light = luminance(PAPER_INKS.light.ink)!;
  return contrast(l, dark) >= contrast(l, light) ? PAPER_INKS.dark : PAPER_INKS.light;
}
