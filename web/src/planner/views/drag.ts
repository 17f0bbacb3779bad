// Drag and drop of tasks: any task row is a drag source, panels, planner cells and task lists are
// drop targets. Only drags of tasks started in this page are accepted.
import type { Task } from '../model/document';
import { taskBy } from '../state/store';
import { move } from '../dialogs/move';

/** The id of the task being dragged, or null. */
export let dragging: string | null = null;

function clearHighlights(): void {
  for (const node of document.querySelectorAll('.dragover')) node.classList.remove('dragover');
}

/** A task row starts being dragged. */
export function dragStarted(row: HTMLElement, id: string, e: DragEvent): void {
  dragging = id;
  if (e.dataTransfer) {
    e.dataTransfer.setData('text/plain', id);
    e.dataTransfer.effectAllowed = 'move';
  }
  row.classList.add('drag-source');
  // Listened for on the row itself: should a redraw take the row off the page mid-drag, its end
  // would never reach the document, and a stale drag would be taken for a task later.
  row.addEventListener('dragend', () => dragEnded(row), { once: true });
}

/** The drag ended, dropped or not. */
export function dragEnded(row: HTMLElement): void {
  dragging = null;
  row.classList.remove('drag-source');
  clearHighlights();
}

/** Makes `node` accept dropped tasks; a dropped task is moved with `move(t, props)`. */
export function dropTarget(node: HTMLElement, props: Partial<Task>): void {
  const over = (e: DragEvent) => {
    if (!dragging) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
    node.classList.add('dragover');
  };
  node.addEventListener('dragenter', over);
  node.addEventListener('dragover', over);
  node.addEventListener('dragleave', (e) => {
    if (!(e.relatedTarget instanceof Node && node.contains(e.relatedTarget))) node.classList.remove('dragover');
  });
  node.addEventListener('drop', (e) => {
    if (!dragging) return;
    e.preventDefault();
    e.stopPropagation();
    node.classList.remove('dragover');
    const t = taskBy(dragging || e.dataTransfer?.getData('text/plain') || '');
    dragging = null;
    if (t) move(t, props);
  });
}
