// The page's one hidden file input, shared by restore and the note inserts: each pick hands the
// chosen file to the handler waiting for it, once.
import { byId } from './dom';

let waiting: ((file: File) => void) | null = null;

export function pickFile(accept: string, handler: (file: File) => void): void {
  const input = byId<HTMLInputElement>('fileInput');
  input.accept = accept;
  input.value = '';
  waiting = handler;
  input.click();
}

export function wireFileInput(): void {
  const input = byId<HTMLInputElement>('fileInput');
  input.addEventListener('change', () => {
    const handler = waiting;
    waiting = null;
    const file = input.files?.[0];
    if (handler && file) handler(file);
  });
}
