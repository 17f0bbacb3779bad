import { afterEach, expect, test, vi } from 'vitest';
import { installRender, isDrawing, requestDraw } from './render';

afterEach(() => installRender(() => undefined));

test('a draw asked for during a draw runs once more right after it, not inside it', () => {
  const log: string[] = [];
  let asks = 2;
  installRender(() => {
    log.push(`draw ${isDrawing()}`);
    if (asks-- > 0) {
      requestDraw();
      requestDraw();
      log.push('asked');
    }
  });
  requestDraw();
  expect(log).toEqual(['draw true', 'asked', 'draw true', 'asked', 'draw true']);
  expect(isDrawing()).toBe(false);
});

test('a render that keeps asking for itself is stopped, and a failing one does not wedge the next', () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  let runs = 0;
  installRender(() => {
    runs++;
    requestDraw();
  });
  requestDraw();
  expect([runs, error.mock.calls.length]).toEqual([4, 1]);

  installRender(() => { throw new Error('broken view'); });
  expect(() => requestDraw()).toThrow('broken view');
  let drawn = false;
  installRender(() => { drawn = true; });
  requestDraw();
  expect(drawn).toBe(true);
  error.mockRestore();
});
