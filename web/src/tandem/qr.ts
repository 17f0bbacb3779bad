// The pairing link as a QR code on a canvas: whole modules of a whole number of pixels, with the
// quiet zone of four modules that readers need around the code.
const QUIET = 4;
const TARGET_PX = 272;
const MIN_SCALE = 3;

/** Pixels per module and the canvas side for a code of `modules` modules. */
export function qrLayout(modules: number): { scale: number; size: number } {
  const scale = Math.max(MIN_SCALE, Math.floor(TARGET_PX / (modules + 2 * QUIET)));
  return { scale, size: (modules + 2 * QUIET) * scale };
}

export function tandemQR(url: string): HTMLCanvasElement {
  const QR = window.TandemQRCode;
  if (!QR) throw new Error('The QR encoder is missing');
  const code = new QR(-1, QR.ErrorCorrectLevel.L);
  code.addData(url);
  code.make();
  const n = code.getModuleCount();
  const { scale, size } = qrLayout(n);
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  canvas.style.cssText = 'display:block;margin:12px auto;max-width:100%;height:auto;image-rendering:pixelated';
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', 'Scan this QR code with your phone');
  const ctx = canvas.getContext('2d');
  if (!ctx) return canvas;
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, size, size);
  ctx.fillStyle = '#000';
  for (let row = 0; row < n; row++) {
    for (let col = 0; col < n; col++) {
      if (code.isDark(row, col)) ctx.fillRect((col + QUIET) * scale, (row + QUIET) * scale, scale, scale);
    }
  }
  return canvas;
}
