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
