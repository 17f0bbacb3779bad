// The sidebar with the large workspace's 40 projects, sub-pages indented under the active one:
// the draw that opens another project (strip and workspace made anew), a redraw with nothing
// changed, a semi-hide (the strip alone made anew), and a tab reorder by Alt and an arrow key,
// with its change, undo snapshot and redraw. Every figure includes the style and layout work the
// browser does before the next frame can show it; edits are timed after the previous save.
import { isProjectPage, type Workspace } from '../../web/src/planner/model/document';
import { normalize } from '../../web/src/planner/model/normalize';
import { draw } from '../../web/src/planner/draw';
import { installRender, requestDraw } from '../../web/src/planner/ui/render';
import { flush } from '../../web/src/planner/state/persistence';
import { nav, replaceDocument, S } from '../../web/src/planner/state/store';
import { toggleProjectName } from '../../web/src/planner/views/tabs';
import type { BenchCase, BenchContext } from './cases';

const layout = (): void => { document.getElementById('layout')!.getBoundingClientRect(); };
const projects = () => S.pages.filter(isProjectPage);

function sidebar(ctx: BenchContext): void {
  const doc = normalize(JSON.parse(ctx.text)) as Workspace;
  doc.settings.layout = 'vertical';
  doc.settings.subpageLayout = 'indented';
  replaceDocument(doc);
  if (projects().length !== 40) throw new Error('the sidebar does not hold 40 projects');
  installRender(draw);
  nav.active = projects()[0]!.id;
  requestDraw();
  layout();
}

/** Opens the next project along, so each run makes the strip and the page anew. */
let opened = 0;
function openNext(): void {
  const list = projects();
  nav.active = list[++opened % list.length]!.id;
  requestDraw();
  layout();
}

/** Alt+ArrowDown, then Alt+ArrowUp, on the tab of the second project, alternately. */
let down = true;
function reorderOnce(): void {
  const id = projects()[down ? 1 : 2]!.id;
  const tab = document.querySelector<HTMLElement>(`#tabs .tab[data-page="${id}"]`);
  if (!tab) throw new Error('no tab to move');
  const before = projects().map((p) => p.id).join();
  tab.focus();
  tab.dispatchEvent(new KeyboardEvent('keydown', { key: down ? 'ArrowDown' : 'ArrowUp', altKey: true, bubbles: true, cancelable: true }));
  if (projects().map((p) => p.id).join() === before) throw new Error('the tab did not move');
  down = !down;
  layout();
}

const afterSave = async (): Promise<void> => {
  await flush();
  layout();
};

export const tabsCases: BenchCase[] = [
  { name: 'sidebar, 40 projects: draw opening another project', setup: sidebar, before: layout, run: openNext },
  { name: '  redraw, nothing changed', before: layout, run: () => { requestDraw(); layout(); } },
  { name: '  semi-hide a project (strip alone)', before: layout, run: () => { toggleProjectName(projects()[5]!); layout(); } },
  { name: '  tab reorder by Alt+arrow', before: afterSave, run: reorderOnce },
];
