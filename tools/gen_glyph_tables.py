#!/usr/bin/python3
"""Writes fontdict/GlyphTables.cpp: the Latin glyph names with their Unicode values, the code
tables of StandardEncoding, WinAnsiEncoding, MacRomanEncoding, MacExpertEncoding and
PDFDocEncoding as indexes into those names, and the built-in code tables of the fonts Symbol
and ZapfDingbats with their Unicode values.

Run by hand (the output is committed):  tools/gen_glyph_tables.py fontdict/GlyphTables.cpp

Sources, all public data installed by Debian packages:
  - Unicode values of glyph names: the Adobe Glyph List in python3-fonttools (fontTools.agl);
  - StandardEncoding: fontTools.encodings.StandardEncoding;
  - WinAnsiEncoding and MacRomanEncoding: Python's cp1252 and mac_roman code pages, named
    through the glyph list;
  - the Symbol and ZapfDingbats code tables and the dingbats' Unicode values: the adobe-symbol
    and adobe-dingbats encoding files of xfonts-encodings;
  - MacExpertEncoding and PDFDocEncoding: the published tables, written out below.
Every table is checked here against a second source where the machine has one (the AFM files
of fonts-urw-base35, Tcl's encoding files); tests/fonts/tables checks the committed tables again
at test time.  A disagreement stops the generator."""
import gzip
import os
import sys

from fontTools import agl
from fontTools.encodings.StandardEncoding import StandardEncoding

X11_ENCODINGS = "/usr/share/fonts/X11/encodings"
URW_AFM = "/usr/share/fonts/type1/urw-base35"
TCL_ENCODINGS = "/usr/share/tcltk/tcl8.6/encoding"


def fail(message):
    sys.exit("gen_glyph_tables: " + message)


def unicode_of(name):
    if name in agl.AGL2UV:
        return agl.AGL2UV[name]
    values = agl.LEGACY_AGL2UV.get(name)
    return values[0] if values else None


def read_x11(name):
    """The PostScript names and Unicode values of an X11 encoding file, by code."""
    names, unicode, section = {}, {}, None
    with gzip.open(os.path.join(X11_ENCODINGS, name + ".enc.gz"), "rt") as f:
        for line in f:
            line = line.split("#")[0].split()
            if not line:
                continue
            if line[0] == "STARTMAPPING":
                section = line[1]
            elif line[0] in ("ENDMAPPING", "UNDEFINE", "STARTENCODING", "ENDENCODING", "SIZE",
                             "ALIAS", "FIRSTINDEX"):
                continue
            elif section == "postscript":
                names[int(line[0], 0)] = line[1]
            elif section == "unicode":
                unicode[int(line[0], 0)] = int(line[1], 0)
    return names, unicode


def read_afm(name):
    """The encoded characters of an AFM file: code -> glyph name."""
    table = {}
    with open(os.path.join(URW_AFM, name + ".afm"), encoding="latin-1") as f:
        for line in f:
            if not line.startswith("C "):
                continue
            fields = dict(p.strip().split(" ", 1) for p in line.split(";") if p.strip())
            code = int(fields["C"])
            if code >= 0:
                table[code] = fields["N"]
    return table


def read_tcl(name):
    """Code -> Unicode of a one-byte Tcl encoding file."""
    with open(os.path.join(TCL_ENCODINGS, name + ".enc")) as f:
        lines = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    rows = lines[3:3 + 16]
    out = {}
    for row, text in enumerate(rows):
        for col in range(16):
            out[row * 16 + col] = int(text[4 * col:4 * col + 4], 16)
    return out


# ---------------------------------------------------------------------------- Latin tables
STANDARD = {c: n for c, n in enumerate(StandardEncoding) if n != ".notdef"}

WIN_OVERRIDES = {127: "bullet", 129: "bullet", 141: "bullet", 143: "bullet", 144: "bullet",
                 157: "bullet", 160: "space", 173: "hyphen"}
# MacRomanEncoding as PDF defines it: 202 is a second space, 219 keeps currency, and the
# mathematical and Apple characters of the Mac code page are not part of it.
MAC_OVERRIDES = {202: "space", 219: "currency"}
MAC_OMITTED = {0x7F, 0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBD, 0xC3, 0xC5,
               0xC6, 0xD7, 0xF0}


LEGACY_NAMES = {}
for _name, _values in agl.LEGACY_AGL2UV.items():
    for _u in _values:
        LEGACY_NAMES.setdefault(_u, []).append(_name)


def name_of(u):
    """The glyph list's name of a Unicode value: the new list's, else the one legacy name."""
    if u in agl.UV2AGL:
        return agl.UV2AGL[u]
    names = LEGACY_NAMES.get(u, [])
    return names[0] if len(names) == 1 else None


def from_codepage(codec, overrides, omitted=()):
    table = {}
    for c in range(32, 256):
        if c in omitted:
            continue
        if c in overrides:
            table[c] = overrides[c]
            continue
        try:
            u = ord(bytes([c]).decode(codec))
        except UnicodeDecodeError:
            continue
        if not name_of(u):
            fail("%s code %d (U+%04X) has no glyph name" % (codec, c, u))
        table[c] = name_of(u)
    return table


WIN = from_codepage("cp1252", WIN_OVERRIDES)
MAC = from_codepage("mac_roman", MAC_OVERRIDES, MAC_OMITTED)


def spelled(first, names):
    """Consecutive codes from first; "-" leaves a code empty."""
    return {first + i: n for i, n in enumerate(names.split()) if n != "-"}


MACEXPERT = {}
MACEXPERT.update(spelled(0x20, """space exclamsmall Hungarumlautsmall centoldstyle dollaroldstyle
    dollarsuperior ampersandsmall Acutesmall parenleftsuperior parenrightsuperior twodotenleader
    onedotenleader comma hyphen period fraction zerooldstyle oneoldstyle twooldstyle
    threeoldstyle fouroldstyle fiveoldstyle sixoldstyle sevenoldstyle eightoldstyle
    nineoldstyle colon semicolon - threequartersemdash - questionsmall"""))
MACEXPERT.update(spelled(0x44, """Ethsmall - - onequarter onehalf threequarters oneeighth
    threeeighths fiveeighths seveneighths onethird twothirds - - - - - - ff fi fl ffi ffl
    parenleftinferior - parenrightinferior Circumflexsmall hypheninferior Gravesmall Asmall
    Bsmall Csmall Dsmall Esmall Fsmall Gsmall Hsmall Ismall Jsmall Ksmall Lsmall Msmall Nsmall
    Osmall Psmall Qsmall Rsmall Ssmall Tsmall Usmall Vsmall Wsmall Xsmall Ysmall Zsmall
    colonmonetary onefitted rupiah Tildesmall"""))
MACEXPERT.update(spelled(0x81, """asuperior centsuperior - - - - Aacutesmall Agravesmall
    Acircumflexsmall Adieresissmall Atildesmall Aringsmall Ccedillasmall Eacutesmall Egravesmall
    Ecircumflexsmall Edieresissmall Iacutesmall Igravesmall Icircumflexsmall Idieresissmall
    Ntildesmall Oacutesmall Ogravesmall Ocircumflexsmall Odieresissmall Otildesmall Uacutesmall
    Ugravesmall Ucircumflexsmall Udieresissmall - eightsuperior fourinferior threeinferior
    sixinferior eightinferior seveninferior Scaronsmall - centinferior twoinferior -
    Dieresissmall - Caronsmall osuperior fiveinferior - commainferior periodinferior
    Yacutesmall - dollarinferior - - Thornsmall - nineinferior zeroinferior Zcaronsmall AEsmall
    Oslashsmall questiondownsmall oneinferior Lslashsmall - - - - - - Cedillasmall - - - - -
    OEsmall figuredash hyphensuperior - - - - exclamdownsmall - Ydieresissmall - onesuperior
    twosuperior threesuperior foursuperior fivesuperior sixsuperior sevensuperior ninesuperior
    zerosuperior - esuperior rsuperior tsuperior - - isuperior ssuperior dsuperior - - - - -
    lsuperior Ogoneksmall Brevesmall Macronsmall bsuperior nsuperior msuperior commasuperior
    periodsuperior Dotaccentsmall Ringsmall"""))

PDFDOC = {}
PDFDOC.update(spelled(0x18, "breve caron circumflex dotaccent hungarumlaut ogonek ring tilde"))
PDFDOC.update({c: n for c, n in WIN.items() if 0x20 <= c <= 0x7E})
PDFDOC.update(spelled(0x80, """bullet dagger daggerdbl ellipsis emdash endash florin fraction
    guilsinglleft guilsinglright minus perthousand quotedblbase quotedblleft quotedblright
    quoteleft quoteright quotesinglbase trademark fi fl Lslash OE Scaron Ydieresis Zcaron
    dotlessi lslash oe scaron zcaron - Euro"""))
PDFDOC.update({c: n for c, n in WIN.items() if 0xA1 <= c <= 0xFF and c != 0xAD})

LATIN_TABLES = (("kStandardEncoding", STANDARD), ("kWinAnsiEncoding", WIN),
                ("kMacRomanEncoding", MAC), ("kMacExpertEncoding", MACEXPERT),
                ("kPDFDocEncoding", PDFDOC))

# ---------------------------------------------------------------------------- symbolic fonts
SYMBOL, symbol_unicode = read_x11("adobe-symbol")
SYMBOL[160] = "Euro"  # the code the Symbol font gained for the euro sign
DINGBATS, dingbats_unicode = read_x11("adobe-dingbats")
DINGBATS = {c: n for c, n in DINGBATS.items() if n != ".notdef"}
# The ornaments at 128..141 that the font gained later: the X11 file gives their Unicode values
# but not their names.
ORNAMENTS = spelled(0x80, "a89 a90 a93 a94 a91 a92 a205 a85 a206 a86 a87 a88 a95 a96")
for c in ORNAMENTS:
    if c in DINGBATS or c not in dingbats_unicode:
        fail("dingbats ornament code %d" % c)
DINGBATS.update(ORNAMENTS)

# ---------------------------------------------------------------------------- second sources
for font, table in (("StandardSymbolsPS", SYMBOL), ("D050000L", DINGBATS),
                    ("NimbusSans-Regular", STANDARD)):
    # The URW fonts may encode more glyphs than the table (Standard Symbols PS puts "apple" at
    # 128), but every code the table names must name the same glyph there.
    afm = read_afm(font)
    diff = sorted((c, n, afm.get(c)) for c, n in table.items() if afm.get(c) != n)
    if diff:
        fail("%s.afm disagrees: %s" % (font, diff[:10]))
tcl = read_tcl("dingbats")
for c, n in DINGBATS.items():
    if n != "space" and c not in ORNAMENTS and tcl.get(c) != dingbats_unicode.get(c):
        fail("dingbats code %d: U+%04X in Tcl, U+%04X in X11" %
             (c, tcl.get(c, 0), dingbats_unicode.get(c, 0)))
for codec, table in (("cp1252", WIN), ("mac_roman", MAC)):
    for c, n in table.items():
        if c in WIN_OVERRIDES or c in MAC_OVERRIDES and codec == "mac_roman":
            continue
        if ord(bytes([c]).decode(codec)) != unicode_of(n):
            fail("%s code %d: %s" % (codec, c, n))

# ---------------------------------------------------------------------------- the pool
latin_names = set()
for _, table in LATIN_TABLES:
    latin_names.update(table.values())
for n in latin_names:
    if unicode_of(n) is None:
        fail("no Unicode value for " + n)
pool = [".notdef"] + sorted(latin_names, key=lambda n: n.encode())
index = {n: i for i, n in enumerate(pool)}


def symbolic_unicode(name, code, second):
    if name == ".notdef":
        return 0
    u = unicode_of(name)
    if u is None:
        u = second.get(code)
    if u is None:
        fail("no Unicode value for " + name)
    return u


def code_table(name, table):
    items = [str(index[table.get(c, ".notdef")]) for c in range(256)]
    lines = [", ".join(items[i:i + 16]) for i in range(0, 256, 16)]
    return "const std::uint16_t %s[256] = {\n    %s};\n" % (name, ",\n    ".join(lines))


def glyph_table(name, table, second):
    rows = []
    for c in range(256):
        n = table.get(c, ".notdef")
        rows.append('    {"%s", 0x%04X},' % (n, symbolic_unicode(n, c, second)))
    return "const GlyphNameEntry %s[256] = {\n%s\n};\n" % (name, "\n".join(rows))


out = ["// Generated by tools/gen_glyph_tables.py; do not edit.", "// clang-format off",
       '#include "fontdict/GlyphTables.h"', "", "namespace glyphs", "{", "",
       "const GlyphNameEntry kLatinGlyphs[kLatinGlyphCount] = {"]
for n in pool:
    out.append('    {"%s", 0x%04X},' % (n, unicode_of(n) or 0))
out.append("};")
out.append("")
for name, table in LATIN_TABLES:
    out.append(code_table(name, table))
out.append(glyph_table("kSymbolGlyphs", SYMBOL, symbol_unicode))
out.append(glyph_table("kZapfDingbatsGlyphs", DINGBATS, dingbats_unicode))
out.append("} // namespace glyphs")
out.append("// clang-format on")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(out) + "\n")
print("%d Latin names" % len(pool))
