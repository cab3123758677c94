// The committed glyph tables against second sources on the test machine: Python's cp1252 and
// mac_roman code pages, qpdf's PDFDocEncoding, and the AFM files of fonts-urw-base35 (installed
// by scripts/install-deps) for StandardEncoding, Symbol and ZapfDingbats.
#include <gtest/gtest.h>

#include <qpdf/QUtil.hh>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "fontdict/GlyphTables.h"

namespace
{
const std::filesystem::path kUrw = "/usr/share/fonts/type1/urw-base35";

// code -> glyph name of the encoded characters of an AFM file.
std::map<int, std::string> ReadAfm(const std::string& font)
{
    std::map<int, std::string> out;
    std::ifstream in(kUrw / (font + ".afm"));
    EXPECT_TRUE(in) << font << ".afm (run scripts/install-deps)";
    for (std::string line; std::getline(in, line);) {
        int code = -1;
        char name[256] = {};
        if (std::sscanf(line.c_str(), "C %d ; WX %*d ; N %255s", &code, name) == 2 && code >= 0)
            out[code] = name;
    }
    return out;
}

// code -> Unicode value of a one-byte Python code page (codes it leaves undefined are absent).
std::map<int, std::uint32_t> PythonCodePage(const std::string& codec)
{
    const std::string cmd =
        "python3 -c \"import sys\nfor c in range(256):\n try: print(c, ord(bytes([c]).decode('" +
        codec + "')))\n except UnicodeDecodeError: pass\"";
    std::map<int, std::uint32_t> out;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) return out;
    int code = 0;
    unsigned value = 0;
    while (std::fscanf(p, "%d %u", &code, &value) == 2)
        out[code] = value;
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

std::uint32_t UnicodeOf(const char* name)
{
    std::uint32_t u = 0;
    return GetUnicodeOfGlyphName(name, &u) ? u : 0;
}
} // namespace

TEST(GlyphTables, LatinNamePool)
{
    ASSERT_EQ(glyphs::kLatinGlyphCount, 380u);
    EXPECT_STREQ(glyphs::kLatinGlyphs[0].name, ".notdef");
    for (std::size_t i = 2; i < glyphs::kLatinGlyphCount; ++i)
        EXPECT_LT(std::string_view(glyphs::kLatinGlyphs[i - 1].name),
                  std::string_view(glyphs::kLatinGlyphs[i].name))
            << i;
    for (std::size_t i = 1; i < glyphs::kLatinGlyphCount; ++i) {
        EXPECT_NE(glyphs::kLatinGlyphs[i].unicode, 0) << glyphs::kLatinGlyphs[i].name;
        EXPECT_EQ(UnicodeOf(glyphs::kLatinGlyphs[i].name), glyphs::kLatinGlyphs[i].unicode);
    }
    EXPECT_EQ(UnicodeOf("Euro"), 0x20ACu);
    EXPECT_EQ(UnicodeOf("Asmall"), 0xF761u); // private use for small capitals
    EXPECT_EQ(UnicodeOf("zerooldstyle"), 0xF730u);
    EXPECT_EQ(UnicodeOf("a1"), 0u);    // ZapfDingbats names are not Latin names
    EXPECT_EQ(UnicodeOf("alpha"), 0u); // nor are Symbol's own
    EXPECT_EQ(UnicodeOf(".notdef"), 0u);
}

// Each code page code the table names has the name's Unicode value; the codes the table leaves
// empty or names otherwise are exactly the documented departures.
TEST(GlyphTables, WinAnsiAndMacRomanAgainstPythonCodePages)
{
    struct Case {
        const char* codec;
        const std::uint16_t (*table)[256];
        std::map<int, std::string> named; // codes named other than by the code page
        std::set<int> empty;              // code page codes the table leaves empty
    } cases[] = {
        {"cp1252",
         &glyphs::kWinAnsiEncoding,
         {{127, "bullet"},
          {129, "bullet"},
          {141, "bullet"},
          {143, "bullet"},
          {144, "bullet"},
          {157, "bullet"},
          {160, "space"},
          {173, "hyphen"}},
         {}},
        {"mac_roman",
         &glyphs::kMacRomanEncoding,
         {{202, "space"}, {219, "currency"}},
         // the Mac code page's mathematical and Apple characters are not part of the encoding
         {0x7F, 0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBD, 0xC3, 0xC5, 0xC6, 0xD7,
          0xF0}},
    };
    for (const auto& c : cases) {
        const auto page = PythonCodePage(c.codec);
        ASSERT_GE(page.size(), 200u) << c.codec;
        for (int code = 0; code < 256; ++code) {
            const char* name = glyphs::NameAt(*c.table, code);
            if (auto n = c.named.find(code); n != c.named.end()) {
                EXPECT_EQ(name, n->second) << c.codec << " " << code;
                continue;
            }
            if (code < 32 || c.empty.count(code) || !page.count(code)) {
                EXPECT_STREQ(name, ".notdef") << c.codec << " " << code;
                continue;
            }
            EXPECT_EQ(UnicodeOf(name), page.at(code)) << c.codec << " " << code << " " << name;
        }
    }
}

TEST(GlyphTables, PDFDocEncodingAgainstQpdf)
{
    for (int code = 0x18; code < 256; ++code) {
        const std::string utf8 = QUtil::pdf_doc_to_utf8(std::string(1, char(code)));
        const std::u16string u16 = [&] {
            const std::string be = QUtil::utf8_to_utf16(utf8);
            std::u16string out;
            for (std::size_t i = 2; i + 1 < be.size(); i += 2)
                out.push_back(char16_t((std::uint8_t(be[i]) << 8) | std::uint8_t(be[i + 1])));
            return out;
        }();
        const char* name = glyphs::NameAt(glyphs::kPDFDocEncoding, code);
        if (code == 0x7F || code == 0x9F || code == 0xAD) {
            EXPECT_STREQ(name, ".notdef") << code; // left undefined by the encoding
            continue;
        }
        ASSERT_EQ(u16.size(), 1u) << code;
        EXPECT_EQ(UnicodeOf(name), std::uint32_t(u16[0])) << code << " " << name;
    }
    for (int code = 0; code < 0x18; ++code)
        EXPECT_STREQ(glyphs::NameAt(glyphs::kPDFDocEncoding, code), ".notdef") << code;
}

// The URW programs encode what the tables name at the same codes (Standard Symbols PS adds
// "apple" at 128, a code the Symbol table leaves empty).
TEST(GlyphTables, StandardSymbolAndZapfDingbatsAgainstUrwAfmFiles)
{
    auto check = [](const std::string& font, auto nameAt, std::size_t expectedNamed) {
        const auto afm = ReadAfm(font);
        std::size_t named = 0;
        for (int code = 0; code < 256; ++code) {
            const std::string name = nameAt(code);
            const auto it = afm.find(code);
            if (name == ".notdef") {
                EXPECT_TRUE(it == afm.end() || (font == "StandardSymbolsPS" && code == 128))
                    << font << " encodes " << (it == afm.end() ? "" : it->second) << " at " << code;
                continue;
            }
            ++named;
            ASSERT_NE(it, afm.end()) << font << " " << code;
            EXPECT_EQ(it->second, name) << font << " " << code;
        }
        EXPECT_EQ(named, expectedNamed) << font;
    };
    check(
        "NimbusSans-Regular", [](int c) { return glyphs::NameAt(glyphs::kStandardEncoding, c); },
        149);
    check(
        "StandardSymbolsPS", [](int c) { return glyphs::kSymbolGlyphs[c].name; }, 189);
    check(
        "D050000L", [](int c) { return glyphs::kZapfDingbatsGlyphs[c].name; }, 202);

    struct Unicode {
        const glyphs::GlyphNameEntry (*table)[256];
        int code;
        std::uint16_t value;
    } values[] = {
        {&glyphs::kSymbolGlyphs, 0x61, 0x03B1},
        {&glyphs::kSymbolGlyphs, 0x22, 0x2200},
        {&glyphs::kSymbolGlyphs, 0xA0, 0x20AC},
        {&glyphs::kSymbolGlyphs, 0xBD, 0xF8E6},
        {&glyphs::kSymbolGlyphs, 0x80, 0},
        {&glyphs::kZapfDingbatsGlyphs, 0x21, 0x2701},
        {&glyphs::kZapfDingbatsGlyphs, 0x20, 0x0020},
        {&glyphs::kZapfDingbatsGlyphs, 0x7F, 0},
        {&glyphs::kZapfDingbatsGlyphs, 0xFE, 0x27BE},
        {&glyphs::kZapfDingbatsGlyphs, 0x80, 0xF8D7},
    };
    for (const auto& v : values)
        EXPECT_EQ((*v.table)[v.code].unicode, v.value) << (*v.table)[v.code].name;
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(glyphs::kSymbolGlyphs[c].unicode == 0,
                  std::string_view(glyphs::kSymbolGlyphs[c].name) == ".notdef")
            << c;
        EXPECT_EQ(glyphs::kZapfDingbatsGlyphs[c].unicode == 0,
                  std::string_view(glyphs::kZapfDingbatsGlyphs[c].name) == ".notdef")
            << c;
    }
    EXPECT_EQ(glyphs::SymbolicTableOf("Symbol"), &glyphs::kSymbolGlyphs);
    EXPECT_EQ(glyphs::SymbolicTableOf("ZapfDingbats"), &glyphs::kZapfDingbatsGlyphs);
    EXPECT_EQ(glyphs::SymbolicTableOf("Symbol,Bold"), nullptr);
    EXPECT_EQ(glyphs::CodeOf(glyphs::kZapfDingbatsGlyphs, "a1"), 0x21);
    EXPECT_EQ(glyphs::CodeOf(glyphs::kSymbolGlyphs, ".notdef"), -1);
}

// No second source for MacExpertEncoding is installed: its names are checked against the
// Latin pool and a few codes against the published table.
TEST(GlyphTables, MacExpertEncoding)
{
    int named = 0;
    for (int c = 0; c < 256; ++c)
        if (glyphs::kMacExpertEncoding[c] != 0) ++named;
    EXPECT_EQ(named, 165);
    struct Case {
        int code;
        const char* name;
    } cases[] = {{0x20, "space"},     {0x21, "exclamsmall"}, {0x30, "zerooldstyle"},
                 {0x3C, ".notdef"},   {0x56, "ff"},          {0x61, "Asmall"},
                 {0x7A, "Zsmall"},    {0xBE, "AEsmall"},     {0xE2, "zerosuperior"},
                 {0xFB, "Ringsmall"}, {0xFC, ".notdef"}};
    for (const auto& c : cases)
        EXPECT_STREQ(glyphs::NameAt(glyphs::kMacExpertEncoding, c.code), c.name) << c.code;
}
