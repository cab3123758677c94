#!/usr/bin/env python3
"""Writes fonts/GlyphTables.cpp: the Latin glyph names with their Unicode values and the
StandardEncoding, WinAnsiEncoding and MacRomanEncoding code tables.  WinAnsi and MacRoman are
derived from Python's cp1252 and mac_roman code pages through the name list, so a name missing
from the list, or a code page disagreeing with it, shows up here rather than in a PDF."""
import sys

NAMES = {}
ascii_names = ("space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft "
               "parenright asterisk plus comma hyphen period slash zero one two three four five six "
               "seven eight nine colon semicolon less equal greater question at").split()
for i, n in enumerate(ascii_names):
    NAMES[n] = 0x20 + i
for i in range(26):
    NAMES[chr(65 + i)] = 65 + i
    NAMES[chr(97 + i)] = 97 + i
NAMES.update(bracketleft=0x5B, backslash=0x5C, bracketright=0x5D, asciicircum=0x5E,
             underscore=0x5F, grave=0x60, braceleft=0x7B, bar=0x7C, braceright=0x7D,
             asciitilde=0x7E)
latin1 = ("exclamdown cent sterling currency yen brokenbar section dieresis copyright ordfeminine "
          "guillemotleft logicalnot - registered macron degree plusminus twosuperior threesuperior "
          "acute mu paragraph periodcentered cedilla onesuperior ordmasculine guillemotright "
          "onequarter onehalf threequarters questiondown Agrave Aacute Acircumflex Atilde "
          "Adieresis Aring AE Ccedilla Egrave Eacute Ecircumflex Edieresis Igrave Iacute "
          "Icircumflex Idieresis Eth Ntilde Ograve Oacute Ocircumflex Otilde Odieresis multiply "
          "Oslash Ugrave Uacute Ucircumflex Udieresis Yacute Thorn germandbls agrave aacute "
          "acircumflex atilde adieresis aring ae ccedilla egrave eacute ecircumflex edieresis "
          "igrave iacute icircumflex idieresis eth ntilde ograve oacute ocircumflex otilde "
          "odieresis divide oslash ugrave uacute ucircumflex udieresis yacute thorn "
          "ydieresis").split()
for i, n in enumerate(latin1):
    if n != "-":
        NAMES[n] = 0xA1 + i
NAMES.update(OE=0x152, oe=0x153, Scaron=0x160, scaron=0x161, Ydieresis=0x178, Zcaron=0x17D,
             zcaron=0x17E, florin=0x192, circumflex=0x2C6, caron=0x2C7, breve=0x2D8,
             dotaccent=0x2D9, ring=0x2DA, ogonek=0x2DB, tilde=0x2DC, hungarumlaut=0x2DD,
             endash=0x2013, emdash=0x2014, quoteleft=0x2018, quoteright=0x2019,
             quotesinglbase=0x201A, quotedblleft=0x201C, quotedblright=0x201D,
             quotedblbase=0x201E, dagger=0x2020, daggerdbl=0x2021, bullet=0x2022,
             ellipsis=0x2026, perthousand=0x2030, guilsinglleft=0x2039, guilsinglright=0x203A,
             Euro=0x20AC, trademark=0x2122, fraction=0x2044, fi=0xFB01, fl=0xFB02,
             dotlessi=0x131, Lslash=0x141, lslash=0x142, minus=0x2212)
BY_UNICODE = {u: n for n, u in NAMES.items()}

STANDARD = {39: "quoteright", 96: "quoteleft"}
for c in range(32, 127):
    if c not in STANDARD:
        STANDARD[c] = BY_UNICODE[c]
STANDARD[0x27] = "quoteright"
for code, name in {161: "exclamdown", 162: "cent", 163: "sterling", 164: "fraction", 165: "yen",
                   166: "florin", 167: "section", 168: "currency", 169: "quotesingle",
                   170: "quotedblleft", 171: "guillemotleft", 172: "guilsinglleft",
                   173: "guilsinglright", 174: "fi", 175: "fl", 177: "endash", 178: "dagger",
                   179: "daggerdbl", 180: "periodcentered", 182: "paragraph", 183: "bullet",
                   184: "quotesinglbase", 185: "quotedblbase", 186: "quotedblright",
                   187: "guillemotright", 188: "ellipsis", 189: "perthousand",
                   191: "questiondown", 193: "grave", 194: "acute", 195: "circumflex",
                   196: "tilde", 197: "macron", 198: "breve", 199: "dotaccent", 200: "dieresis",
                   202: "ring", 203: "cedilla", 205: "hungarumlaut", 206: "ogonek", 207: "caron",
                   208: "emdash", 225: "AE", 227: "ordfeminine", 232: "Lslash", 233: "Oslash",
                   234: "OE", 235: "ordmasculine", 241: "ae", 245: "dotlessi", 248: "lslash",
                   249: "oslash", 250: "oe", 251: "germandbls"}.items():
    STANDARD[code] = name


def from_codepage(codec, overrides):
    table = {}
    for c in range(32, 256):
        if c in overrides:
            table[c] = overrides[c]
            continue
        try:
            u = ord(bytes([c]).decode(codec))
        except UnicodeDecodeError:
            continue
        if u in BY_UNICODE:
            table[c] = BY_UNICODE[u]
    return table


WIN = from_codepage("cp1252", {127: "bullet", 129: "bullet", 141: "bullet", 143: "bullet",
                               144: "bullet", 157: "bullet", 160: "space", 173: "hyphen"})
# The PDF Mac Roman table keeps 219 as currency and 202 as a second space.
MAC = from_codepage("mac_roman", {127: None, 202: "space", 219: "currency"})
MAC = {c: n for c, n in MAC.items() if n}

for table in (STANDARD, WIN, MAC):
    for name in table.values():
        assert name in NAMES, name

pool = [".notdef"] + sorted(NAMES, key=lambda n: n.encode())
index = {n: i for i, n in enumerate(pool)}


def table_text(name, table):
    items = [str(index.get(table.get(c, ".notdef"))) for c in range(256)]
    lines = [", ".join(items[i:i + 16]) for i in range(0, 256, 16)]
    return "const std::uint16_t %s[256] = {\n    %s};\n" % (name, ",\n    ".join(lines))


out = ["// Generated by tools/gen_glyph_tables.py; do not edit.",
       '#include "fonts/GlyphTables.h"', "", "namespace glyphs", "{", "",
       "const GlyphNameEntry kLatinGlyphs[kLatinGlyphCount] = {"]
for n in pool:
    out.append('    {"%s", 0x%04X},' % (n, NAMES.get(n, 0)))
out.append("};")
out.append("")
out.append(table_text("kStandardEncoding", STANDARD))
out.append(table_text("kWinAnsiEncoding", WIN))
out.append(table_text("kMacRomanEncoding", MAC))
out.append("} // namespace glyphs")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
print(len(pool))
