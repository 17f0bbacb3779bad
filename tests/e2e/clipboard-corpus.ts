// Hand-made clipboard fragments in the shapes that word processors, spreadsheets, note-taking
// applications and browsers put on the clipboard, plus hostile ones. They seed the sanitiser's
// fuzzing and the clipboard tests; none is copied from any real program's output.

/** A word processor's copy: head with styles, conditional comments, namespaced paragraph marks. */
const wordProcessor = `<html xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word">
<head><meta charset="utf-8"><meta name=Generator content="Writer 16"><title>Minutes</title>
<style><!-- p.MsoNormal {margin:0cm; font-size:11.0pt; font-family:"Calibri",sans-serif;} --></style>
<!--[if gte mso 9]><xml><o:OfficeDocumentSettings><o:AllowPNG/></o:OfficeDocumentSettings></xml><![endif]-->
</head>
<body lang=EN-GB style='tab-interval:36.0pt'>
<!--StartFragment-->
<p class=MsoNormal style='margin-left:18.0pt;text-indent:-18.0pt;mso-list:l0 level1 lfo1'><span style='font-family:Symbol;mso-fareast-font-family:Symbol'><span style='mso-list:Ignore'>·<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp; </span></span></span><b>Budget</b> agreed for <i>Q3</i><o:p></o:p></p>
<p class=MsoNormal align=center style='text-align:center'><span style='color:#C00000;background:yellow;mso-highlight:yellow'>Deadline moved</span><o:p>&nbsp;</o:p></p>
<h2 style='mso-style-name:"Heading 2"'>Actions</h2>
<!--EndFragment-->
</body></html>`;

/** The same application's table, inside the Windows clipboard header, cut at the cells. */
const wordTable = `Version:0.9
StartHTML:0000000105
EndHTML:0000000999
StartFragment:0000000141
EndFragment:0000000963
<html><body>
<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0 width=604 style='width:453.1pt;border-collapse:collapse;border:none'>
<tr style='height:14.2pt'>
<!--StartFragment--><td width=302 valign=top style='width:226.55pt;border:solid windowtext 1.0pt;padding:0cm 5.4pt 0cm 5.4pt'><p class=MsoNormal>Owner<o:p></o:p></p></td>
<td width=302 valign=top bgcolor="#D9E2F3" style='width:226.55pt;border:solid windowtext 1.0pt;border-left:none'><p class=MsoNormal>Sam</p></td><!--EndFragment-->
</tr>
</table>
</body></html>`;

/** A spreadsheet's cells: column widths, number formats, office attributes. */
const spreadsheet = `<html xmlns:x="urn:schemas-microsoft-com:office:excel"><body link="#0563C1">
<table border=0 cellpadding=0 cellspacing=0 width=256 style='border-collapse:collapse;width:192pt'>
 <col width=128 span=2 style='width:96pt'>
 <tr height=20 style='height:15.0pt'>
<!--StartFragment-->
  <td height=20 class=xl65 width=128 style='height:15.0pt;width:96pt' x:str>Item</td>
  <td class=xl66 width=128 align=right style='width:96pt;mso-number-format:"0\\.00"' x:num="12.5">12.50</td>
 </tr>
 <tr height=20 style='height:15.0pt'>
  <td height=20 style='height:15.0pt;color:red'>Total</td>
  <td align=right x:num x:fmla="=SUM(B1:B1)">12.50</td>
<!--EndFragment-->
 </tr>
</table></body></html>`;

/** A browser's copy of a web page: spans with computed styles, a link, a picture from the web. */
const webPage = `<meta charset='utf-8'><span style="color: rgb(32, 33, 36); font-family: Arial, sans-serif; font-size: 14px; font-style: normal; font-weight: 400; white-space: normal; background-color: rgb(255, 255, 255); display: inline !important; float: none;">Read the </span><a href="https://example.org/guide?x=1&amp;y=2" style="color: rgb(26, 13, 171); text-decoration: none;" data-ved="2ahUK" ping="/url?sa=t">setup guide</a><img src="https://example.org/logo.png" srcset="https://example.org/logo@2x.png 2x" width="120" height="40" loading="lazy" alt="logo"><br class="Apple-interchange-newline">`;

/** An online document editor's copy: a wrapping bold element with an id, styled spans, a list. */
const onlineDocument = `<meta charset="utf-8"><b style="font-weight:normal;" id="docs-internal-guid-1a2b3c"><p dir="ltr" style="line-height:1.38;margin-top:0pt;margin-bottom:0pt;"><span style="font-size:11pt;font-family:Arial;color:#000000;background-color:transparent;font-weight:700;font-variant:normal;text-decoration:none;vertical-align:baseline;white-space:pre;white-space:pre-wrap;">Agenda</span></p><ul style="margin-top:0;margin-bottom:0;"><li dir="ltr" style="list-style-type:disc;font-size:11pt;" aria-level="1"><p dir="ltr" role="presentation"><span style="font-size:11pt;">Welcome</span></p></li><li dir="ltr" style="list-style-type:disc;" aria-level="1"><p dir="ltr" role="presentation"><span>Roadmap</span></p></li></ul></b>`;

/** A note-taking application's table laid out with divisions. */
const noteTaker = `<html><head><meta name="Generator" content="Notes 15"></head><body lang=en-US style='font-family:Calibri;font-size:11.0pt'>
<!--StartFragment-->
<div style='direction:ltr'>
<div style="display:table;border-collapse:collapse" data-onenote="1">
  <div style="display:table-row">
    <div style="display:table-cell;border:1pt solid #A3A3A3;padding:4pt" width="200">Milk</div>
    <div style="display:table-cell;border:1pt solid #A3A3A3">2 l</div>
  </div>
  <div style="display:table-row"><div style="display:table-cell">Eggs</div><div style="display:table-cell">12</div></div>
</div>
</div>
<!--EndFragment-->
</body></html>`;

/** Preformatted code as an editor copies it, with indentation that must stay. */
const code = `<pre style="background:#f6f8fa;white-space:pre"><code class="language-ts">function add(a, b) {
\treturn a + b;
}</code></pre>
<p>
  Indented   source
  <b>between</b>
  tags
</p>`;

/** A presentation program's text box with positioned, transformed spans. */
const presentation = `<div style="position:absolute;left:12px;top:40px;transform:rotate(3deg);z-index:9"><span style="font-size:28pt;color:#1F4E79;font-weight:bold;letter-spacing:2px">Quarterly results</span><br><span style="font-size:300px;margin-left:900px;text-indent:-20px;padding-left:40px">Revenue up</span></div>`;

/** A mail client's quoted reply with a signature table and a mail link. */
const mail = `<div dir="ltr">Thanks!<br><blockquote class="gmail_quote" style="margin:0px 0px 0px 0.8ex;border-left:1px solid rgb(204,204,204);padding-left:1ex"><font face="Verdana" size="2" color="#333333">See the attached <a href="mailto:ops@example.com?subject=Plan">ops@example.com</a></font></blockquote><table cellpadding="0" cellspacing="0" style="border-collapse:collapse"><tbody><tr><td style="padding-right:10px" rowspan="2"><img src="data:image/png;base64,iVBORw0KGgo=" width="48" height="48" alt="avatar"></td><td><b>Sam Rivera</b></td></tr><tr><td>Operations</td></tr></tbody></table></div>`;

/** Hostile fragments: script, handlers, script-bearing link targets and styles, foreign content. */
const hostile = [
  `<p onclick="steal()">Hi<script>fetch('/api/data')</script><img src=x onerror="alert(1)"></p>`,
  `<a href=" javascript:alert(1)">one</a><a href="JaVaScRiPt:alert(2)">two</a><a href="java&#x09;script:alert(3)">three</a><a href="vbscript:msgbox">four</a>`,
  `<a href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">data</a><a href="data:text/html,<script>alert(1)</script>" download>dl</a>`,
  `<div style="background:url(javascript:alert(1));width:expression(alert(2));color:var(--x)">styled</div><span style="color: red; background-image: URL ( 'x' )">more</span>`,
  `<svg><script>alert(1)</script><foreignObject><p onmouseover=x>in svg</p></foreignObject></svg><math><mtext><table><mglyph><style><img src=x onerror=alert(1)>`,
  `<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript><template><img src=x onerror=alert(1)></template>`,
  `<iframe srcdoc="<script>alert(1)</script>"></iframe><object data="x.swf"></object><embed src="x"><base href="https://evil.example/"><meta http-equiv="refresh" content="0;url=https://evil.example/">`,
  `<form action="https://evil.example/"><input name=a value=b><button formaction="javascript:alert(1)">Go</button><select><option>x</option></select><textarea><img src=x onerror=alert(1)></textarea></form>`,
  `<!--><img src=x onerror=alert(1)>--><!-- <script>alert(2)</script> --><?xml version="1.0"?><![CDATA[<script>alert(3)</script>]]>`,
  `<img src="data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+"><img src="data:image/png;charset=utf-8,AAAA"><img src="DATA:IMAGE/GIF;BASE64,R0lGODlh"><img alt="no source">`,
  `<table background="javascript:alert(1)" width="99999"><tr><td colspan="1000" rowspan="0" width="-5" height="10.5" style="width:20000px">cell</td></tr></table><ol start="1234567"><li value="3">x</li></ol>`,
  `<a href="https://ok.example/" target="_top" rel="opener" onfocus="x()" autofocus tabindex=1 id=a name=b class=c>link</a><div contenteditable=false draggable=true accesskey=x>d</div>`,
  `<video src=x onerror=alert(1)><source src=x></video><audio src=x></audio><picture><source srcset=x><img src="data:image/png;base64,AA"></picture><canvas></canvas><xml><x>1</x></xml>`,
  `<p style="font-size: 101px; margin-left: 501px; padding-left: 500px; text-indent: 0.5em; white-space: nowrap; list-style-type: '<img>'">limits</p><h1 style="font-family: '<script>'">heading</h1>`,
];

export const CLIPBOARD_CORPUS: readonly string[] = [
  wordProcessor, wordTable, spreadsheet, webPage, onlineDocument, noteTaker, code, presentation, mail, ...hostile,
];
