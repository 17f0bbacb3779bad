#!/usr/bin/env bash
# Cuts the symbols listed in glyphs.txt out of DejaVu Sans (regular and bold) into glyphs.woff2 and
# glyphs-bold.woff2, and writes the @font-face rules for them to styles/01-glyphs.css. The page's
# ribbon, panels and rows draw these symbols; with them bundled no control depends on a font the
# system may lack. Run by hand after changing glyphs.txt; the outputs are committed beside it.
# Needs: fonts-dejavu-core, fonttools, python3-brotli.
set -euo pipefail
cd "$(dirname "$0")"

/usr/bin/python3 - glyphs.txt /usr/share/fonts/truetype/dejavu <<'EOF'
import sys
from fontTools import subset
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

FAMILY = 'Korvel Glyphs'
FULLWIDTH_PLUS = 0xFF0B
CIRCLED_I = 0x24D8

listing, source = sys.argv[1], sys.argv[2]
codepoints = []
for line in open(listing, encoding='utf-8'):
    line = line.strip()
    if line and not line.startswith('#'):
        codepoints.append(ord(line[0]))
codepoints = sorted(set(codepoints))


def add_fullwidth_plus(font):
    """DejaVu has no fullwidth plus ("＋"); it is the plus sign centred on a full em, as in the
    fonts that carry it."""
    cmap = font.getBestCmap()
    if FULLWIDTH_PLUS in cmap:
        return
    glyphs = font.getGlyphSet()
    plus = cmap[ord('+')]
    em = font['head'].unitsPerEm
    advance, lsb = font['hmtx'][plus]
    shift = (em - advance) // 2
    pen = TTGlyphPen(glyphs)
    glyphs[plus].draw(TransformPen(pen, (1, 0, 0, 1, shift, 0)))
    name = 'uniFF0B'
    font['glyf'][name] = pen.glyph()
    font['hmtx'][name] = (em, lsb + shift)
    order = font.getGlyphOrder()
    if name not in order:
        font.setGlyphOrder(order + [name])
    for table in font['cmap'].tables:
        if table.isUnicode():
            table.cmap[FULLWIDTH_PLUS] = name


def add_circled_i(font):
    """DejaVu has no circled small i ("ⓘ"): its white circle with the letter i set smaller in the
    middle."""
    cmap = font.getBestCmap()
    if CIRCLED_I in cmap:
        return
    glyphs = font.getGlyphSet()
    glyf = font['glyf']
    ring, letter = cmap[0x25CB], cmap[ord('i')]
    ring_box, letter_box = glyf[ring], glyf[letter]
    ring_box.recalcBounds(glyf)
    letter_box.recalcBounds(glyf)
    scale = 0.62
    cx = (ring_box.xMin + ring_box.xMax) / 2
    cy = (ring_box.yMin + ring_box.yMax) / 2
    dx = cx - scale * (letter_box.xMin + letter_box.xMax) / 2
    dy = cy - scale * (letter_box.yMin + letter_box.yMax) / 2
    pen = TTGlyphPen(glyphs)
    glyphs[ring].draw(pen)
    glyphs[letter].draw(TransformPen(pen, (scale, 0, 0, scale, round(dx), round(dy))))
    name = 'uni24D8'
    glyf[name] = pen.glyph()
    font['hmtx'][name] = font['hmtx'][ring]
    order = font.getGlyphOrder()
    if name not in order:
        font.setGlyphOrder(order + [name])
    for table in font['cmap'].tables:
        if table.isUnicode():
            table.cmap[CIRCLED_I] = name


def rename(font, style):
    """A cut of the font is no longer DejaVu Sans: it carries a name of its own, and keeps the
    copyright and licence records."""
    names = font['name']
    for record in list(names.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17):
            names.removeNames(nameID=record.nameID)
    postscript = FAMILY.replace(' ', '') + '-' + style
    for name_id, value in ((1, FAMILY), (2, style), (3, postscript), (4, f'{FAMILY} {style}'), (6, postscript)):
        names.setName(value, name_id, 3, 1, 0x409)


def cut(source_file, style, output):
    # The source's own timestamp, so that the same listing always gives the same bytes.
    font = TTFont(source_file, recalcTimestamp=False)
    add_fullwidth_plus(font)
    add_circled_i(font)
    options = subset.Options()
    options.flavor = 'woff2'
    options.hinting = False
    options.layout_features = []
    options.name_IDs = ['*']
    options.notdef_outline = False
    options.glyph_names = False
    options.drop_tables += ['FFTM']
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codepoints)
    subsetter.subset(font)
    missing = [chr(c) for c in codepoints if c not in font.getBestCmap()]
    if missing:
        sys.exit(f'{source_file} has no glyph for {"".join(missing)}')
    rename(font, style)
    font.flavor = 'woff2'
    font.save(output)


cut(f'{source}/DejaVuSans.ttf', 'Regular', 'glyphs.woff2')
cut(f'{source}/DejaVuSans-Bold.ttf', 'Bold', 'glyphs-bold.woff2')


def ranges(points):
    out, start, prev = [], points[0], points[0]
    for c in points[1:] + [None]:
        if c is not None and c == prev + 1:
            prev = c
            continue
        out.append(f'U+{start:X}' if start == prev else f'U+{start:X}-{prev:X}')
        if c is not None:
            start = prev = c
    return ', '.join(out)


unicode_range = ranges(codepoints)
with open('styles/01-glyphs.css', 'w', encoding='utf-8') as css:
    css.write(f'''/* Made by make-glyphs.sh from glyphs.txt; change those, not this file.
   The page's symbols, cut from DejaVu Sans, so that they draw the same on every system. The
   unicode-range keeps every other character, the space included, with the text font: that font
   stays the one whose metrics set the line height. */
''')
    for weight, file in (('100 550', 'glyphs.woff2'), ('551 900', 'glyphs-bold.woff2')):
        css.write(f'''
@font-face {{
  font-family: "{FAMILY}";
  src: url("{file}") format("woff2");
  font-weight: {weight};
  font-display: block;
  unicode-range: {unicode_range};
}}
''')
EOF
ls -l glyphs.woff2 glyphs-bold.woff2
