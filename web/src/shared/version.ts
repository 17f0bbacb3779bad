// The planner's version and its core's, from version.json at the top of the tree, which the C++
// build reads too.
import versions from '../../../version.json' with { type: 'json' };

/** The planner's version: the window title is "Korvel <version>". */
export const VERSION: string = versions.korvel;
/** The marker header the core and the host's Tandem API ask of every write: the core's version. */
export const MARKER = { 'X-Korvel': versions.core } as const;
