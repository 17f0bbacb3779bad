// The Tandem page script. It loads before the planner's script and reaches the planner only
// through window.korvel, at call time.
import { tandemDialog } from './dialog';
import { tandemLocalSaved, tandemStart } from './start';
import { tandem } from './state';

window.tandemStart = tandemStart;
window.tandemLocalSaved = tandemLocalSaved;
window.tandemDialog = tandemDialog;

// A browser test that prepared the test hook sees the sync state too.
const hook: unknown = window.korvelTest;
if (typeof hook === 'object' && hook !== null) {
  Object.defineProperty(hook, 'tandem', { get: () => ({ ...tandem }), enumerable: true });
}
