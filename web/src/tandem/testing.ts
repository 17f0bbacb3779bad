// A stand-in for window.korvel in the Tandem script's unit tests: the planner's real task rules
// over a document of the test's own, and a save state the test steers.
import { vi } from 'vitest';
import { defaults, isDormant, type Task, type Workspace } from '../planner/model/document';
import { createTask, setTaskCompletion, waitingLabel } from '../planner/model/rules';
import type { KorvelPage } from '../planner/shell/api';
import { btn, el } from '../planner/ui/dom';

export const TODAY = '2026-03-10';

export interface FakePage {
  page: KorvelPage;
  doc: Workspace;
  save: { dirty: boolean; pendingSaves: number; rev: number; fails: boolean };
  busy: { modalOpen: boolean; dragging: string | null };
  undoStack: string[];
  touch: ReturnType<typeof vi.fn>;
  flush: ReturnType<typeof vi.fn>;
  toast: ReturnType<typeof vi.fn>;
  draw: ReturnType<typeof vi.fn>;
}

/** A task on the home page; `props` override the Inbox defaults of createTask. */
export function task(id: string, props: Partial<Task> = {}): Task {
  return createTask(props.text ?? `task ${id}`, { id, created: '2026-03-01', ...props }, TODAY);
}

export function fakePage(tasks: Task[] = [], today: string | (() => string) = TODAY): FakePage {
  const day = typeof today === 'function' ? today : () => today;
  const doc = defaults(day());
  doc.pages.push({ id: 'parked', name: 'Parked', color: '#2055a5', notes: [], rules: 'none', dormant: true });
  doc.tasks = tasks;
  const save = { dirty: false, pendingSaves: 0, rev: 0, fails: false };
  const busy = { modalOpen: false, dragging: null as string | null };
  const undoStack = ['{}'];
  const touch = vi.fn(() => {
    save.dirty = true;
    save.rev++;
  });
  const flush = vi.fn(async () => {
    if (save.dirty && !save.fails) save.dirty = false;
  });
  const toast = vi.fn();
  const draw = vi.fn();
  const page = {
    get S() { return doc; },
    get dirty() { return save.dirty; },
    get pendingSaves() { return save.pendingSaves; },
    get rev() { return save.rev; },
    undoStack,
    get modalOpen() { return busy.modalOpen; },
    get dragging() { return busy.dragging; },
    tabDrag: null,
    today: day,
    taskBy: (id: string) => doc.tasks.find((t) => t.id === id),
    parkedTask: (t: Task) => isDormant(doc.pages.find((p) => p.id === t.page)),
    touch, flush, toast, draw,
    createTask, waitingLabel, setTaskCompletion,
    el, btn,
    restoreAppearance: () => undefined,
    // One dialog at a time, built into a fresh body that replaces the last one.
    openModal: (_title: string, build: (body: HTMLElement) => void) => {
      const body = document.createElement('div');
      document.body.replaceChildren(body);
      busy.modalOpen = true;
      build(body);
    },
    closeModal: () => { busy.modalOpen = false; },
  } as unknown as KorvelPage;
  return { page, doc, save, busy, undoStack, touch, flush, toast, draw };
}

/** Installs `fake` as window.korvel for the current test. */
export function install(fake: FakePage): FakePage {
  if (typeof window === 'undefined') vi.stubGlobal('window', { korvel: fake.page });
  else Object.defineProperty(window, 'korvel', { value: fake.page, configurable: true, writable: true });
  return fake;
}
