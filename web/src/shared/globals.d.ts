// The page's globals: the planner publishes window.korvel, the Tandem script its three entry
// points, the QR script its encoder. Nothing else is global.
export {};

declare global {
  interface Window {
    tandemStart?: () => Promise<void>;
    tandemLocalSaved?: () => void;
    tandemDialog?: () => void;
  }
}
