// @vitest-environment happy-dom
import { beforeAll, describe, expect, test } from 'vitest';
import type { Task } from '../model/document';
import { createTask } from '../model/rules';
import { taskDialog, type TaskPreset } from './taskDialog';

beforeAll(() => {
  document.body.innerHTML = '<div id="context" hidden></div><div id="modalBackdrop" hidden><div id="modal">'
    + '<h2 id="modalTitle"></h2><div id="modalBody"></div></div></div>';
});

const entry = createTask('Learn to sail', { place: 'project', page: 'future' }, '2026-03-04');
const projectTask = createTask('Write copy', { place: 'project', page: 'p-site' }, '2026-03-04');

describe('the task dialog hands deferred-project entries to their own dialog', () => {
  test.each<[string, Task | undefined, TaskPreset, string]>([
    ['an entry opened as it is', entry, {}, 'Edit deferred project'],
    ['an entry opened to move it', entry, { place: 'waiting' }, 'Edit task'],
    ['a new task for the Deferred Projects list', undefined, { place: 'project', page: 'future' }, 'Add deferred project'],
    ['a new task for a project', undefined, { place: 'project', page: 'p-site' }, 'New task'],
    ['a project task', projectTask, {}, 'Edit task'],
  ])('%s', (_name, t, preset, title) => {
    taskDialog(t, preset);
    expect(document.getElementById('modalTitle')!.textContent).toBe(title);
  });
});
