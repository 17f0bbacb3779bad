// Saving something the page holds as a download, and opening the links inside notes.
export function downloadURL(url: string, name: string): void {
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
}

const WEB_LINK = /^(https?:|mailto:)/i;

/**
 * A Ctrl or Meta click on a link inside a note: a download link is saved, a web or mail link
 * opens in a new window that gets neither opener nor referrer, anything else does nothing.
 * True when the click was such a click on a link (and is then taken).
 */
export function openNoteLink(e: MouseEvent): boolean {
  if (!(e.ctrlKey || e.metaKey) || !(e.target instanceof Element)) return false;
  const link = e.target.closest('a');
  if (!link) return false;
  e.preventDefault();
  const href = link.getAttribute('href') ?? '';
  if (link.hasAttribute('download')) downloadURL(href, link.getAttribute('download') ?? '');
  else if (WEB_LINK.test(href)) window.open(href, '_blank', 'noopener,noreferrer');
  return true;
}
