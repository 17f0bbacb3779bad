// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { dimension, escapeHTML, sanitize, sanitizedText } from './sanitize';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

describe('sanitize', () => {
  test.each([
    ['plain formatting stays', '<p><b>bold</b> <i>it</i> <u>u</u></p>', '<p><b>bold</b> <i>it</i> <u>u</u></p>'],
    ['a script goes with its content', '<p>a<script>alert(1)</script>b</p>', '<p>ab</p>'],
    ['svg and math go whole', '<div><svg><a href="https://x">x</a></svg><math><mi>x</mi></math>k</div>', '<div>k</div>'],
    ['form controls go', '<p>x<button>b</button><input value="v"><textarea>t</textarea></p>', '<p>x</p>'],
    ['an unknown tag gives way to its content', '<article><section><b>kept</b></section></article>', '<b>kept</b>'],
    ['comments go', '<p>a<!-- hidden -->b</p>', '<p>ab</p>'],
    ['a link with a script scheme keeps its text only',
      '<a href="javascript:alert(1)">x</a>', '<a target="_blank" rel="noopener noreferrer">x</a>'],
    ['a web link opens in a new window',
      '<a href="HTTPS://example.com/a" onclick="x()">x</a>', '<a href="HTTPS://example.com/a" target="_blank" rel="noopener noreferrer">x</a>'],
    ['an attachment keeps its data and name',
      '<a href="data:application/octet-stream;base64,QUJD" download="a.txt">📎 a.txt</a>',
      '<a href="data:application/octet-stream;base64,QUJD" download="a.txt" target="_blank" rel="noopener noreferrer">📎 a.txt</a>'],
    ['a data link without download loses its target',
      '<a href="data:text/html;base64,PHA+">x</a>', '<a target="_blank" rel="noopener noreferrer">x</a>'],
    ['an image from the web goes', '<p><img src="https://example.com/a.png" alt="a">x</p>', '<p>x</p>'],
    ['an svg image goes', '<img src="data:image/svg+xml;base64,PHN2Zz4=">', ''],
    ['a png image stays with its alt', `<img src="${PNG}" alt="pic" class="c">`, `<img src="${PNG}" alt="pic">`],
    ['class and event handlers never survive', '<p class="x" id="y" onmouseover="z()" title="t">x</p>', '<p title="t">x</p>'],
    ['a cell width becomes style', '<table><tbody><tr><td width="300">x</td></tr></tbody></table>',
      '<table><tbody><tr><td style="width: 300px;">x</td></tr></tbody></table>'],
    ['a paragraph width is dropped', '<p width="300">x</p>', '<p>x</p>'],
    ['a width over 10000 is dropped', '<table width="12000px"><tbody><tr><td>x</td></tr></tbody></table>',
      '<table><tbody><tr><td>x</td></tr></tbody></table>'],
    ['align, valign and bgcolor become style unless the style says so',
      '<table><tbody><tr><td align="CENTER" valign="top" bgcolor="red" style="vertical-align: bottom">x</td></tr></tbody></table>',
      '<table><tbody><tr><td style="background-color: red; text-align: center; vertical-align: bottom;">x</td></tr></tbody></table>'],
    ['span values within 1 to 100 stay', '<table><tbody><tr><td colspan="2" rowspan="101">x</td></tr></tbody></table>',
      '<table><tbody><tr><td colspan="2">x</td></tr></tbody></table>'],
    ['font keeps color, size and face', '<font color="red" size="3" face="Arial" style="position:absolute">x</font>',
      '<font color="red" size="3" face="Arial">x</font>'],
    ['ol start and th scope', '<ol start="-3"><li>x</li></ol><table><tbody><tr><th scope="row" abbr="a">h</th></tr></tbody></table>',
      '<ol start="-3"><li>x</li></ol><table><tbody><tr><th scope="row">h</th></tr></tbody></table>'],
  ])('%s', (_name, html, want) => {
    expect(sanitize(html)).toBe(want);
  });

  test('styles: only the allowed properties, within their limits, in order', () => {
    const out = sanitize('<p style="position:absolute; float:left; color: red; font-size: 120px; margin-left: 600px">x</p>');
    expect(out).toBe('<p style="color: red;">x</p>');
    expect(sanitize('<p style="white-space: pre-wrap">x</p>')).toBe('<p style="white-space: pre-wrap;">x</p>');
    expect(sanitize('<p style="white-space: nowrap">x</p>')).toBe('<p>x</p>');
    expect(sanitize('<p style="background-color: red; color: blue">x</p>')).toBe('<p style="color: blue; background-color: red;">x</p>');
    expect(sanitize('<p style="width: 50px">x</p>')).toBe('<p>x</p>');
  });

  test('nothing can load through a style', () => {
    for (const html of [
      '<p style="background-color: url(https://x/a.png)">x</p>',
      '<p style="color: expression(alert(1))">x</p>',
      '<p style="color: VAR (--x)">x</p>',
    ]) expect(sanitize(html)).toBe('<p>x</p>');
  });

  test('the output is stable: sanitising it again changes nothing', () => {
    const once = sanitize('<div><b style="color:red">a</b><a href="https://x">l</a><img src="' + PNG + '"><td width="5">c</td></div>');
    expect(sanitize(once)).toBe(once);
  });
});

describe('sanitizedText reads what sanitize would leave', () => {
  const reading = (html: string) => {
    const t = document.createElement('template');
    t.innerHTML = sanitize(html);
    return t.content.textContent;
  };
  test.each([
    ['plain', '<p>Plain <b>bold</b> and <a href="javascript:x()">link</a></p>'],
    ['scripts, styles and templates', 'a<script>s</script><style>p{}</style><template>t</template>b<noscript>n</noscript>'],
    ['svg and math, with html inside', '<svg><foreignObject><p>inside</p></foreignObject></svg>x<math><mi>m</mi></math>'],
    ['form controls and their text', '<button>b</button><select><option>o</option></select><textarea>t</textarea>kept'],
    ['unknown tags give way to their text', '<article><section>one</section><custom-tag>two</custom-tag></article>'],
    ['comments and entities', '<p>a<!-- c -->&amp;&lt;b&gt;&nbsp;c</p>'],
    ['a table and a list', '<table><tbody><tr><td>1</td><td>2</td></tr></tbody></table><ul><li>x</li><li>y</li></ul>'],
    ['unclosed markup', '<p>open <b>bold <i>both'],
  ])('%s', (_, html) => {
    expect(sanitizedText(html)).toBe(reading(html));
  });
});

test.each([
  ['12', 12], ['1.5em', 1.5], ['40%', 40], ['10000px', 10000], ['10001px', null], ['-5px', null], [' 7PT ', 7],
  ['5vw', null], ['px', null], ['1e3', null],
])('dimension(%j) is %j', (value, want) => {
  expect(dimension(value)).toBe(want);
});

test('escapeHTML escapes what a text node would', () => {
  expect(escapeHTML('a & b < c > d\u00a0e "f" \'g\'')).toBe('a &amp; b &lt; c &gt; d&nbsp;e "f" \'g\'');
});
