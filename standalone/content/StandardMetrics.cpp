// Glyph widths of simple fonts whose dictionary gives none (the standard fonts, which files may
// name without /Widths): read from the metric-compatible system substitute that fontconfig
// chooses (Liberation Sans, Serif and Mono for Helvetica, Times and Courier).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstring>
#include <mutex>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "standalone/content/ContentDocument.h"

namespace qzk
{

namespace
{

// Windows-1252 above 127 (0 where the code page has no character).
const char16_t kWinAnsiHigh[128] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, 0xA0,   0xA1,   0xA2,   0xA3,
    0xA4,   0xA5,   0xA6,   0xA7,   0xA8,   0xA9,   0xAA,   0xAB,   0xAC,   0xAD,   0xAE,   0xAF,
    0xB0,   0xB1,   0xB2,   0xB3,   0xB4,   0xB5,   0xB6,   0xB7,   0xB8,   0xB9,   0xBA,   0xBB,
    0xBC,   0xBD,   0xBE,   0xBF,   0xC0,   0xC1,   0xC2,   0xC3,   0xC4,   0xC5,   0xC6,   0xC7,
    0xC8,   0xC9,   0xCA,   0xCB,   0xCC,   0xCD,   0xCE,   0xCF,   0xD0,   0xD1,   0xD2,   0xD3,
    0xD4,   0xD5,   0xD6,   0xD7,   0xD8,   0xD9,   0xDA,   0xDB,   0xDC,   0xDD,   0xDE,   0xDF,
    0xE0,   0xE1,   0xE2,   0xE3,   0xE4,   0xE5,   0xE6,   0xE7,   0xE8,   0xE9,   0xEA,   0xEB,
    0xEC,   0xED,   0xEE,   0xEF,   0xF0,   0xF1,   0xF2,   0xF3,   0xF4,   0xF5,   0xF6,   0xF7,
    0xF8,   0xF9,   0xFA,   0xFB,   0xFC,   0xFD,   0xFE,   0xFF,
};

std::mutex gMutex; // FreeType library objects are not shared across threads

// The substitute family for a standard font name, or "" when none is metric-compatible.
std::string FamilyFor(const std::string& base)
{
    // A substring is enough, so style suffixes and variants such as Courier-Bold or TimesNewRoman
    // find their family too.
    auto has = [&](const char* s) { return base.find(s) != std::string::npos; };
    if (has("Courier")) return "Liberation Mono";
    if (has("Helvetica") || has("Arial")) return "Liberation Sans";
    if (has("Times")) return "Liberation Serif";
    return std::string();
}

} // namespace

// Fills m.widths for codes 0..255 of a simple font from the substitute face; false when there is
// no metric-compatible substitute.
bool StandardWidths(QPDFObjectHandle font, FontMetrics& m)
{
    QPDFObjectHandle bf = font.getKey("/BaseFont");
    if (!bf.isName()) return false;
    // getName returns the name with its leading slash, which is dropped here.
    std::string base = bf.getName().substr(1);
    // A subset tag is six characters and a plus sign: ABCDEF+Helvetica becomes Helvetica. The size
    // test makes sure that a name remains after it.
    if (base.size() > 7 && base[6] == '+') base = base.substr(7);
    std::string family = FamilyFor(base);
    if (family.empty()) return false;
    bool bold = base.find("Bold") != std::string::npos;
    bool italic =
        base.find("Italic") != std::string::npos || base.find("Oblique") != std::string::npos;

    // Code -> glyph name (Differences) or Unicode (base encoding).
    bool standardEncoding = true;
    std::string names[256];
    QPDFObjectHandle enc = font.getKey("/Encoding");
    // /Encoding may be a name, a dictionary with an optional /BaseEncoding, or absent; in the last
    // case standardEncoding stays true.
    QPDFObjectHandle baseEnc = enc.isDictionary() ? enc.getKey("/BaseEncoding") : enc;
    if (baseEnc.isName() &&
        (baseEnc.getName() == "/WinAnsiEncoding" || baseEnc.getName() == "/MacRomanEncoding"))
        standardEncoding = false;
    if (enc.isDictionary()) {
        QPDFObjectHandle diff = enc.getKey("/Differences");
        int code = 0;
        // A number sets the code and each name after it takes the next one: 65 /A /B 200 /x names
        // codes 65, 66 and 200. Names whose code falls outside 0 to 255 are skipped, which keeps
        // the index within the array.
        for (int i = 0; diff.isArray() && i < diff.getArrayNItems(); ++i) {
            QPDFObjectHandle it = diff.getArrayItem(i);
            if (it.isInteger())
                code = int(it.getIntValue());
            else if (it.isName() && code >= 0 && code < 256)
                names[code++] = it.getName().substr(1);
        }
    }

    // Held until the return, so the fontconfig calls are serialized along with the FreeType ones.
    std::lock_guard lock(gMutex);
    if (!FcInit()) return false;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // FcFontMatch expects both substitutions to have been applied to the pattern, first the
    // configuration's and then the defaults.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    FcPatternDestroy(pat);
    if (!match) return false;
    FcChar8* file = nullptr;
    FcChar8* got = nullptr;
    // The strings fontconfig returns belong to match, so they are copied before it is destroyed.
    std::string path, gotFamily;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<char*>(file);
    if (FcPatternGetString(match, FC_FAMILY, 0, &got) == FcResultMatch)
        gotFamily = reinterpret_cast<char*>(got);
    FcPatternDestroy(match);
    // FcFontMatch returns the nearest font even if the requested family is not installed, so a
    // match alone proves nothing and the family name has to be compared.
    if (path.empty() || gotFamily != family) return false; // only the metric-compatible family

    FT_Library lib = nullptr;
    // FreeType functions return 0 on success, hence the inverted tests here and below.
    if (FT_Init_FreeType(&lib)) return false;
    FT_Face face = nullptr;
    bool ok = false;
    if (!FT_New_Face(lib, path.c_str(), 0, &face)) {
        // A face without scalable outlines may report 0 units per em; 1000 avoids a division by
        // zero.
        double upem = face->units_per_EM ? face->units_per_EM : 1000;
        for (unsigned code = 0; code < 256; ++code) {
            FT_UInt gid = 0;
            // A name from /Differences goes first. If the face has no glyph of that name, gid
            // stays 0 and the character of the code is tried instead.
            if (!names[code].empty())
                gid = FT_Get_Name_Index(face, const_cast<char*>(names[code].c_str()));
            if (!gid) {
                char32_t u = code;
                // Code 128 becomes 0x20AC, while 129 has no character and gives 0, so no glyph is
                // looked up for it.
                if (code >= 128) u = kWinAnsiHigh[code - 128];
                // The standard encoding has curly quotes at 39 and 96 where the code itself would
                // give the straight quote and the grave accent, whose widths can differ.
                if (standardEncoding && code == 39) u = 0x2019; // quoteright
                if (standardEncoding && code == 96) u = 0x2018; // quoteleft
                if (u) gid = FT_Get_Char_Index(face, u);
            }
            if (!gid) continue;
            FT_Fixed adv = 0;
            // FT_LOAD_NO_SCALE gives the advance in font units, converted here to thousandths of
            // an em: 1139 at 2048 units per em is about 556. Codes without a glyph receive no
            // entry.
            if (!FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &adv))
                m.widths[code] = adv * 1000.0 / upem;
        }
        m.known = !m.widths.empty();
        ok = m.known;
        // The face is released before the library that owns it, and just in the branch that opened
        // it.
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return ok;
}

} // namespace qzk
