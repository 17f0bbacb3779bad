// Backup files: the whole document, indented, offered as a download; restoring one replaces the
// workspace after the same repair pass as a load, and can itself be undone.
import { brandName } from '../state/appearance';
import { today } from '../model/dates';
import { el } from '../ui/dom';
import { pickFile } from '../ui/files';
import { actions, closeModal, openModal } from './modal';
import { normalize } from '../model/normalize';
import { restoreWorkspace } from '../commands/workspace';
import { writePending } from '../state/persistence';
import { S } from '../state/store';
import { showTutorial } from './tutorial';
import { toast } from '../ui/toast';
import type { Workspace } from '../model/document';

export function backupFileName(): string {
  return `${brandName()}-Backup-${today()}.json`;
}

export function backup(): void {
  writePending();
  const blob = new Blob([JSON.stringify(S, null, 2)], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const link = el('a');
  link.href = url;
  link.download = backupFileName();
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken the bytes by the time the next task runs.
  setTimeout(() => URL.revokeObjectURL(url), 0);
  toast('Backup exported');
}

/** The normalised workspace held in a backup file's text, or null when it cannot be used. */
export function readBackup(text: string): Workspace | null {
  try {
    return normalize(JSON.parse(text));
  } catch {
    return null;
  }
}

export function restore(): void {
  pickFile('.json,application/json', (file) => {
    file.text().then((text) => {
      const doc = readBackup(text);
      if (!doc) {
        toast('Invalid workspace backup');
        return;
      }
      openModal('Restore backup?', (body) => {
        body.append(el('p', undefined, 'This replaces your current workspace. Export a backup first if needed.'));
        actions(body, () => applyRestore(doc), 'Restore');
      });
    }, () => toast('Invalid workspace backup'));
  });
}

function applyRestore(doc: Workspace): void {
  restoreWorkspace(doc);
  closeModal();
  toast('Backup restored');
  if (!S.settings.tutorialSeen) showTutorial();
}
