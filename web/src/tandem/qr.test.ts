import { expect, test } from 'vitest';
import { qrLayout } from './qr';

test.each([
  [21, 9, 261],
  [45, 5, 265],
  [57, 4, 260],
  [82, 3, 270],
  [83, 3, 273],
  [177, 3, 555],
])('a code of %i modules: %i pixels a module, a canvas of %i', (modules, scale, size) => {
  expect(qrLayout(modules)).toEqual({ scale, size });
});
