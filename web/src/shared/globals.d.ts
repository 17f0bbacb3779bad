// The page's globals: the planner publishes window.korvel, the Tandem script its three entry
// points, the QR script its encoder. Nothing else is global; window.korvelTest exists only where
// a browser test put it before the page loaded.
import type { KorvelPage, KorvelTestHook } from '../planner/shell/api';

declare global {
  interface Window {
    korvel?: KorvelPage;
    korvelTest?: KorvelTestHook;
    tandemStart?: () => Promise<void>;
    tandemLocalSaved?: () => void;
    tandemDialog?: () => void;
  }
}
