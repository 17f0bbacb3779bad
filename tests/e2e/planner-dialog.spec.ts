import { expect, test } from './fixtures';
import {
  cell, dialog, fieldOf, inbox, reloadAndRead, row, startWith, storedTask, visibleFields, waiting, workspace,
} from './planner-helpers';

test('the task dialog shows the fields of each location and refuses what is missing', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  await cell(page, '2026-03-05', 'major').getByRole('button', { name: 'Add Major Tasks task for Mar 5, 2026' }).click();
  await expect(page.locator('#modalTitle')).toHaveText('New task');
  const text = fieldOf(page, 'Task');
  const location = fieldOf(page, 'Location');
  const date = fieldOf(page, 'Scheduled for');
  await expect(text).toBeFocused();
  await expect(location).toHaveValue('planned');
  await expect(date).toHaveValue('2026-03-05');
  await expect(fieldOf(page, 'Task type')).toHaveValue('major');

  const base = ['Task', 'Location', 'Project'];
  const shown = {
    inbox: [...base, 'Hard deadline', 'Waiting on', 'Tags'],
    planned: [...base, 'Scheduled for', 'Task type', 'Hard deadline', 'Repeat', 'Waiting on', 'Tags'],
    'future-task': [...base, 'Scheduled for', 'Task type', 'Hard deadline', 'Repeat', 'Waiting on', 'Tags'],
    // The person stands above the text while the Waiting table puts people first.
    waiting: ['Waiting on', 'Task', 'Location', 'Project', 'Follow-up', 'Tags'],
    project: [...base, 'Hard deadline', 'Waiting on', 'Tags'],
  };
  for (const [value, fields] of Object.entries(shown)) {
    await location.selectOption(value);
    expect(await visibleFields(page), value).toEqual(fields);
  }

  // Empty text: the focus goes to the text, nothing else happens.
  await location.selectOption('planned');
  await dialog(page).getByRole('button', { name: 'Add task' }).click();
  await expect(text).toBeFocused();

  // "Future task" moves the date to the first future day and will not take an earlier one.
  await text.fill('Plan the offsite');
  await location.selectOption('future-task');
  await expect(date).toHaveValue('2026-03-08');
  await expect(date).toHaveAttribute('min', '2026-03-08');
  await date.fill('2026-03-06');
  await dialog(page).getByRole('button', { name: 'Add task' }).click();
  await expect(page.locator('#toast')).toHaveText('Choose a valid scheduled date');
  await expect(date).toBeFocused();

  // Waiting needs a person, and a follow-up mode needs its date.
  await location.selectOption('waiting');
  await dialog(page).getByRole('button', { name: 'Add task' }).click();
  const person = fieldOf(page, 'Waiting on', 'input');
  await expect(person).toBeFocused();
  await person.fill('  Alex ');
  const mode = fieldOf(page, 'Follow-up');
  const follow = fieldOf(page, 'Date');
  await mode.selectOption('month');
  await expect(follow).toHaveValue('2026-04-01');
  await expect(follow).toHaveJSProperty('readOnly', true);
  await mode.selectOption('date');
  await expect(follow).toHaveValue('2026-03-04');
  await expect(follow).toHaveJSProperty('readOnly', false);
  await follow.fill('');
  await dialog(page).getByRole('button', { name: 'Add task' }).click();
  await expect(follow).toBeFocused();

  // The rating shows only for the Deferred Projects page, and half a rating is refused.
  await location.selectOption('project');
  await expect(fieldOf(page, 'Effort')).toBeHidden();
  await fieldOf(page, 'Project').selectOption('future');
  await fieldOf(page, 'Effort').selectOption('2');
  await dialog(page).getByRole('button', { name: 'Add task' }).click();
  await expect(page.locator('#toast')).toHaveText('Choose both effort and reward, or leave both unrated.');
  await expect(dialog(page)).toBeVisible();

  await location.selectOption('waiting');
  await mode.selectOption('month');
  await text.press('Control+Enter');
  await expect(dialog(page)).toBeHidden();
  await expect(page.locator('#toast')).toHaveText('Task added');
  await expect(row(waiting(page), 'Plan the offsite')).toContainText('Alex');

  const stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'Plan the offsite')).toMatchObject({
    place: 'waiting', person: 'Alex', follow: '2026-04-01', followMode: 'month', date: '', deadline: '',
    repeat: '', page: 'future', deps: [], rating: null, highlight: false,
  });
});

test('saving a new place keeps only what the place allows', async ({ page, korvel }) => {
  const doc = workspace([
    { text: 'Weekly report', place: 'planned', date: '2026-03-03', category: 'minor', repeat: 'weekly', deadline: '2026-03-06' },
    { text: 'Printer quote', place: 'waiting', person: 'Sam', follow: '2026-04-01', followMode: 'month' },
    { text: 'Follow up: Sam · Printer quote', highlight: true },
    { text: 'Follow up: Kim · Keys', highlight: true },
    { id: 'parts', text: 'Parts list', place: 'waiting', person: 'Lee' },
  ]);
  doc.pages.push({ id: 'p-old', name: 'Old project', color: '#8654a9', notes: [], rules: 'none', dormant: true },
    { id: 'p-parked', name: 'Parked here', color: '#8654a9', notes: [], rules: 'none', dormant: true });
  doc.tasks.push({ ...doc.tasks[0]!, id: 'on-parked', text: 'On a parked page', place: 'project', page: 'p-parked', repeat: '', date: '', deps: ['parts'] });
  await startWith(page, korvel, doc);

  // Planned and repeating, into the Inbox: date and repeat go, the category stays.
  await row(page, 'Weekly report').locator('.task-text').click();
  await expect(page.locator('#modalTitle')).toHaveText('Edit task');
  await fieldOf(page, 'Location').selectOption('inbox');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await expect(page.locator('#toast')).toHaveText('Task updated');

  // Waiting, into the planner: person and follow-up go.
  await row(waiting(page), 'Printer quote').locator('.task-body').click();
  await expect(fieldOf(page, 'Follow-up')).toHaveValue('month');
  await fieldOf(page, 'Location').selectOption('planned');
  await fieldOf(page, 'Scheduled for').fill('2026-03-06');
  await dialog(page).getByRole('button', { name: 'Save' }).click();

  // A highlighted follow-up keeps the highlight while it stays in the Inbox, and loses it when scheduled.
  await row(inbox(page), 'Follow up: Sam · Printer quote').locator('.task-text').click();
  await fieldOf(page, 'Task').fill('Follow up: Sam · Printer quote (call)');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await expect(row(inbox(page), 'Follow up: Sam · Printer quote (call)')).toHaveClass(/highlight/);
  await row(inbox(page), 'Follow up: Kim · Keys').locator('.task-text').click();
  await fieldOf(page, 'Location').selectOption('planned');
  await dialog(page).getByRole('button', { name: 'Save' }).click();
  await expect(row(page, 'Follow up: Kim · Keys')).not.toHaveClass(/highlight/);

  // Among parked projects only the task's own is offered. The task is reached through the link
  // on the waiting item that blocks it, which shows its parked page with the row focused.
  await row(waiting(page), 'Parts list').getByRole('button', { name: '↗ On a parked page' }).click();
  const onParked = row(page.locator('.page-view'), 'On a parked page');
  await expect(onParked).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.locator('#modalTitle')).toHaveText('Edit task');
  const pages = await fieldOf(page, 'Project').locator('option').allTextContents();
  expect(pages).toEqual(['Zevadudere', 'Deferred Projects', 'Website relaunch', 'Parked here']);
  await page.keyboard.press('Escape');

  const stored = await reloadAndRead(page, korvel);
  expect(storedTask(stored, 'Weekly report')).toMatchObject({ place: 'inbox', date: '', repeat: '', category: 'minor', deadline: '2026-03-06' });
  expect(storedTask(stored, 'Printer quote')).toMatchObject({ place: 'planned', date: '2026-03-06', person: '', follow: '', followMode: '' });
  expect(storedTask(stored, 'Follow up: Sam · Printer quote (call)')).toMatchObject({ place: 'inbox', highlight: true });
  expect(storedTask(stored, 'Follow up: Kim · Keys')).toMatchObject({ place: 'planned', date: '2026-03-04', highlight: false });
});
