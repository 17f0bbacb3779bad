// The Startup section of the settings dialog: whether the host plays its intro, and its sound.
// These preferences belong to the core, not to the workspace, so each change is sent at once and
// neither the dialog's Save nor its Cancel nor undo touches them.
import { el } from '../ui/dom';
import { presentation, updatePresentation } from '../state/presentation';
import { checkLine } from './modal';

export function startupSettings(parent: HTMLElement): void {
  parent.append(el('hr', 'modal-separator'), el('h3', 'modal-section', 'Startup'));
  const show = checkLine(parent, 'Show startup animation', presentation.showStartup !== false);
  const sound = checkLine(parent, 'Play startup sound', presentation.playStartupSound !== false);
  sound.disabled = !show.checked;
  show.addEventListener('change', () => {
    sound.disabled = !show.checked;
    void updatePresentation({ showStartup: show.checked });
  });
  sound.addEventListener('change', () => {
    void updatePresentation({ playStartupSound: sound.checked });
  });
}
