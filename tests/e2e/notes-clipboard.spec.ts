// The sanitiser and clipboard import in the browser, whose parser they depend on: tables of
// cases run in the page, then pastes into a note through real paste events.
import type { Page } from '@playwright/test';
import type { SubpageRecord, Workspace } from '../../web/src/planner/model/document';
import { expect, openPlanner, settled, test } from './fixtures';
import { startWith } from './planner-helpers';
import { pagesWorkspace, showPage } from './pages-helpers';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const LINK = 'target="_blank" rel="noopener noreferrer"';
const plan = (doc: Workspace): SubpageRecord => doc.pages.find((p) => p.id === 'p-site')!.subpages!.find((t) => t.id === 'sp-plan')!;

type Fn = 'sanitize' | 'clipboardFragment' | 'tabularClipboard';

async function run(page: Page, fn: Fn, inputs: string[]): Promise<(string | null)[]> {
  return page.evaluate(([name, list]) => list.map((x) => window.korvelTest![name as Fn](x)), [fn, inputs] as const);
}

/** Checks each [name, input, expected] row through `fn` in the page; failures name their rows. */
async function expectCases(page: Page, fn: Fn, cases: readonly (readonly [string, string, string | null])[]): Promise<void> {
  const got = await run(page, fn, cases.map((c) => c[1]));
  expect(cases.map((c, i) => [c[0], got[i]])).toEqual(cases.map((c) => [c[0], c[2]]));
}

const DISCARDED = [
  'SCRIPT', 'STYLE', 'LINK', 'META', 'BASE', 'IFRAME', 'FRAME', 'FRAMESET', 'OBJECT', 'EMBED', 'APPLET', 'SVG', 'MATH',
  'TEMPLATE', 'NOSCRIPT', 'INPUT', 'BUTTON', 'SELECT', 'TEXTAREA', 'VIDEO', 'AUDIO', 'SOURCE', 'PICTURE', 'CANVAS', 'XML',
  'TITLE', 'HEAD',
];
/** Discarded tags that the parser makes an element of, holding what follows them. */
const HOLDING = ['SCRIPT', 'STYLE', 'IFRAME', 'OBJECT', 'APPLET', 'SVG', 'MATH', 'TEMPLATE', 'NOSCRIPT', 'BUTTON', 'SELECT',
  'TEXTAREA', 'VIDEO', 'AUDIO', 'PICTURE', 'CANVAS', 'XML', 'TITLE'];

test('sanitize: the discarded tags go, with what they hold; the allowed ones stay', async ({ page }) => {
  await openPlanner(page);
  const inputs = DISCARDED.map((tag) => `<div>a<${tag.toLowerCase()} title="t">inner</${tag.toLowerCase()}>b</div>`);
  const outputs = await run(page, 'sanitize', inputs);
  DISCARDED.forEach((tag, i) => {
    expect(outputs[i], tag).not.toMatch(new RegExp(`<${tag}\\b`, 'i'));
    if (HOLDING.includes(tag)) expect(outputs[i], tag).toBe('<div>ab</div>');
  });
  const all = '<div><p><b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><s>s</s><strike>k</strike><span>n</span>'
    + '<mark>m</mark><font>f</font><sub>1</sub><sup>2</sup><code>c</code><a href="https://x.example/">a</a>'
    + `<img src="${PNG}"><br></p><ul><li>l</li></ul><ol><li>o</li></ol><h1>1</h1><h2>2</h2><h3>3</h3><h4>4</h4><h5>5</h5>`
    + '<h6>6</h6><hr><pre>p</pre><blockquote>q</blockquote><table><caption>c</caption><colgroup><col></colgroup>'
    + '<thead><tr><th>h</th></tr></thead><tbody><tr><td>d</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot></table></div>';
  const [kept] = await run(page, 'sanitize', [all]);
  expect(kept).toBe(all.replace('">a</a>', `" ${LINK}>a</a>`));
});

test('sanitize: attributes, dimensions, styles and links by the rules', async ({ page }) => {
  await openPlanner(page);
  await expectCases(page, 'sanitize', [
    ['a script link keeps its text and the new-window target', '<a href="javascript:alert(1)" onclick="x()">x</a>', `<a ${LINK}>x</a>`],
    ['web and mail links in any letter case', '<a href="HTTPS://a.example/">w</a><a href="MailTo:a@b.example">m</a>',
      `<a href="HTTPS://a.example/" ${LINK}>w</a><a href="MailTo:a@b.example" ${LINK}>m</a>`],
    ['an attachment keeps its data with its download name', '<a href="data:application/octet-stream;base64,QUJD" download="a.txt">📎 a.txt</a>',
      `<a href="data:application/octet-stream;base64,QUJD" download="a.txt" ${LINK}>📎 a.txt</a>`],
    ['a data link without download, or not base64, loses its target',
      '<a href="data:text/html;base64,PHA+">x</a><a href="data:text/html,x;base64,y" download>y</a>', `<a ${LINK}>x</a><a download="" ${LINK}>y</a>`],
    ['pictures from the web, as SVG or without base64 go', `<p><img src="https://a.example/p.png">x<img src="data:image/svg+xml;base64,PHN2Zz4=">`
      + '<img src="data:image/png,AAAA"><img alt="none"></p>', '<p>x</p>'],
    ['the four picture types stay, in any letter case', `<img src="DATA:IMAGE/GIF;BASE64,R0lG" alt="g" class="c" onload="x()">`,
      '<img src="DATA:IMAGE/GIF;BASE64,R0lG" alt="g">'],
    ['a cell width of 300 becomes 300px; a paragraph width goes', '<table><tbody><tr><td width="300">x</td></tr></tbody></table><p width="300">y</p>',
      '<table><tbody><tr><td style="width: 300px;">x</td></tr></tbody></table><p>y</p>'],
    ['dimensions over 10000 or negative go', '<table width="12000px" height="-4"><tbody><tr><td style="width: 20000px" height="1.5em">x</td></tr></tbody></table>',
      '<table><tbody><tr><td style="height: 1.5em;">x</td></tr></tbody></table>'],
    ['the style wins over the attribute', '<img src="data:image/png;base64,AA" width="10" style="width: 20px">', '<img src="data:image/png;base64,AA" style="width: 20px;">'],
    ['align, valign and bgcolor as style', '<table><tbody><tr><td align="Justify" valign="BASELINE" bgcolor="#ff0">x</td><td align="middle">y</td></tr></tbody></table>',
      '<table><tbody><tr><td style="background-color: rgb(255, 255, 0); text-align: justify; vertical-align: baseline;">x</td><td>y</td></tr></tbody></table>'],
    ['font-size 120px and margin-left 600px go; position and float too',
      '<p style="position: absolute; float: left; color: red; font-size: 120px; margin-left: 600px; padding-left: 500px">x</p>',
      '<p style="color: red; padding-left: 500px;">x</p>'],
    ['white-space pre-wrap stays, nowrap goes', '<p style="white-space: pre-wrap">a</p><p style="white-space: nowrap">b</p>',
      '<p style="white-space: pre-wrap;">a</p><p>b</p>'],
    ['url(, expression( and var( never survive', '<p style="color: var(--x); background-color: red; border: 1px solid red">a</p>'
      + '<p style="font-family: \'url (x)\'">b</p>', '<p style="background-color: red; border: 1px solid red;">a</p><p>b</p>'],
    ['properties come in their fixed order', '<span style="list-style-type: disc; text-decoration: underline; color: blue">x</span>',
      '<span style="color: blue; text-decoration: underline; list-style-type: disc;">x</span>'],
    ['span values 1 to 100, start and scope exactly', '<table><colgroup span="0"><col span="100"></colgroup><tbody><tr>'
      + '<th scope="ROW" colspan="1" rowspan="0100">h</th><th scope="col" colspan="1000">k</th></tr></tbody></table><ol start="-123456"><li>x</li></ol><ol start="1234567"><li>y</li></ol>',
      '<table><colgroup><col span="100"></colgroup><tbody><tr><th colspan="1">h</th><th scope="col">k</th></tr></tbody></table><ol start="-123456"><li>x</li></ol><ol><li>y</li></ol>'],
    ['class, id and handlers never survive; title does', '<div class="c" id="i" onmouseover="x()" title="t" contenteditable="true">x</div>', '<div title="t">x</div>'],
    ['comments and processing instructions go', '<p>a<!-- c -->b<?x y?>c</p>', '<p>abc</p>'],
    ['markup the parser rearranges settles in one call', '<h1><article><h2>x</h2></article></h1><pre>\n\nline</pre>',
      '<h1></h1><h2>x</h2><pre>line</pre>'],
  ]);
  // Every output reads back as itself.
  const outputs = await run(page, 'sanitize', ['<h1><div><h1>a</h1></div></h1>', '<p><table><tr><td><p>x</td></tr></table>']);
  expect(await run(page, 'sanitize', outputs as string[])).toEqual(outputs);
});

test('sanitize: its shortcuts change no output: styles among other attributes, misnesting from anywhere, closing tags', async ({ page }) => {
  await openPlanner(page);
  // The styled ones have their style written into the output amid attributes and text that look
  // like it. The misnested ones are left by the parser itself or by the rules' own unwrapping;
  // only the ones the rules leave untouched could slip through unparsed.
  const inputs = [
    '<p title=\'x style="color:red" >\' style="color: blue; mso-x: 1">a</p>',
    '<table><tbody><tr><td title="<b style=&quot;x&quot;>" colspan="2" style="width:5px;foo:bar">c</td></tr></tbody></table>',
    '<font face="A" style="font-family: &quot;Times New Roman&quot;, serif; mso-y: 2" color="red">x</font>',
    '<img src="data:image/png;base64,AA" style="width: 20px; float: left" alt="a &amp; b"><br style="color: red; x: y">',
    '<p>&lt;p style="color: red"&gt; text</p><p style="color:red;x:y">b</p><o:p style="color: red">c</o:p>',
    '<h1><b><h2></b>x', '<p><b><div></b>x', '<ul><li><b><ul><li></b>x',
    '<a href="https://a.example/"><table>"<!</table><font>x</a><a href="https://b.example/">y', '<a href="https://a.example/"><x-y><a href="https://b.example/">in</a></x-y></a>',
    '<p><marquee><p>x</marquee>',
    '<pre>\n\nline</pre>', '<pre>&#10;x</pre>', '<pre><!--c-->\nx</pre>', '<pre><script></script>\nx</pre>', '<pre><o:p></o:p>\nx</pre>',
    '<pre><img>\nx</pre>', '<pre><listing>\n\nx</listing></pre>', '<p>a&#13;b</p>', '<p title="a&#13;b">x</p>',
    '<form><div></form><form>x', '<table><b>x<tr><td>y</td></tr></table>',
    // Parsed as a whole document, or as a division for a closing tag before the end.
    '<b><p>x</b></body></html>', '<b><p>x</b> </body> y', '<b><p>x</b></body>\n', '<table><colgroup></body></html>', '<pre></body>\nx',
    '<xmp>a</body></html>', '<p title="</body></html>', '<frameset><p>x', ' <frameset>x', '<ul><li>a</BODY ></HTML>',
  ];
  const [fast, checked] = await page.evaluate((list) => [
    list.map((x) => window.korvelTest!.sanitize(x)), list.map((x) => window.korvelTest!.sanitizeWithoutShortcuts(x)),
  ], inputs);
  expect(inputs.map((x, i) => [x, fast[i]])).toEqual(inputs.map((x, i) => [x, checked[i]]));
  // And the parsed-again result is the settled one.
  expect(fast.slice(5, 7)).toEqual(['<h1><b></b></h1><h2><b></b>x</h2>', '<p><b></b></p><div>x</div>']);
});

test('sanitize: what it parses runs nothing and fetches nothing', async ({ page }) => {
  await openPlanner(page);
  const asked: string[] = [];
  await page.route('**/probe/**', (route) => {
    asked.push(new URL(route.request().url()).pathname);
    return route.fulfill({ status: 404, body: '' });
  });
  const hostile = '<img src="/probe/img.png" onerror="window.probeRan = 1"><link rel="stylesheet" href="/probe/link.css">'
    + '<style>@import "/probe/import.css"; p { background: url(/probe/style.png) }</style><p>x</p><script src="/probe/script.js"></script>'
    + '<script>window.probeRan = 1</script><iframe src="/probe/frame.html"></iframe><video poster="/probe/poster.png"></video>'
    + '<input type="image" src="/probe/input.png"><object data="/probe/object"></object><body background="/probe/body.png" onload="window.probeRan = 1">';
  // Both ways of parsing: as a document, and, with a closing body tag amid it, as a division.
  expect(await run(page, 'sanitize', [hostile, `${hostile}</body>y`])).toEqual(['<p>x</p>', '<p>x</p>y']);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  // Whatever the parsing asked for would have been asked for before this.
  await page.evaluate(() => { new Image().src = '/probe/last.png'; });
  await expect.poll(() => asked.includes('/probe/last.png')).toBe(true);
  expect(asked).toEqual(['/probe/last.png']);
  expect(await page.evaluate(() => (window as { probeRan?: number }).probeRan)).toBeUndefined();
});

/** A Windows clipboard text: the header's offsets are byte offsets into the UTF-8 text. */
function windowsClipboard(html: string, trailing = '', end?: number): string {
  const pad = (n: number) => String(n).padStart(10, '0');
  const header = (s: number, e: number) => `Version:0.9\r\nStartHTML:${pad(s)}\r\nEndHTML:${pad(e)}\r\n`;
  const start = Buffer.byteLength(header(0, 0));
  return header(start, end ?? start + Buffer.byteLength(html)) + html + trailing;
}

test('clipboardFragment: headers, fragment markers, table context, display tables and white space', async ({ page }) => {
  await openPlanner(page);
  await expectCases(page, 'clipboardFragment', [
    ['nothing', '', ''],
    ['header offsets count UTF-8 bytes', windowsClipboard('<p>Café €5 😀</p>', '<p>after the end</p>'), '<p>Café €5 😀</p>'],
    ['header offsets beyond the data keep the whole text, markers still count',
      windowsClipboard('<html><body>before<!--StartFragment--><b>kept</b><!--EndFragment-->after</body></html>', '', 99999), '<b>kept</b>'],
    ['a byte-order mark and trailing NULs go', '\uFEFF<p>x</p>\0\0', '<p>x</p>'],
    ['markers in any letter case, with spaces', '<p>out</p><!-- startfragment --><i>in</i><!--ENDFRAGMENT  --><p>out</p>', '<i>in</i>'],
    ['an end marker before the start marker is no fragment', '<body><!--EndFragment-->a<!--StartFragment-->b</body>', 'ab'],
    ['two cells from the middle of a row get their table, body and row back',
      '<html><body><table border="1" style="border-collapse: collapse"><tbody><tr><td>a</td><!--StartFragment--><td>b</td><td>c</td><!--EndFragment--><td>d</td></tr></tbody></table></body></html>',
      '<table style="border-collapse: collapse;"><tbody><tr><td>b</td><td>c</td></tr></tbody></table>'],
    ['closed rows before the cut are not reopened',
      '<table><tbody><tr><td>x</td></tr><tr><!--StartFragment--><td>y</td><!--EndFragment--></tr></tbody></table>',
      '<table><tbody><tr><td>y</td></tr></tbody></table>'],
    ['the body, else the text without its head', '<html><head><title>T</title><style>p{}</style></head><body lang="en"><p>b</p></body></html>', '<p>b</p>'],
    ['office paragraph marks go', '<p class="MsoNormal">a<o:p></o:p></p><p>&nbsp;<o:p>&nbsp;</o:p></p>', '<p>a</p><p>&nbsp;&nbsp;</p>'],
    ['display:table-row divisions become a table', '<div style="display:table-row"><div style="display:table-cell" width="40">a</div>\n  <div style="display: table-cell; color: red">b</div></div>',
      '<table><tbody><tr><td style="width: 40px;">a</td><td style="color: red;">b</td></tr></tbody></table>'],
    ['a display:table division with rows', '<div style="display:table"><div style="display:table-row-group"><div style="display:table-row"><span style="display:table-cell">x</span></div></div></div>',
      '<table><tbody><tr><td>x</td></tr></tbody></table>'],
    ['loose cells get a table and a row', '<!--StartFragment--><td>a</td>\n<th>b</th><!--EndFragment-->',
      '<table><tbody><tr><td>a</td><th>b</th></tr></tbody></table>'],
    ['loose rows get a table', '<tr><td>a</td></tr>\n<tr><td>b</td></tr>', '<table><tbody><tr><td>a</td></tr><tr><td>b</td></tr></tbody></table>'],
    ['source indentation is not blank lines', '<div>\n\t<b>x</b>\n\t<i>y</i>\n</div>\n<p>\n  z\n</p>\n<table>\n <tr>\n  <td>c</td>\n </tr>\n</table>',
      '<div><b>x</b> <i>y</i></div><p>\n  z\n</p><table><tbody><tr><td>c</td></tr></tbody></table>'],
    ['preformatted text keeps its white space', '<pre>\n\tindented\n\n  <code>\n  </code>\n</pre>', '<pre>\tindented\n\n  <code>\n  </code>\n</pre>'],
  ]);
});

test('tabularClipboard: runs of tab-separated lines become tables', async ({ page }) => {
  await openPlanner(page);
  const table = (rows: string[][]) => `<table><tbody>${rows.map((r) => `<tr>${r.map((c) => `<td>${c}</td>`).join('')}</tr>`).join('')}</tbody></table><div><br></div>`;
  await expectCases(page, 'tabularClipboard', [
    ['two lines of two fields: a 2 × 2 table and an empty line', 'a\tb\r\nc\td', table([['a', 'b'], ['c', 'd']])],
    ['one such line is no table', 'a\tb', null],
    ['a middle line of three fields breaks the run', 'a\tb\nc\td\te\nf\tg', null],
    ['text around a table, empty fields, escaping', 'Title\n\nx\t\t<y>\n1\t2\t&3\n', `<div>Title</div><div><br></div>${table([['x', '<br>', '&lt;y&gt;'], ['1', '2', '&amp;3']])}<div><br></div>`],
    ['a line with one field filled starts no run', 'a\t \nb\tc', null],
    ['1001 lines are never a table', Array.from({ length: 1001 }, () => 'a\tb').join('\n'), null],
    ['more than 100 fields are no table', [0, 1].map(() => Array.from({ length: 101 }, (_, i) => `c${i}`).join('\t')).join('\n'), null],
  ]);
  const chosen = await page.evaluate(() => {
    const k = window.korvelTest!;
    return [
      k.chooseClipboard('<span>a b</span>', 'a\tb\nc\td'),
      k.chooseClipboard('<table><tr><td>h</td></tr></table>', 'a\tb\nc\td'),
      k.chooseClipboard('<p> </p><!-- x -->', 'plain'),
      k.chooseClipboard('<hr>', ''),
    ];
  });
  expect(chosen).toEqual([
    table([['a', 'b'], ['c', 'd']]),
    '<table><tbody><tr><td>h</td></tr></tbody></table>',
    '',
    '<hr>',
  ]);
});

// --- Pasting into a note ---------------------------------------------------------------------

async function startOnPlan(page: Page, korvel: Parameters<typeof startWith>[1], html: string): Promise<void> {
  const doc = pagesWorkspace();
  plan(doc).html = html;
  await startWith(page, korvel, doc);
  await showPage(page, 'p-site');
}

/** Puts the caret `offset` characters into the first text of `selector`, then pastes. */
async function pasteAt(page: Page, selector: string, offset: number, data: { html?: string; text?: string }): Promise<void> {
  await page.evaluate(([sel, at, html, text]) => {
    const editor = document.querySelector<HTMLElement>('.notes-editor')!;
    editor.focus();
    const node = editor.querySelector(sel as string)!;
    const textNode = [...node.childNodes].find((n) => n.nodeType === Node.TEXT_NODE)!;
    const range = document.createRange();
    range.setStart(textNode, at as number);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
    editor.dispatchEvent(new KeyboardEvent('keyup'));
    const transfer = new DataTransfer();
    if (html) transfer.setData('text/html', html as string);
    if (text) transfer.setData('text/plain', text as string);
    editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
  }, [selector, offset, data.html ?? '', data.text ?? ''] as const);
}

const storedPlan = async (page: Page, korvel: { stored: () => Promise<Workspace | null> }) => {
  await settled(page);
  return plan((await korvel.stored())!).html;
};

const PASTED = '<table><tbody><tr><td>1</td><td>2</td></tr></tbody></table>';

test('a table pasted into the middle of a paragraph splits it; into a cell it nests; one undo step', async ({ page, korvel }) => {
  await startOnPlan(page, korvel, '<p>Hello <b>big</b> world</p><table><tbody><tr><td>cell</td></tr></tbody></table>');
  const steps = await page.evaluate(() => window.korvelTest!.undoStack.length);
  await pasteAt(page, 'p', 6, { html: `<html><body><!--StartFragment-->${PASTED}<!--EndFragment--></body></html>`, text: '1\t2' });
  await expect.poll(() => storedPlan(page, korvel)).toBe(
    `<p>Hello </p>${PASTED}<div><br></div><p><b>big</b> world</p><table><tbody><tr><td>cell</td></tr></tbody></table>`);
  expect(await page.evaluate(() => window.korvelTest!.undoStack.length)).toBe(steps + 1);
  // Typing goes on just after the pasted table.
  await page.keyboard.type('next');
  await expect.poll(() => storedPlan(page, korvel)).toContain(`${PASTED}<div>next</div>`);

  await pasteAt(page, 'table:last-of-type td', 4, { html: PASTED });
  await expect.poll(() => storedPlan(page, korvel)).toContain(`<td>cell${PASTED}<div><br></div></td>`);
  // Undo takes the pasted table out again.
  await page.evaluate(() => window.korvelTest!.undo());
  await expect.poll(() => storedPlan(page, korvel)).toContain('<td>cell</td>');
});

test('pasting text: spreadsheet cells as a table, plain text as text, the browser never pastes itself', async ({ page, korvel }) => {
  await startOnPlan(page, korvel, '<p>Start</p>');
  await pasteAt(page, 'p', 5, { text: 'a\tb\nc\t<d>' });
  await expect.poll(() => storedPlan(page, korvel)).toBe(
    '<p>Start</p><table><tbody><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>&lt;d&gt;</td></tr></tbody></table><div><br></div>');
  await pasteAt(page, 'p', 0, { html: '<script>alert(1)</script><p onclick="x()">Go <b>now</b></p>', text: 'Go now' });
  await expect.poll(() => storedPlan(page, korvel)).toMatch(/^Go <b>now<\/b>(<br>)?<p>Start<\/p>|^<p>Go <b>now<\/b>/);
  expect(await storedPlan(page, korvel)).not.toMatch(/script|onclick/);
});

test('a lost table comes from the native clipboard only when it matches what the browser saw', async ({ page, korvel }) => {
  let answer = { html: '<table><tr><td>Apples</td><td>3</td></tr></table>' };
  let asked = 0;
  await page.route('**/api/clipboard-html', async (route) => {
    asked++;
    expect(route.request().headers()['x-korvel']).toBe('8.33');
    await route.fulfill({ json: answer });
  });
  await startOnPlan(page, korvel, '<p>List</p>');
  // The browser's copy lost the table but kept the office suite's marks.
  await pasteAt(page, 'p', 4, { html: '<p class="MsoNormal" style="mso-line-height-alt:12pt">Apples 3</p>', text: 'Apples 3' });
  await expect.poll(() => storedPlan(page, korvel)).toBe(
    '<p>List</p><table><tbody><tr><td>Apples</td><td>3</td></tr></tbody></table><div><br></div>');
  expect(asked).toBe(1);
  // Another clipboard's table is not taken.
  answer = { html: '<table><tr><td>Pears</td></tr></table>' };
  await pasteAt(page, 'p', 0, { html: '<span style="mso-x:1">Plums</span>', text: 'Plums' });
  await expect.poll(() => storedPlan(page, korvel)).toMatch(/^(<p>)?Plums/);
  expect(asked).toBe(2);
  // No sign of a table: not asked.
  await pasteAt(page, 'p', 0, { html: '<b>Figs</b>', text: 'Figs' });
  await expect.poll(() => storedPlan(page, korvel)).toMatch(/Figs/);
  expect(asked).toBe(2);
});
