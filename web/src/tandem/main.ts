// The Tandem page script. It loads before the planner's script and reaches the planner only
// through window.korvel, at call time.
import { tandemDialog } from './dialog';
import { tandemLocalSaved, tandemStart } from './start';

window.tandemStart = tandemStart;
window.tandemLocalSaved = tandemLocalSaved;
window.tandemDialog = tandemDialog;
