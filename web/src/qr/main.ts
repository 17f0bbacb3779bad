// The QR encoder of the pairing dialog, published as the page's one QR global. The vendored module
// is CommonJS; its error-correction levels live in a separate file, so they ride along on the
// constructor for the dialog's `new TandemQRCode(-1, TandemQRCode.ErrorCorrectLevel.L)`.
import QRCode from 'qrcode-terminal/vendor/QRCode/index.js';
import QRErrorCorrectLevel from 'qrcode-terminal/vendor/QRCode/QRErrorCorrectLevel.js';

const TandemQRCode = Object.assign(QRCode, { ErrorCorrectLevel: QRErrorCorrectLevel });
(window as unknown as { TandemQRCode: typeof TandemQRCode }).TandemQRCode = TandemQRCode;
