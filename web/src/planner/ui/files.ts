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

/** Saves `url` as a download named `name`, through a link that exists only for the click. */
export function downloadURL(url: string, name: string): void {
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
}

/** How long an object URL handed to a download stays valid: the browser reads it after the click. */
const RELEASE_MS = 1000;

/** Saves text `data` as a download named `name` of media type `type`. */
export function downloadText(data: string, name: string, type = 'text/plain'): void {
  const url = URL.createObjectURL(new Blob([data], { type }));
  downloadURL(url, name);
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_MS);
}
