// The measured operations. Each runs several times against the large workspace; the figure is
// the median. Add a case here to measure another operation (the page shell is loaded, so views
// can draw into it).
import { normalize } from '../../web/src/planner/model/normalize';
import { change, flush, touch } from '../../web/src/planner/state/persistence';
import { parkedTask, replaceDocument, S } from '../../web/src/planner/state/store';
import { today } from '../../web/src/planner/model/dates';
import { waitingLabel } from '../../web/src/planner/model/rules';
import { tandemSnapshot } from '../../web/src/tandem/snapshot';
import type { Workspace } from '../../web/src/planner/model/document';

export interface BenchContext {
  /** The large workspace as compact JSON, as the core stores it. */
  text: string;
}

export interface BenchCase {
  name: string;
  /**
   * Measures what the case before it leaves (its screen, its note, its canvas); when a filter
   * leaves that case out, its setup and one untimed run come first. Cases named with two leading
   * spaces continue the one above them unless they say otherwise.
   */
  continues?: boolean;
  runs?: number;
  /** Runs once before the timed runs. */
  setup?: (ctx: BenchContext) => void | Promise<void>;
  /** Runs before each timed run, untimed. */
  before?: (ctx: BenchContext) => void | Promise<void>;
  /** The timed operation; a run that measures itself (see `untilDrawn`) returns its figure in ms. */
  run: (ctx: BenchContext) => void | number | Promise<void | number>;
}

let parsed: unknown = null;
let edits = 0;

export const cases: BenchCase[] = [
  {
    name: 'normalize',
    before: (ctx) => { parsed = JSON.parse(ctx.text); },
    run: () => { normalize(parsed); },
  },
  {
    name: 'change with its snapshot',
    setup: (ctx) => { replaceDocument(normalize(JSON.parse(ctx.text)) as Workspace); },
    run: () => change(() => { S.tasks[edits++ % S.tasks.length]!.text += '.'; }, false),
  },
  {
    name: 'save, until stored',
    before: () => touch(),
    run: () => flush(),
  },
  {
    // What the save costs the page itself: the request then runs without it.
    name: 'save, main-thread part',
    before: async () => {
      await flush();
      touch();
    },
    run: () => { void flush(); },
  },
  {
    // What the sync loop publishes after every pass: Today, the Waiting list and the open Inbox.
    name: 'Tandem snapshot',
    setup: (ctx) => { replaceDocument(normalize(JSON.parse(ctx.text)) as Workspace); },
    run: () => { tandemSnapshot(S, today(), parkedTask, waitingLabel); },
  },
];
