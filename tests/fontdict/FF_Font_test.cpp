// The font-program reader over real programs: installed TrueType files, the PostScript Type 1
// programs of fonts-urw-base35, and the programs embedded in the corpus PDFs.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <map>
#include <optional>
#include <set>

#include "fontdict/FF_CIDFontType2Font.h"
#include "fontdict/FF_TrueTypeFont.h"
#include "fontdict/FF_Type1Font.h"
#include "tests/fonts/FontsFixture.h"

using namespace fonttest;

namespace
{

std::uint32_t BE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}
void PutBE32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(std::uint8_t(x >> s));
}
void PutBE16(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    v.push_back(std::uint8_t(x >> 8));
    v.push_back(std::uint8_t(x));
}

// The sfnt with some tables replaced (a value) or removed (nullopt); checksums are not kept.
std::vector<std::uint8_t>
RewriteSfnt(const std::vector<std::uint8_t>& in,
            const std::map<std::string, std::optional<std::vector<std::uint8_t>>>& changes)
{
    const std::size_t count = (in[4] << 8) | in[5];
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> tables;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* rec = in.data() + 12 + 16 * i;
        std::string tag(reinterpret_cast<const char*>(rec), 4);
        const std::uint32_t off = BE32(rec + 8), len = BE32(rec + 12);
        auto it = changes.find(tag);
        if (it == changes.end())
            tables.emplace_back(
                tag, std::vector<std::uint8_t>(in.begin() + off, in.begin() + off + len));
        else if (it->second)
            tables.emplace_back(tag, *it->second);
    }
    std::vector<std::uint8_t> out(in.begin(), in.begin() + 4);
    PutBE16(out, std::uint32_t(tables.size()));
    PutBE16(out, 0);
    PutBE16(out, 0);
    PutBE16(out, 0);
    std::uint32_t offset = std::uint32_t(12 + 16 * tables.size());
    for (auto& [tag, data] : tables) {
        out.insert(out.end(), tag.begin(), tag.end());
        PutBE32(out, 0);
        PutBE32(out, offset);
        PutBE32(out, std::uint32_t(data.size()));
        offset += std::uint32_t((data.size() + 3) & ~std::size_t(3));
    }
    for (auto& [tag, data] : tables) {
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + 3) & ~std::size_t(3), 0);
    }
    return out;
}

// The advance FreeType gives a glyph (font units), loaded on its own face.
long FreeTypeAdvance(FT_Library lib, const std::filesystem::path& path, FT_UInt glyph)
{
    FT_Face face = nullptr;
    EXPECT_EQ(FT_New_Face(lib, path.string().c_str(), 0, &face), 0);
    EXPECT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE), 0);
    const long a = face->glyph->metrics.horiAdvance;
    FT_Done_Face(face);
    return a;
}

} // namespace

TEST_F(FontsTest, TrueTypeFileIsKindZeroWithItsNamesAndMetrics)
{
    const auto path = kLiberation / "LiberationSans-Regular.ttf";
    QZ_REQUIRE_FILE(path);
    auto font = OpenFile(path);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->GetFontType(), 0);
    EXPECT_EQ(font->GetFamilyName(), "Liberation Sans");
    EXPECT_EQ(font->GetStyleName(), "Regular");
    EXPECT_FALSE(font->IsBold());
    EXPECT_FALSE(font->IsItalic());
    EXPECT_TRUE(font->HasCharmap(3, 1));
    EXPECT_EQ(static_cast<FF_TrueTypeFont*>(font.get())->GetCmapFormat(3, 1), 4);
    EXPECT_EQ(static_cast<FF_TrueTypeFont*>(font.get())->GetCmapFormat(7, 7), 0xFFFF);

    const std::uint32_t a = font->GetGlyphFromCmap('A', 3, 1);
    const std::uint32_t space = font->GetGlyphFromCmap(' ', 3, 1);
    ASSERT_NE(a, 0u);
    ASSERT_NE(space, 0u);
    EXPECT_EQ(font->GetGlyphName(a), "A");
    EXPECT_EQ(font->GetGlyphByName("A"), a);
    // Widths are thousandths of an em of the 2048-unit em square.
    EXPECT_DOUBLE_EQ(font->GetWidth(a), FreeTypeAdvance(context.ftLibrary, path, a) / 2.048);
    EXPECT_DOUBLE_EQ(font->GetWidth(a), font->GetGlyphWidth(std::uint16_t(a)) / 2.048);
    EXPECT_FALSE(font->IsGlyphBlank(a));
    EXPECT_TRUE(font->IsGlyphBlank(space));
    const std::uint32_t n = font->GetNumGlyphs();
    EXPECT_TRUE(font->IsGlyphBlank(n));
    EXPECT_EQ(font->GetWidth(n), 0.0);
    EXPECT_EQ(font->GetFlags(), 0u);

    std::uint32_t l1 = 0, l2 = 77, l3 = 77;
    EXPECT_TRUE(font->GetProgramLengths(&l1, &l2, &l3));
    EXPECT_EQ(l1, std::filesystem::file_size(path));
    EXPECT_EQ(l2, 77u); // unknown lengths are left as they were
    EXPECT_GT(font->GetCapHeight(), 0);
    EXPECT_GT(font->GetAscender(), 0);
    EXPECT_LT(font->GetDescender(), 0);
    std::int32_t x0, y0, x1, y1;
    font->GetBBox(&x0, &y0, &x1, &y1);
    EXPECT_LT(x0, x1);
    EXPECT_LT(y0, y1);
    EXPECT_EQ(font->GetFSType() & 0x0002, 0); // installable
}

TEST_F(FontsTest, StyleFlagsOfTheInstalledFaces)
{
    struct Case {
        const char* file;
        bool bold, italic;
    } cases[] = {{"LiberationSerif-Bold.ttf", true, false},
                 {"LiberationSerif-Italic.ttf", false, true},
                 {"LiberationMono-BoldItalic.ttf", true, true},
                 {"LiberationMono-Regular.ttf", false, false}};
    for (const auto& c : cases) {
        const auto path = kLiberation / c.file;
        QZ_REQUIRE_FILE(path);
        auto font = OpenFile(path);
        ASSERT_TRUE(font) << c.file;
        EXPECT_EQ(font->IsBold(), c.bold) << c.file;
        EXPECT_EQ(font->IsItalic(), c.italic) << c.file;
    }
}

TEST_F(FontsTest, HmtxRuleForGlyphsBeyondTheHorizontalMetrics)
{
    const auto path = kDejaVu / "DejaVuSans.ttf";
    QZ_REQUIRE_FILE(path);
    auto font = OpenFile(path);
    ASSERT_TRUE(font);
    auto* handler = static_cast<FF_SFNTHandler*>(font->GetHandler());
    const auto& m = handler->HorizontalMetrics();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(font->GetGlyphWidth(std::uint16_t(m.size() - 1)), m.back().advance);
    EXPECT_EQ(font->GetGlyphWidth(0xFFFF), m.back().advance);
}

TEST_F(FontsTest, TrueTypeWithoutCharmapIsKindEightAndShortLocaIsFlagged)
{
    const auto path = kLiberation / "LiberationSans-Regular.ttf";
    QZ_REQUIRE_FILE(path);
    const auto bytes = ReadBytes(path);
    // Without 'post' names FreeType cannot make up a Unicode charmap of its own.
    auto noCmap = Open(RewriteSfnt(bytes, {{"cmap", std::nullopt}, {"post", std::nullopt}}));
    ASSERT_TRUE(noCmap);
    EXPECT_EQ(noCmap->GetFontType(), 8);
    EXPECT_EQ(noCmap->GetCharmapCount(), 0);
    const std::uint32_t n = noCmap->GetNumGlyphs();
    EXPECT_GT(n, 100u);
    EXPECT_EQ(noCmap->GetFlags() & kFFShortLoca, 0u);
    std::uint32_t l1 = 0, l2 = 0, l3 = 0;
    EXPECT_TRUE(noCmap->GetProgramLengths(&l1, &l2, &l3));
    EXPECT_EQ(l1, noCmap->ProgramSize());

    // A 'loca' of 202 bytes (short offsets, as 'head' of this file says) describes 100 glyphs:
    // the count never claims more glyphs than 'loca' describes (FreeType trims it, or the
    // reader flags the program).
    auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(noCmap->GetFace(), FT_SFNT_HEAD));
    ASSERT_NE(head, nullptr);
    const std::size_t locaBytes = head->Index_To_Loc_Format ? 404 : 202;
    auto shortLoca = Open(RewriteSfnt(bytes, {{"cmap", std::nullopt},
                                              {"post", std::nullopt},
                                              {"loca", std::vector<std::uint8_t>(locaBytes, 0)}}));
    ASSERT_TRUE(shortLoca);
    EXPECT_EQ(shortLoca->GetFontType(), 8);
    EXPECT_TRUE(shortLoca->GetNumGlyphs() <= 100 || (shortLoca->GetFlags() & kFFShortLoca));
}

TEST_F(FontsTest, GlyphNamesAreReadWholeWhateverTheirLength)
{
    const std::filesystem::path path = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " (run scripts/install-deps)";
    const auto bytes = ReadBytes(path);
    auto original = OpenFile(path);
    ASSERT_TRUE(original);
    std::uint32_t l1 = 0, l2 = 0, l3 = 0;
    ASSERT_TRUE(original->GetProgramLengths(&l1, &l2, &l3));
    ASSERT_EQ(std::size_t(l1) + l2 + l3, bytes.size());
    // The private part, decrypted (eexec: key 55665).
    std::string plain;
    std::uint16_t r = 55665;
    for (std::size_t i = l1; i < l1 + l2; ++i) {
        plain += char(bytes[i] ^ (r >> 8));
        r = std::uint16_t((bytes[i] + r) * 52845u + 22719u);
    }
    const std::size_t at = plain.find("\n/A ", plain.find("/CharStrings"));
    ASSERT_NE(at, std::string::npos);
    // Around the sizes a reader's name buffer could have, and far beyond them.
    for (std::size_t length : {100u, 101u, 126u, 127u, 128u, 129u, 200u, 1000u}) {
        SCOPED_TRACE(length);
        std::string name;
        for (std::size_t i = 0; i < length; ++i)
            name += char('a' + i % 26);
        // The program with glyph A renamed, encrypted again.
        std::string renamed = plain;
        renamed.replace(at, 4, "\n/" + name + " ");
        std::vector<std::uint8_t> program(bytes.begin(), bytes.begin() + l1);
        r = 55665;
        for (char p : renamed) {
            const std::uint8_t c = std::uint8_t(std::uint8_t(p) ^ (r >> 8));
            program.push_back(c);
            r = std::uint16_t((c + r) * 52845u + 22719u);
        }
        program.insert(program.end(), bytes.begin() + l1 + l2, bytes.end());
        auto font = Open(program);
        ASSERT_TRUE(font);
        const std::uint32_t glyph = font->GetGlyphByName(name);
        ASSERT_NE(glyph, 0u);
        EXPECT_EQ(font->GetGlyphName(glyph), name);
        EXPECT_EQ(font->GetGlyphName(font->GetGlyphByName("B")), "B");
    }
}

TEST_F(FontsTest, ProgramsNoKindMatchesAreRefused)
{
    EXPECT_FALSE(Open({}));
    EXPECT_FALSE(Open({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}));
    EXPECT_EQ(OpenFontProgram(context.ftLibrary, nullptr, &context), nullptr);
    EXPECT_FALSE(OpenFile("/nonexistent/font.ttf"));
    // A TrueType collection is opened by FreeType (face 0) but is no kind of ours.
    const auto path = kDejaVu / "DejaVuSans.ttf";
    QZ_REQUIRE_FILE(path);
    auto ttf = ReadBytes(path);
    std::vector<std::uint8_t> ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    const std::uint32_t shift = 16;
    // Table offsets of the embedded face are relative to the collection's start.
    std::vector<std::uint8_t> face = ttf;
    const std::size_t count = (face[4] << 8) | face[5];
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* rec = face.data() + 12 + 16 * i + 8;
        const std::uint32_t off = BE32(rec) + shift;
        for (int k = 0; k < 4; ++k)
            rec[k] = std::uint8_t(off >> (24 - 8 * k));
    }
    ttc.insert(ttc.end(), face.begin(), face.end());
    FT_Face probe = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(context.ftLibrary, ttc.data(), FT_Long(ttc.size()), 0, &probe), 0)
        << "FreeType should accept the collection";
    FT_Done_Face(probe);
    EXPECT_FALSE(Open(ttc));
}

TEST_F(FontsTest, InstalledType1ProgramsAreKindOneWithConsistentLengths)
{
    // fonts-urw-base35 (scripts/install-deps) installs them as clear-text programs.
    const std::filesystem::path dir = "/usr/share/fonts/type1/urw-base35";
    for (const char* name : {"StandardSymbolsPS.t1", "D050000L.t1", "NimbusSans-Regular.t1"}) {
        const auto path = dir / name;
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " (run scripts/install-deps)";
        auto font = OpenFile(path);
        ASSERT_TRUE(font) << name;
        EXPECT_EQ(font->GetFontType(), 1) << name;
        std::uint32_t l1 = 0, l2 = 0, l3 = 0;
        ASSERT_TRUE(font->GetProgramLengths(&l1, &l2, &l3));
        const auto bytes = ReadBytes(path);
        EXPECT_EQ(std::size_t(l1) + l2 + l3, bytes.size()) << name;
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text.substr(l1 - 6, 5), "eexec") << name; // Length1 ends after eexec's line end
        EXPECT_GE(l3, 512u) << name;
        EXPECT_NE(text.find("cleartomark", bytes.size() - l3), std::string::npos) << name;
        std::vector<std::string> charset;
        font->CollectCharSet(charset);
        EXPECT_FALSE(charset.empty()) << name;
        for (const auto& g : charset)
            if (g != ".notdef") {
                EXPECT_NE(font->GetGlyphByName(g), 0u) << g;
            }
    }
}

// Type 1 lengths of PFA programs built here: the trailer of zeros is found by scanning back
// from "cleartomark".
TEST(Type1Lengths, TrailerOfZeros)
{
    struct Case {
        const char* name;
        std::string eexecEnd; // what follows "eexec"
        int zeros;
        bool trailer;
    } cases[] = {
        {"512 zeros", "\n", 512, true},
        {"505 zeros", "\n", 505, true},
        {"499 zeros", "\n", 499, false},
        {"CR LF after eexec", "\r\n", 512, true},
    };
    for (const auto& c : cases) {
        const std::string clear = "%!PS-AdobeFont-1.0: Test\ncurrentfile eexec" + c.eexecEnd;
        const std::string encrypted = "ABCDEF0123";
        std::string zeros;
        for (int i = 0; i < c.zeros; ++i)
            zeros += (i % 64 == 63) ? "0\n" : "0";
        const std::string body = clear + encrypted + "\n" + zeros + "\ncleartomark\n";
        std::uint32_t l1 = 0, l2 = 0, l3 = 0;
        Type1ProgramLengths(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), &l1,
                            &l2, &l3);
        const std::size_t eexec = body.find("eexec") + 5;
        EXPECT_EQ(l1, eexec + 1) << c.name; // only the first of CR LF
        EXPECT_EQ(std::size_t(l1) + l2 + l3, body.size()) << c.name;
        const std::size_t zeroStart = clear.size() + encrypted.size() + 1;
        if (c.trailer && c.zeros == 512) {
            EXPECT_EQ(l3, body.size() - zeroStart) << c.name;
        } else if (c.trailer) {
            // Just after the last character before them that is neither a zero nor a line end.
            EXPECT_EQ(l3, body.size() - (clear.size() + encrypted.size())) << c.name;
        } else {
            EXPECT_EQ(l3, 0u) << c.name;
        }
    }
}

TEST(Type1Lengths, PfbSegmentsAndUnsafeShapes)
{
    // PFB: three segment headers with their lengths.
    std::vector<std::uint8_t> pfb = {0x80, 1,    5, 0, 0, 0, 'a', 'b', 'c',  'd',
                                     'e',  0x80, 2, 3, 0, 0, 0,   1,   2,    3,
                                     0x80, 1,    2, 0, 0, 0, 'z', 'z', 0x80, 3};
    std::uint32_t l1 = 0, l2 = 0, l3 = 0;
    Type1ProgramLengths(pfb.data(), pfb.size(), &l1, &l2, &l3);
    EXPECT_EQ(l1, 5u);
    EXPECT_EQ(l2, 3u);
    EXPECT_EQ(l3, 2u);
    // A first segment that claims more than the file: the others are not reached.
    std::vector<std::uint8_t> cut = {0x80, 1, 0xFF, 0xFF, 0, 0, 'a'};
    l1 = 0, l2 = 9, l3 = 9;
    Type1ProgramLengths(cut.data(), cut.size(), &l1, &l2, &l3);
    EXPECT_EQ(l2, 9u);
    EXPECT_EQ(l3, 9u);

    // No "eexec": all clear text; zeros before "eexec" never make Length2 negative.
    const std::string plain = "%!PS-AdobeFont-1.0: X\n/Notdef def\n";
    Type1ProgramLengths(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(), &l1, &l2,
                        &l3);
    EXPECT_EQ(l1, plain.size());
    EXPECT_EQ(l2, 0u);
    EXPECT_EQ(l3, 0u);
    const std::string early = "%!PS-AdobeFont-1.0\n" + std::string(600, '0') + "\neexec\nXYZ";
    Type1ProgramLengths(reinterpret_cast<const std::uint8_t*>(early.data()), early.size(), &l1, &l2,
                        &l3);
    EXPECT_EQ(std::size_t(l1) + l2 + l3, early.size());
    EXPECT_LE(l2, early.size());
}

TEST_F(FontsTest, EmbeddedProgramsOfTheCorpus)
{
    QZ_REQUIRE_CORPUS();
    std::map<int, int> kinds;
    for (const auto& p : CorpusPrograms()) {
        SCOPED_TRACE(p.file + " " + p.key + " " + p.fontName);
        auto font = Open(p.bytes);
        ASSERT_TRUE(font);
        ++kinds[font->GetFontType()];
        EXPECT_GT(font->GetNumGlyphs(), 0u);
        if (p.key == "FontFile") {
            EXPECT_EQ(font->GetFontType(), 1);
            std::uint32_t l1 = 0, l2 = 0, l3 = 0;
            ASSERT_TRUE(font->GetProgramLengths(&l1, &l2, &l3));
            EXPECT_EQ(std::size_t(l1) + l2 + l3, p.bytes.size());
            if (p.length1 >= 0) {
                EXPECT_EQ(l1, p.length1);
            }
            if (p.length2 >= 0) {
                EXPECT_EQ(l2, p.length2);
            }
            std::vector<std::string> charset;
            font->CollectCharSet(charset);
            EXPECT_FALSE(charset.empty());
            // Every name the encoding reaches is a glyph of the program.
            for (const auto& g : charset)
                if (g != ".notdef") {
                    EXPECT_NE(font->GetGlyphByName(g), 0u) << g;
                }
        } else if (p.key == "FontFile2") {
            EXPECT_TRUE(font->GetFontType() == 0 || font->GetFontType() == 8);
            std::uint32_t l1 = 0, l2 = 0, l3 = 0;
            EXPECT_TRUE(font->GetProgramLengths(&l1, &l2, &l3));
            EXPECT_EQ(l1, p.bytes.size());
        } else if (p.subtype == "Type1C") {
            EXPECT_EQ(font->GetFontType(), 2);
            std::vector<std::string> charset;
            font->CollectCharSet(charset);
            EXPECT_FALSE(charset.empty());
        }
        // Widths: every glyph's width is the advance FreeType gives on a face of its own,
        // scaled to 1000 units per em; blank glyphs are those without outline points.
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Memory_Face(context.ftLibrary, p.bytes.data(), FT_Long(p.bytes.size()), 0,
                                     &face),
                  0);
        const double units = face->units_per_EM > 1 ? face->units_per_EM : 1000;
        for (std::uint32_t g = 0; g < std::min<std::uint32_t>(font->GetNumGlyphs(), 60); ++g) {
            ASSERT_EQ(FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE), 0);
            EXPECT_NEAR(font->GetWidth(g), face->glyph->metrics.horiAdvance * 1000.0 / units, 1e-9)
                << g;
            EXPECT_EQ(font->IsGlyphBlank(g), face->glyph->outline.n_points == 0) << g;
        }
        FT_Done_Face(face);
        EXPECT_EQ(font->GetFlags() & kFFDuplicateCID, 0u);
        std::vector<bool> cids;
        font->CollectCIDs(cids);
        EXPECT_FALSE(cids.empty());
    }
    EXPECT_GT(kinds[1], 0);
    EXPECT_GT(kinds[2], 0);
    EXPECT_GT(kinds[0] + kinds[8], 0);
}

namespace
{

// Every glyph's width and blank bit, and the flags, of a program measured whole, in glyph order.
struct Measurement {
    std::vector<double> widths;
    std::vector<bool> blank;
    std::uint32_t flags = 0;
};
Measurement MeasureWhole(FF_Font& font)
{
    Measurement m;
    font.CalcWidths();
    for (std::uint32_t g = 0; g < font.GetNumGlyphs(); ++g) {
        m.widths.push_back(font.GetWidth(g));
        m.blank.push_back(font.IsGlyphBlank(g));
    }
    m.flags = font.GetFlags();
    return m;
}

// 'glyf' of a TrueType program with one glyph's contour count made impossible (FreeType then
// refuses that glyph alone).
std::vector<std::uint8_t> WithBrokenGlyph(FT_Face face, FT_UInt glyph)
{
    FT_ULong locaSize = 0, glyfSize = 0;
    EXPECT_EQ(FT_Load_Sfnt_Table(face, FT_MAKE_TAG('l', 'o', 'c', 'a'), 0, nullptr, &locaSize), 0);
    EXPECT_EQ(FT_Load_Sfnt_Table(face, FT_MAKE_TAG('g', 'l', 'y', 'f'), 0, nullptr, &glyfSize), 0);
    std::vector<std::uint8_t> loca(locaSize), glyf(glyfSize);
    FT_Load_Sfnt_Table(face, FT_MAKE_TAG('l', 'o', 'c', 'a'), 0, loca.data(), &locaSize);
    FT_Load_Sfnt_Table(face, FT_MAKE_TAG('g', 'l', 'y', 'f'), 0, glyf.data(), &glyfSize);
    auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    const std::size_t at = head->Index_To_Loc_Format
                               ? BE32(loca.data() + 4 * glyph)
                               : 2 * ((loca[2 * glyph] << 8) | loca[2 * glyph + 1]);
    glyf[at] = 0x7F; // numberOfContours 0x7FFF: far more than the glyph's bytes hold
    glyf[at + 1] = 0xFF;
    return glyf;
}

} // namespace

// Glyphs are measured when asked for: in any order, for any kind of program, each answer is
// the one of the program measured whole, and the flags once a width was asked for are those
// of the whole program (a glyph FreeType refuses is found though it was never asked for).
TEST_F(FontsTest, GlyphsMeasuredOnDemandAnswerAsTheWholeProgram)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> programs;
    const auto ttf = kLiberation / "LiberationSans-Regular.ttf";
    QZ_REQUIRE_FILE(ttf);
    programs.emplace_back("ttf", ReadBytes(ttf));
    programs.emplace_back("t1",
                          ReadBytes("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"));
    const auto bytes = ReadBytes(ttf);
    auto intact = Open(bytes);
    ASSERT_TRUE(intact);
    const FT_UInt a = intact->GetGlyphFromCmap('A', 3, 1);
    ASSERT_NE(a, 0u);
    programs.emplace_back("broken ttf",
                          RewriteSfnt(bytes, {{"glyf", WithBrokenGlyph(intact->GetFace(), a)}}));
    programs.emplace_back("broken ttf without cmap",
                          RewriteSfnt(bytes, {{"glyf", WithBrokenGlyph(intact->GetFace(), a)},
                                              {"cmap", std::nullopt},
                                              {"post", std::nullopt}}));
    for (auto& p : CorpusPrograms()) // none without the corpus
        programs.emplace_back(p.file + " " + p.fontName, std::move(p.bytes));

    std::set<std::int32_t> kinds;
    for (const auto& [name, program] : programs) {
        SCOPED_TRACE(name);
        auto whole = Open(program);
        ASSERT_TRUE(whole);
        kinds.insert(whole->GetFontType());
        const Measurement expected = MeasureWhole(*whole);
        const std::uint32_t n = std::uint32_t(expected.widths.size());
        ASSERT_GT(n, 0u);
        if (name.starts_with("broken")) {
            EXPECT_TRUE(expected.flags & kFFGlyphLoadFailed);
        }

        // Nothing asked: loading finds nothing yet.
        auto untouched = Open(program);
        EXPECT_EQ(untouched->GetFlags() & kFFGlyphLoadFailed, 0u);

        // One glyph asked (not the broken one), then the flags; then the rest backwards.
        auto lazy = Open(program);
        const std::uint32_t first = n > 1 ? 1 : 0;
        EXPECT_EQ(lazy->GetWidth(first), expected.widths[first]);
        EXPECT_EQ(lazy->GetFlags(), expected.flags);
        for (std::uint32_t g = n; g-- > 0;) {
            EXPECT_EQ(lazy->GetWidth(g), expected.widths[g]) << g;
            EXPECT_EQ(lazy->IsGlyphBlank(g), expected.blank[g]) << g;
        }

        // Blank bits first, every third glyph from the end, then every width.
        auto scattered = Open(program);
        for (std::uint32_t g = n; g-- > 0;) {
            if (g % 3 == 0) {
                EXPECT_EQ(scattered->IsGlyphBlank(g), expected.blank[g]) << g;
            }
        }
        for (std::uint32_t g = 0; g < n; ++g)
            EXPECT_EQ(scattered->GetWidth(g), expected.widths[g]) << g;
        EXPECT_EQ(scattered->GetFlags(), expected.flags);
        EXPECT_EQ(scattered->GetWidth(n), 0.0);
        EXPECT_TRUE(scattered->IsGlyphBlank(n));
    }
    EXPECT_TRUE(kinds.count(0) && kinds.count(1) && kinds.count(8)) << kinds.size();
}
