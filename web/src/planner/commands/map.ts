// Saving a map drawn in the map maker onto the record that owns the notes.
import type { MapRecord, Page, SubpageRecord } from '../model/document';
import { isProjectPage } from '../model/document';
import { change } from '../state/persistence';
import { pageBy } from '../state/store';

/** The notes record a map belongs to, named by ids: an undo while the dialog is open replaces records. */
export interface MapOwner {
  pageId: string;
  recordId: string;
}

export function mapOwnerOf(page: Page, record: Page | SubpageRecord): MapOwner {
  return { pageId: page.id, recordId: record.id };
}

/** The record the ids name now, or null when it has gone. */
export function mapOwnerRecord(owner: MapOwner): Page | SubpageRecord | null {
  const page = pageBy(owner.pageId);
  if (!page) return null;
  if (page.id === owner.recordId) return page;
  const tabs = page.id === 'reference' ? page.refTabs : isProjectPage(page) ? page.subpages : undefined;
  return tabs?.find((t) => t.id === owner.recordId) ?? null;
}

/** Stores `map` as the owner's map in one undoable change; false when the owner has gone. */
export function saveMap(owner: MapOwner, map: MapRecord): boolean {
  if (!mapOwnerRecord(owner)) return false;
  change(() => {
    mapOwnerRecord(owner)!.map = structuredClone(map);
  });
  return true;
}
