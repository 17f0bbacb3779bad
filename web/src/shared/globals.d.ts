// The page's globals: the planner publishes window.korvel, the Tandem script its three entry
// points, the QR script its encoder. Nothing else is global.
import type { KorvelPage } from '../planner/api';

declare global {
  interface Window {
    korvel?: KorvelPage;
    tandemStart?: () => Promise<void>;
    tandemLocalSaved?: () => void;
    tandemDialog?: () => void;
  }
}
