// The phone companion page: three lists from the desktop's last snapshot, a capture field, and a
// check box on each Today task and Waiting On item. Titles are only ever set as text.
import type { Row } from './model';
import { GROUP_LABEL, pairCode, screen } from './model';
import { PhoneStore } from './store';
import { PhoneSync } from './sync';

function byId<T extends HTMLElement>(id: string): T {
  const node = document.getElementById(id);
  if (!node) throw new Error(`missing #${id}`);
  return node as T;
}

/**
 * Updates a list in place, one item per row id, so that a check box keeps its focus while the
 * lists change around it.
 */
function syncList(list: HTMLElement, rows: Row[], make: (row: Row) => HTMLElement, update: (node: HTMLElement, row: Row) => void): void {
  const old = new Map<string, HTMLElement>();
  for (const child of Array.from(list.children) as HTMLElement[]) old.set(child.dataset.id ?? '', child);
  let at: ChildNode | null = list.firstChild;
  for (const row of rows) {
    let node = old.get(row.id);
    if (node) old.delete(row.id);
    else {
      node = make(row);
      node.dataset.id = row.id;
    }
    update(node, row);
    if (node !== at) list.insertBefore(node, at);
    else at = at.nextSibling;
  }
  for (const node of old.values()) node.remove();
}

function checkRow(onToggle: (row: Row, checked: boolean) => void) {
  return (row: Row): HTMLElement => {
    const li = document.createElement('li');
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    const title = document.createElement('span');
    title.className = 'title';
    const tag = document.createElement('span');
    tag.className = 'group';
    tag.setAttribute('aria-hidden', 'true');
    label.append(box, title, tag);
    li.append(label);
    box.addEventListener('change', () => onToggle({ ...row, id: li.dataset.id ?? row.id }, box.checked));
    return li;
  };
}

function updateCheckRow(node: HTMLElement, row: Row): void {
  const box = node.querySelector('input') as HTMLInputElement;
  const title = node.querySelector('.title') as HTMLElement;
  const tag = node.querySelector('.group') as HTMLElement;
  box.checked = row.completed;
  if (title.textContent !== row.title) title.textContent = row.title;
  tag.textContent = row.group ? GROUP_LABEL[row.group] ?? '' : '';
  node.classList.toggle('done', row.completed);
  node.classList.toggle('pending', row.pending);
}

function inboxRow(): HTMLElement {
  const li = document.createElement('li');
  const title = document.createElement('span');
  title.className = 'title';
  li.append(title);
  return li;
}

function updateInboxRow(node: HTMLElement, row: Row): void {
  const title = node.firstElementChild as HTMLElement;
  if (title.textContent !== row.title) title.textContent = row.title;
  node.classList.toggle('pending', row.pending);
}

function main(): void {
  const store = new PhoneStore(window.localStorage);
  const sync = new PhoneSync(
    {
      origin: location.origin,
      fetch: (url, init) => fetch(url, init),
      openSocket: (url, protocols) => new WebSocket(url, protocols),
      setTimer: (fn, ms) => window.setTimeout(fn, ms),
      clearTimer: (handle) => window.clearTimeout(handle as number),
      randomId: () => crypto.randomUUID(),
      now: () => new Date(),
      userAgent: navigator.userAgent,
      forgetCode: () => history.replaceState(null, '', location.pathname + location.search),
    },
    store,
  );

  const status = byId('status');
  const notice = byId('notice');
  const form = byId<HTMLFormElement>('capture');
  const field = byId<HTMLInputElement>('captureText');
  const lists = byId('lists');
  const today = byId('today');
  const inbox = byId('inbox');
  const waiting = byId('waiting');
  const toggle = (type: 'task.complete' | 'waiting.complete') => (row: Row, checked: boolean) =>
    sync.setCompleted(type, row.id, checked);
  const makeToday = checkRow(toggle('task.complete'));
  const makeWaiting = checkRow(toggle('waiting.complete'));

  const render = () => {
    const view = screen(sync.snapshot, sync.ops, sync.standing, sync.relayPending);
    status.textContent = view.status;
    status.hidden = !view.status;
    status.dataset.standing = sync.standing;
    notice.textContent = sync.notice;
    notice.hidden = !sync.notice;
    const paired = sync.standing !== 'unpaired' && sync.standing !== 'badCode';
    lists.hidden = !paired;
    form.hidden = !paired;
    field.disabled = !view.canEdit;
    syncList(today, view.today, makeToday, updateCheckRow);
    syncList(inbox, view.inbox, inboxRow, updateInboxRow);
    syncList(waiting, view.waiting, makeWaiting, updateCheckRow);
    for (const box of lists.querySelectorAll<HTMLInputElement>('input[type=checkbox]')) box.disabled = !view.canEdit;
    for (const [list, empty] of [[today, 'todayEmpty'], [inbox, 'inboxEmpty'], [waiting, 'waitingEmpty']] as const)
      byId(empty).hidden = list.childElementCount > 0;
  };
  sync.onChange = render;

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    sync.notice = '';
    if (sync.capture(field.value)) field.value = '';
    else render();
  });
  window.addEventListener('online', () => sync.retryNow());
  // A page brought back from the background may have missed changes while its socket slept.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') sync.retryNow();
  });

  render();
  void sync.start(pairCode(location.hash));
}

main();
