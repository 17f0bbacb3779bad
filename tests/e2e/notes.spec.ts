// The notes editor through the screen: typing, the press below the text, the ribbon's formatting
// and inserts, pictures and attachments, links; each test reads what the core stored.
import type { Locator, Page } from '@playwright/test';
import type { SubpageRecord, Workspace } from '../../web/src/planner/model/document';
import { expect, reopenPlanner, screenPath, settled, test } from './fixtures';
import { dialog, fieldOf, reloadAndRead, startWith, workspace } from './planner-helpers';
import { pagesWorkspace, showPage } from './pages-helpers';

const notes = (page: Page) => page.getByRole('textbox', { name: 'Project notes' });
const toast = (page: Page) => page.locator('#toast');
const undoSteps = (page: Page) => page.evaluate(() => window.korvelTest!.undoStack.length);
const plan = (doc: Workspace): SubpageRecord => doc.pages.find((p) => p.id === 'p-site')!.subpages!.find((t) => t.id === 'sp-plan')!;

async function tool(page: Page, menu: 'Home' | 'Insert', name: string): Promise<void> {
  await page.getByRole('button', { name: menu, exact: true }).click();
  await page.locator('#tools').getByRole('button', { name }).click();
}

/** The site project's "Plan" sub-page holding `html`, shown. */
async function startOnPlan(page: Page, korvel: Parameters<typeof startWith>[1], html: string): Promise<Locator> {
  const doc = pagesWorkspace();
  plan(doc).html = html;
  plan(doc).rules = 'none';
  await startWith(page, korvel, doc);
  await showPage(page, 'p-site');
  await expect(notes(page)).toBeVisible();
  return notes(page);
}

/** Puts the caret at the end of the text of the first element matching `selector` in the notes. */
async function caretAtEnd(page: Page, selector: string, offset?: number): Promise<void> {
  await page.evaluate(([sel, at]) => {
    const editor = document.querySelector<HTMLElement>('.notes-editor')!;
    editor.focus();
    const text = [...editor.querySelector(sel as string)!.childNodes].find((n) => n.nodeType === Node.TEXT_NODE) as Text;
    const range = document.createRange();
    range.setStart(text, at === null ? text.length : (at as number));
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
    editor.dispatchEvent(new KeyboardEvent('keyup'));
  }, [selector, offset ?? null] as const);
}

test('typing stores sanitised notes without an undo step, and a draw keeps the editor and caret', async ({ page, korvel }) => {
  const editor = await startOnPlan(page, korvel, '<p>First line</p>');
  const steps = await undoSteps(page);
  await caretAtEnd(page, 'p');
  await page.keyboard.type(' and more');
  // A draw while typing (due processing, another part of the screen) leaves the note alone.
  const same = await page.evaluate(() => {
    const before = document.querySelector('.notes-editor');
    window.korvelTest!.draw();
    return document.querySelector('.notes-editor') === before && document.activeElement === before;
  });
  expect(same).toBe(true);
  await page.keyboard.type('!');
  await expect(editor).toHaveText('First line and more!');
  expect(await undoSteps(page)).toBe(steps);
  const doc = await reloadAndRead(page, korvel);
  expect(plan(doc).html).toBe('<p>First line and more!</p>');
});

// Typing only marks the note changed; the note is read out of its editor later. Whatever comes
// right after the last keystroke must find every character stored.
const rightAfterTyping: { name: string; act: (page: Page) => Promise<void> }[] = [
  { name: 'a reload', act: reopenPlanner },
  {
    name: 'an undoable change and its undo',
    act: async (page) => {
      await page.evaluate(() => window.korvelTest!.change(() => {}));
      await page.getByRole('button', { name: 'Undo' }).click();
      await expect(notes(page)).toHaveText('First line typed');
    },
  },
  { name: 'a save', act: async (page) => { await page.evaluate(() => window.korvelTest!.flush()); } },
  { name: 'another page shown', act: (page) => showPage(page, 'reference') },
];

for (const { name, act } of rightAfterTyping) {
  test(`the last keystroke is stored by ${name} right after it`, async ({ page, korvel }) => {
    await startOnPlan(page, korvel, '<p>First line</p>');
    await caretAtEnd(page, 'p');
    await page.keyboard.type(' typed');
    await act(page);
    await expect.poll(async () => plan((await korvel.stored())!).html).toBe('<p>First line typed</p>');
  });
}

test('a press 3.5 lines below the text writes 3 blank lines, the last indented to the pointer', async ({ page, korvel }) => {
  const editor = await startOnPlan(page, korvel, '<div>Top</div>');
  const at = await page.evaluate(() => {
    const node = document.querySelector<HTMLElement>('.notes-editor')!;
    const style = getComputedStyle(node);
    const range = document.createRange();
    range.setStart(node.firstChild!.firstChild!, 3);
    const end = range.getBoundingClientRect().top;
    const line = parseFloat(style.lineHeight);
    const left = node.getBoundingClientRect().left + node.clientLeft + parseFloat(style.paddingLeft);
    return { x: left + 52, y: end + 3.5 * line };
  });
  await page.mouse.click(at.x, at.y);
  await expect(editor).toBeFocused();
  const html = `<div>Top</div><div><br></div><div><br></div><div>${'&nbsp;'.repeat(10)}<br></div>`;
  expect(await editor.innerHTML()).toBe(html);
  // The caret stands after the spaces.
  expect(await page.evaluate(() => getSelection()!.anchorOffset)).toBe(10);
  // A press just below the last line is the browser's: nothing is appended.
  await editor.click({ position: { x: 30, y: 13 + 26 * 4 + 5 } });
  await expect.poll(() => editor.innerHTML()).toBe(html);
  const doc = await reloadAndRead(page, korvel);
  expect(plan(doc).html).toBe(html);
});

test('Bold and the list tools act on the selection of the note the ribbon was pressed from', async ({ page, korvel }) => {
  const editor = await startOnPlan(page, korvel, '<p>alpha beta</p>');
  await page.evaluate(() => {
    const editor = document.querySelector<HTMLElement>('.notes-editor')!;
    editor.focus();
    const text = editor.querySelector('p')!.firstChild!;
    const range = document.createRange();
    range.setStart(text, 6);
    range.setEnd(text, 10);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
    editor.dispatchEvent(new MouseEvent('mouseup'));
  });
  await page.getByRole('button', { name: 'Bold', exact: true }).click();
  await expect(editor.locator('b')).toHaveText('beta');
  // The focus went elsewhere; the remembered range still says where the list goes.
  await page.getByRole('button', { name: 'Numbered list', exact: true }).click();
  await expect(editor.locator('ol li')).toContainText('alpha');
  await expect(editor).toBeFocused();
  const doc = await reloadAndRead(page, korvel);
  expect(plan(doc).html).toContain('<ol><li>alpha <b>beta</b>');
});

test('Insert > Notes on the home page opens Planner Notes with the caret in its notes, one undo step', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  await tool(page, 'Insert', 'Notes');
  const editor = notes(page);
  await expect(page.locator('#workspace .page-view h2')).toHaveText('Planner Notes');
  await expect(editor).toBeFocused();
  expect(await undoSteps(page)).toBe(1);
  await page.keyboard.type('Groceries');
  const doc = await reloadAndRead(page, korvel);
  expect(doc.pages.find((p) => p.name === 'Planner Notes')!.subpages![0]!.html).toBe('Groceries');
});

test('no note to act on: formatting in the Future Tasks view does nothing', async ({ page, korvel }) => {
  await startWith(page, korvel, workspace());
  await page.getByRole('button', { name: 'Other', exact: true }).click();
  await page.locator('#tools').getByRole('button', { name: 'Future Tasks' }).click();
  const rev = await page.evaluate(() => window.korvelTest!.rev);
  expect(await page.evaluate(() => window.korvelTest!.targetNote())).toBeNull();
  await page.evaluate(() => window.korvelTest!.format('bold'));
  expect(await page.evaluate(() => window.korvelTest!.rev)).toBe(rev);
});

test('tables and links from their dialogs; a link with another scheme keeps the dialog open', async ({ page, korvel }) => {
  const editor = await startOnPlan(page, korvel, '<p>Intro</p>');
  await caretAtEnd(page, 'p');
  await tool(page, 'Insert', 'Table');
  await expect(page.locator('#modalTitle')).toHaveText('Insert table');
  await expect(fieldOf(page, 'Rows')).toHaveValue('3');
  await fieldOf(page, 'Rows').fill('0');
  await fieldOf(page, 'Columns').fill('40');
  await dialog(page).getByRole('button', { name: 'Insert' }).click();
  await expect(dialog(page)).toBeHidden();
  await expect(editor.locator('table tr')).toHaveCount(1);
  await expect(editor.locator('table td')).toHaveCount(12);

  await caretAtEnd(page, 'p');
  await tool(page, 'Insert', 'Link');
  await fieldOf(page, 'URL').fill('javascript:alert(1)');
  await dialog(page).getByRole('button', { name: 'Insert' }).click();
  await expect(fieldOf(page, 'URL')).toBeFocused();
  await fieldOf(page, 'URL').fill('HTTPS://example.com/a?b=1&c="2"');
  await fieldOf(page, 'Text').fill('<the guide>');
  await dialog(page).getByRole('button', { name: 'Insert' }).click();
  await expect(dialog(page)).toBeHidden();
  const link = editor.locator('a');
  await expect(link).toHaveText('<the guide>');
  await expect(link).toHaveAttribute('href', 'HTTPS://example.com/a?b=1&c="2"');
  await expect(link).toHaveAttribute('rel', 'noopener noreferrer');
  await settled(page);
  const stored = plan((await korvel.stored())!).html;
  expect(stored).toContain('Intro<a href="HTTPS://example.com/a?b=1&amp;c=&quot;2&quot;" target="_blank" rel="noopener noreferrer">&lt;the guide&gt;</a>');
});

test('pictures and attachments: stored inside the notes, too large or unsupported refused', async ({ page, korvel }) => {
  const editor = await startOnPlan(page, korvel, '<p>Photos</p>');
  const pick = async (menuTool: string, file: { name: string; mimeType: string; buffer: Buffer }) => {
    await caretAtEnd(page, 'p');
    const chooser = page.waitForEvent('filechooser');
    await tool(page, 'Insert', menuTool);
    await (await chooser).setFiles(file);
  };
  // One byte over 5 MB.
  await pick('Picture', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(5 * 1024 * 1024 + 1) });
  await expect(toast(page)).toHaveText('Choose a file under 5 MB');
  await pick('Picture', { name: 'pic.bmp', mimeType: 'image/bmp', buffer: Buffer.from('BM') });
  await expect(toast(page)).toHaveText('Unsupported image');
  await expect(editor.locator('img')).toHaveCount(0);

  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNg+M/wHwAEBgIApD5fRAAAAABJRU5ErkJggg==', 'base64');
  await pick('Picture', { name: 'dot.png', mimeType: 'image/png', buffer: png });
  await expect(editor.locator('img')).toHaveAttribute('src', `data:image/png;base64,${png.toString('base64')}`);
  await pick('Attachment', { name: 'a "plan" <1>.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
  const attachment = editor.locator('a[download]');
  await expect(attachment).toHaveText('📎 a "plan" <1>.txt');
  await expect(attachment).toHaveAttribute('href', `data:application/octet-stream;base64,${Buffer.from('hello').toString('base64')}`);

  // Ctrl+click saves an attachment under its name.
  const download = page.waitForEvent('download');
  await attachment.click({ modifiers: ['Control'] });
  // The browser replaces the characters a file name cannot hold.
  expect((await download).suggestedFilename()).toMatch(/^a .plan. .1.\.txt$/);

  const doc = await reloadAndRead(page, korvel);
  expect(plan(doc).html).toContain('download="a &quot;plan&quot; &lt;1&gt;.txt"');
  await showPage(page, 'p-site');
  await expect(notes(page).locator('img')).toHaveCount(1);
});

test('Ctrl+click opens a web link in a new window; a plain click edits it', async ({ page, korvel }) => {
  const editor = await startOnPlan(page, korvel, '<p><a href="https://example.com/guide">guide</a> and <a href="ftp://x/y">ftp</a></p>');
  await page.context().route('https://example.com/**', (route) => route.fulfill({ body: 'stand-in' }));
  const opened = page.context().waitForEvent('page');
  await editor.getByText('guide').click({ modifiers: ['Control'] });
  const popup = await opened;
  expect(popup.url()).toBe('https://example.com/guide');
  expect(await popup.evaluate(() => window.opener)).toBeNull();
  await popup.close();
  // Another scheme does nothing, with or without Ctrl.
  const pages = page.context().pages().length;
  await editor.getByText('ftp').click({ modifiers: ['Control'] });
  await editor.getByText('guide').click();
  await expect(editor).toBeFocused();
  expect(page.context().pages().length).toBe(pages);
});

test('the ribbon\'s Paste reads the clipboard into the note, and says so when it cannot', async ({ page, korvel }) => {
  const editor = await startOnPlan(page, korvel, '<p>Shopping</p>');
  await caretAtEnd(page, 'p');
  await tool(page, 'Home', 'Paste');
  await expect(toast(page)).toHaveText('Use Ctrl+V in a note');

  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.evaluate(() => navigator.clipboard.write([new ClipboardItem({
    'text/html': new Blob(['<table><tr><td>Milk</td><td>2</td></tr></table>'], { type: 'text/html' }),
    'text/plain': new Blob(['Milk\t2'], { type: 'text/plain' }),
  })]));
  await caretAtEnd(page, 'p');
  await tool(page, 'Home', 'Paste');
  await expect(editor.locator('td')).toHaveText(['Milk', '2']);
  await settled(page);
  expect(plan((await korvel.stored())!).html).toBe('<p>Shopping</p><table><tbody><tr><td>Milk</td><td>2</td></tr></tbody></table><div><br></div>');
});

test('a notes page with formatting, a table and a picture, for review', async ({ page, korvel }) => {
  // A small picture drawn here: a sunrise in three bands.
  const picture = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 160;
    canvas.height = 90;
    const g = canvas.getContext('2d')!;
    for (const [y, color] of [[0, '#7fb2e5'], [45, '#f6c667'], [70, '#5b8c51']] as const) {
      g.fillStyle = color;
      g.fillRect(0, y, 160, 90 - y);
    }
    return canvas.toDataURL('image/png');
  }).catch(() => '');
  const html = [
    '<h2>Trip to the coast</h2>',
    '<p>Leave on <b>Friday at 8</b>, back <i>Sunday evening</i>. <span style="background-color: rgb(255, 223, 117);">Book the ferry first.</span></p>',
    '<ul><li>Tickets</li><li>Rain jackets</li></ul><ol><li>Pack</li><li>Water the plants</li></ol>',
    '<table><tbody><tr><th>Day</th><th>Plan</th></tr><tr><td>Fri</td><td>Drive, <u>check in</u></td></tr><tr><td>Sat</td><td>Lighthouse walk</td></tr></tbody></table>',
    '<p><a href="https://example.com/ferry">Ferry timetable</a> · <a href="data:application/octet-stream;base64,QUJD" download="packing.txt">📎 packing.txt</a></p>',
  ].join('');
  const doc = pagesWorkspace();
  plan(doc).html = html;
  await startWith(page, korvel, doc);
  await showPage(page, 'p-site');
  const editor = notes(page);
  // The picture goes in on a line of its own at the end of the first paragraph, as an insert would.
  await caretAtEnd(page, 'p > span');
  await page.evaluate((src) => window.korvelTest!.insertHTML(`<br><img src="${src}" alt="Sunrise">`), picture);
  await expect(editor.locator('img')).toBeVisible();
  await editor.scrollIntoViewIfNeeded();
  await editor.screenshot({ path: screenPath('notes-page.png') });
});
