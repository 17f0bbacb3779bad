// The page's globals: the planner publishes window.korvel, the Tandem script its three entry
// points, the QR script its encoder. Nothing else is global; window.korvelTest exists only where
// a browser test put it before the page loaded.
import type { KorvelPage, KorvelTestHook } from '../planner/shell/api';
import type QRCode from 'qrcode-terminal/vendor/QRCode/index.js';
import type { TandemState } from '../tandem/state';

declare global {
  interface Window {
    korvel?: KorvelPage;
    /** The Tandem script adds its sync state to the planner's test hook. */
    korvelTest?: KorvelTestHook & { readonly tandem?: Readonly<TandemState> };
    tandemStart?: () => Promise<void>;
    tandemLocalSaved?: () => void;
    tandemDialog?: () => void;
    TandemQRCode?: typeof QRCode & { ErrorCorrectLevel: { L: number; M: number; Q: number; H: number } };
  }
}
