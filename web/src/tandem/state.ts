// The Tandem page state: one set per page, shared by the sync engine and the pairing dialog.
export const tandem = {
  /** The host holds a workspace key; the sync loop runs while this is true. */
  configured: false,
  /** The last sync status text, shown in the pairing dialog. */
  status: 'Not configured',
  /** Cuts the loop's current pause or wait short; null while the loop neither pauses nor waits. */
  wake: null as (() => void) | null,
  /** A start is under way or the loop is running in this page. */
  running: false,
  /** The sync pass's own save is running, so it does not count as a local change. */
  publishing: false,
  /** Date of the last successful sync pass. */
  lastDate: '',
  /** A save of a local change finished since the current sync pass began. */
  dirty: false,
  /** Passes that left the document alone because the user was busy (for diagnosis and tests). */
  heldBack: 0,
};

export type TandemState = typeof tandem;
