// Font metrics and width arrays over fonts of small PDFs built here (with real font programs
// embedded) and over the Type 1 fonts of the corpus.
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <cstdio>
#include <map>

#include "fontdict/FF_Font.h"
#include "fontdict/GlyphTables.h"
#include "fontdict/PDFA_FontMetrics.h"
#include "fontdict/PDFA_Type0FontMetrics.h"
#include "fonts/PDFA_SystemFontResLocator.h"
#include "standalone/app/FileSystem.h"
#include "tests/docstruct/DocStructFixture.h"
#include "tests/fonts/FontsFixture.h"
#include "tests/support/fonts.h"

namespace
{
using H = QPDFObjectHandle;

// Tests of width lookup, code-to-glyph mapping, encodings and program loading. A test writes fonts
// and their streams into a small PDF with OpenWith, may open the same font bytes on their own with
// Program, and joins the two with Metrics. Widths declared in the PDF come from GetWidth, while
// CodeToGid and the width arrays need the program. The expected values are mostly asked of that
// same program, so the tests hold for whichever release of the font is installed.
class MetricsTest : public dstest::DocStructTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the file system library and FreeType are then added to
        // its context, which Program and the locator test use.
        DocStructTest::SetUp();
        context.afs = qzhost::CreateFileSystemLibrary();
        context.StartFreeType();
    }
    // A one-page file whose resources hold the fonts (qpdf syntax; "STREAM<i>" stands for a
    // stream of streams[i]).
    void OpenWith(const std::vector<std::string>& fonts,
                  const std::vector<std::vector<std::uint8_t>>& streams = {})
    {
        qztest::PdfBuilder b;
        H page = b.AddPage();
        std::vector<H> made;
        // A new stream is an indirect object from the start, so it already has the object number
        // that the font texts refer to.
        for (const auto& s : streams)
            made.push_back(H::newStream(&b.Pdf(), std::string(s.begin(), s.end())));
        H fontRes = H::newDictionary();
        for (std::size_t i = 0; i < fonts.size(); ++i) {
            std::string text = fonts[i];
            for (std::size_t k = 0; k < made.size(); ++k) {
                const std::string tag = "STREAM" + std::to_string(k);
                const std::string ref = std::to_string(made[k].getObjectID()) + " 0 R";
                // Every occurrence is replaced: if stream 0 is object 5, "/FontFile2 STREAM0"
                // becomes "/FontFile2 5 0 R". The loop ends because a reference never contains the
                // tag.
                for (std::size_t at; (at = text.find(tag)) != std::string::npos;)
                    text.replace(at, tag.size(), ref);
            }
            // The parse is given the builder's PDF because the text may now hold indirect
            // references, which have a meaning only within a document.
            fontRes.replaceKey("/F" + std::to_string(i),
                               b.Pdf().makeIndirectObject(H::parse(&b.Pdf(), text)));
        }
        H resources = H::newDictionary();
        resources.replaceKey("/Font", fontRes);
        page.replaceKey("/Resources", resources);
        Open(b);
    }
    ComPtr<IQZK_Font> font(std::size_t i)
    {
        H pageObj = pdf()->getAllPages().at(0);
        H h = pageObj.getKey("/Resources").getKey("/Font").getKey("/F" + std::to_string(i));
        ComPtr<IQZK_Font> f;
        // A failed lookup is only recorded, since ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_EQ(doc->GetFontByObject(qzs::Wrap(cos.get(), h).get(), f.put()), S_OK);
        return f;
    }
    std::unique_ptr<FF_Font> Program(const std::vector<std::uint8_t>& bytes)
    {
        ComPtr<IMemBlock> block;
        EXPECT_EQ(context.aux->CreateMemBlock(0, block.put()), S_OK);
        EXPECT_EQ(block->Append(bytes.data(), bytes.size()), S_OK);
        // Detach hands our reference to the memory block over to OpenFontProgram, so block is
        // empty afterwards; the caller owns the returned font.
        return std::unique_ptr<FF_Font>(
            OpenFontProgram(context.ftLibrary, block.Detach(), &context));
    }
    std::unique_ptr<PDFA_FontMetrics> Metrics(std::size_t i, FF_Font* program = nullptr)
    {
        // The program is only lent: tests keep it in their own pointer and pass it to several
        // metrics, so it has to outlive them. The result is null for a font kind without metrics.
        return std::unique_ptr<PDFA_FontMetrics>(
            CreateFontMetrics(font(i), program, &context, doc, nullptr));
    }
    // The integers (and inner arrays, as nested vectors) of a width array, written out.
    static std::string Text(IQZS_Object* array)
    {
        if (!array) return "null";
        // The resolved form writes the array itself even if it is an indirect object, where a
        // plain unparse would give just its reference.
        return qzs::Unwrap(array).unparseResolved();
    }
};

std::int32_t Trunc(double w)
{
    // Cuts toward zero, 277.8 to 277, as the width arrays do; rounding would make the expected
    // texts differ.
    return std::int32_t(std::trunc(w));
}
} // namespace

TEST_F(MetricsTest, DeclaredWidthsOfSimpleFonts)
{
    OpenWith({
        "<< /Type /Font /Subtype /Type1 /BaseFont /A /FirstChar 32 /LastChar 34 /Widths [250 333] "
        "/FontDescriptor << /MissingWidth 500 >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /B /FirstChar 65 /LastChar 65 /Widths [277.8] >>",
        "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1 1] "
        "/Encoding << /Differences [65 /a] >> /CharProcs << >> /FirstChar 65 /LastChar 65 "
        "/Widths [277.8] >>",
        "<< /Type /Font /Subtype /MMType1 /BaseFont /C >>",
    });
    auto m = Metrics(0);
    ASSERT_TRUE(m);
    // The index into /Widths is the code less /FirstChar: 32 reads entry 0 and 33 entry 1, while
    // 34 would need an entry 2 that the array lacks.
    EXPECT_EQ(m->GetWidth(32), 250);
    EXPECT_EQ(m->GetWidth(33), 333);
    EXPECT_EQ(m->GetWidth(34), 500); // /Widths too short: MissingWidth
    EXPECT_EQ(m->GetWidth(10), 500);
    // A simple font has one-byte codes, so 300 gives 0 and not the /MissingWidth that 10 gets.
    EXPECT_EQ(m->GetWidth(300), 0);
    EXPECT_EQ(Metrics(1)->GetWidth(65), 277);          // truncated
    EXPECT_DOUBLE_EQ(Metrics(2)->GetWidth(65), 277.8); // Type 3 keeps it
    EXPECT_FALSE(Metrics(3));                          // no metrics for MMType1
    // No program: no glyphs and no arrays.
    EXPECT_EQ(m->CodeToGid(32), 0);
    EXPECT_FALSE(m->CreateWidthsArray(32, 34));
    EXPECT_FALSE(m->CreateWidthsForCodes({}));
}

TEST_F(MetricsTest, DeclaredWidthsOfCIDFonts)
{
    // Wraps the given /W and /DW text in the descendant of a Type0 font, which is where a
    // composite font keeps its widths.
    auto cid = [](const std::string& w) {
        return "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
               "/DescendantFonts [ << /Type /Font /Subtype /CIDFontType2 /BaseFont /X " +
               w + " >> ] >>";
    };
    // /W mixes two forms: "1 [500 600]" lists widths from CID 1 on, and "10 20 300" gives CIDs 10
    // to 20 the one width 300.
    OpenWith({cid("/W [1 [500 600] 10 20 300]"), cid("/DW 700 /W [5 10 400 8 [700]]"),
              cid("/W [1 2 500.5 3 [600]]"), cid("")});
    auto a = Metrics(0);
    EXPECT_EQ(a->GetWidth(2), 600);
    EXPECT_EQ(a->GetWidth(15), 300);
    EXPECT_EQ(a->GetWidth(3), 1000); // /DW absent
    auto b = Metrics(1);
    // CID 8 is in the range 5 to 10 and also starts the list [700]; the range's 400 wins. CID 11
    // is in neither and gets /DW.
    EXPECT_EQ(b->GetWidth(8), 400); // ranges before runs
    EXPECT_EQ(b->GetWidth(11), 700);
    // A real number directly in /W is skipped: range 1..2 of width 3, then a run at CID 0.
    auto c = Metrics(2);
    EXPECT_EQ(c->GetWidth(1), 3);
    EXPECT_EQ(c->GetWidth(2), 3);
    // The three integers 1, 2 and 3 were used up by the range, so the list [600] has no start of
    // its own and begins at 0.
    EXPECT_EQ(c->GetWidth(0), 600);
    // The cast holds because the font is a Type0 font, for which this class is made.
    auto* t0 = static_cast<PDFA_Type0FontMetrics*>(c.get());
    ASSERT_EQ(t0->Runs().size(), 1u);
    EXPECT_EQ(t0->Runs()[0].first, 0);
    // With neither /W nor /DW each CID has the PDF default of 1000.
    EXPECT_EQ(Metrics(3)->GetWidth(5), 1000);
}

TEST_F(MetricsTest, CIDFontType2GlyphsAndWidthArraysFromItsProgram)
{
    const auto path = fonttest::kLiberation / "LiberationSans-Regular.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fonts-liberation2 is not installed";
    const auto bytes = fonttest::ReadBytes(path);
    auto program = Program(bytes);
    ASSERT_TRUE(program);
    // Platform 3, encoding 1 is the Windows Unicode cmap, so characters can be looked up by their
    // Unicode values.
    const std::uint16_t gA = std::uint16_t(program->GetGlyphFromCmap('A', 3, 1));
    const std::uint16_t gi = std::uint16_t(program->GetGlyphFromCmap('i', 3, 1));
    const std::uint16_t gW = std::uint16_t(program->GetGlyphFromCmap('W', 3, 1));
    const std::int32_t wA = Trunc(program->GetWidth(gA)), wi = Trunc(program->GetWidth(gi)),
                       wW = Trunc(program->GetWidth(gW));
    // Neighbours of equal width would be merged into one range, and the array texts expected below
    // would no longer hold.
    ASSERT_NE(wA, wi);
    ASSERT_NE(wi, wW);
    // CIDToGIDMap: CIDs 0..7 -> A A A A i W A A, and CID 300 -> glyph 7.
    std::vector<std::uint8_t> map(602, 0);
    // The map has 602 bytes, two for each CID from 0 to 300.
    const std::uint16_t glyphs[8] = {gA, gA, gA, gA, gi, gW, gA, gA};
    for (int c = 0; c < 8; ++c) {
        // The high byte comes first: a glyph 0x0124 at CID 5 would put 0x01 at byte 10 and 0x24 at
        // byte 11.
        map[2 * c] = std::uint8_t(glyphs[c] >> 8);
        map[2 * c + 1] = std::uint8_t(glyphs[c]);
    }
    // This is the low byte of CID 300, at 2 * 300 + 1; the high byte at 600 stays 0, which makes
    // glyph 7.
    map[601] = 7;
    // The text stops inside the descendant dictionary, so that each font can add its own
    // /CIDToGIDMap and close the brackets.
    const std::string cidFont =
        "<< /Type /Font /Subtype /Type0 /BaseFont /LiberationSans /Encoding /Identity-H "
        "/DescendantFonts [ << /Type /Font /Subtype /CIDFontType2 /BaseFont /LiberationSans "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
        "/FontDescriptor << /Type /FontDescriptor /FontName /LiberationSans /Flags 32 "
        "/FontFile2 STREAM0 >> ";
    OpenWith({cidFont + "/CIDToGIDMap /Identity >> ] >>", cidFont + "/CIDToGIDMap STREAM1 >> ] >>"},
             {bytes, map});

    auto identity = Metrics(0, program.get());
    EXPECT_EQ(identity->CodeToGid(300), 300);
    auto mapped = Metrics(1, program.get());
    EXPECT_EQ(mapped->CodeToGid(300), 7);
    EXPECT_EQ(mapped->CodeToGid(5), gW);
    // CID 400 would need bytes 800 and 801 of a 602-byte map, so it falls to glyph 0.
    EXPECT_EQ(mapped->CodeToGid(400), 0); // beyond the map

    const std::string A = std::to_string(wA), I = std::to_string(wi), W = std::to_string(wW);
    // Used CIDs 1, 2, 3 (A), 4 (i), 5 (W), 7 (A).
    ComPtr<IQZS_Object> used = mapped->CreateWidthsForCodes({1, 2, 3, 4, 5, 7});
    // Three equal widths in a row make the range 1 to 3. CIDs 4 and 5 differ and share a list, and
    // the unused CID 6 ends it, so 7 starts another.
    EXPECT_EQ(Text(used.get()), "[ 1 3 " + A + " 4 [ " + I + " " + W + " ] 7 [ " + A + " ] ]");
    // 3 (A), 4 (i), 5 (W), 6 (A), 7 (A): the list gives its last width to the range.
    used = mapped->CreateWidthsForCodes({3, 4, 5, 6, 7});
    // CID 6 would have continued the list, but 7 repeats its width, so both go into the range 6 to
    // 7.
    EXPECT_EQ(Text(used.get()), "[ 3 [ " + A + " " + I + " " + W + " ] 6 7 " + A + " ]");
    // Every CID of a range: runs of one CID are lists.
    ComPtr<IQZS_Object> range = mapped->CreateWidthsArray(0, 5);
    // Unlike the array for used codes above, 4 and 5 are not joined here: each gets a list of its
    // own.
    EXPECT_EQ(Text(range.get()), "[ 0 3 " + A + " 4 [ " + I + " ] 5 [ " + W + " ] ]");
    // The font file embedded in the PDF is not enough: without a program passed in, no array is
    // made.
    EXPECT_FALSE(Metrics(1, nullptr)->CreateWidthsArray(0, 5));
}

TEST_F(MetricsTest, SymbolicTrueTypeMapsCodesThroughItsCmaps)
{
    const auto path = fonttest::kLiberation / "LiberationSerif-Regular.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fonts-liberation2 is not installed";
    const auto bytes = fonttest::ReadBytes(path);
    auto program = Program(bytes);
    ASSERT_TRUE(program);
    // The same program serves both fonts. The first is symbolic by its flags and declares widths;
    // the second is nonsymbolic and declares neither widths nor an encoding.
    OpenWith(
        {"<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSerif /FirstChar 65 "
         "/LastChar 67 /Widths [722 667 667] /FontDescriptor << /Type /FontDescriptor "
         "/FontName /LiberationSerif /Flags 4 /FontFile2 STREAM0 >> >>",
         "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSerif /FontDescriptor << "
         "/Type /FontDescriptor /FontName /LiberationSerif /Flags 32 /FontFile2 STREAM0 >> >>"},
        {bytes});
    auto symbolic = Metrics(0, program.get());
    // A symbolic font is looked up in the Macintosh (1,0) cmap if the program has one, else in the
    // Windows symbol cmap (3,0).
    const bool mac = program->HasCharmap(1, 0);
    for (std::uint32_t code : {65u, 66u, 67u}) {
        const std::uint32_t expected =
            mac ? program->GetGlyphFromCmap(code, 1, 0) : program->GetGlyphFromCmap(code, 3, 0);
        EXPECT_EQ(symbolic->CodeToGid(code), expected) << code;
        // Codes 65 to 67 are A, B and C in Mac Roman as in Unicode, so the Unicode cmap has to
        // name the same glyphs.
        EXPECT_EQ(symbolic->CodeToGid(code), program->GetGlyphFromCmap(code, 3, 1)) << code;
    }
    ComPtr<IQZS_Object> w = symbolic->CreateWidthsArray(65, 67);
    // A simple font's array is flat, with one number per code and none of the ranges or inner
    // lists of /W.
    std::string expected = "[";
    for (std::uint32_t code : {65u, 66u, 67u})
        expected +=
            " " + std::to_string(Trunc(program->GetWidth(program->GetGlyphFromCmap(code, 3, 1))));
    EXPECT_EQ(Text(w.get()), expected + " ]");
    // The declared widths of this font agree with its program (Times metrics).
    for (std::uint32_t code : {65u, 66u, 67u})
        EXPECT_NEAR(symbolic->GetWidth(code),
                    program->GetWidth(program->GetGlyphFromCmap(code, 3, 1)), 1.0);

    // Not symbolic and without /Encoding: StandardEncoding names, looked up through the (3,1)
    // cmap by their Unicode values.
    auto plain = Metrics(1, program.get());
    // StandardEncoding has the curly quote at 39, where ASCII has the straight one, so using the
    // code itself as Unicode would reach the wrong glyph.
    EXPECT_EQ(plain->GlyphName(39), "quoteright");
    EXPECT_EQ(plain->CodeToGid(65), program->GetGlyphFromCmap('A', 3, 1));
    EXPECT_EQ(plain->CodeToGid(39), program->GetGlyphFromCmap(0x2019, 3, 1));
    // This returns a Unicode value, not a glyph number.
    EXPECT_EQ(plain->MapSymbolicCode(39), 0x2019u);
    // The font has no /Widths, so these numbers can come only from the program.
    EXPECT_EQ(Text(plain->CreateWidthsArray(65, 67).get()), expected + " ]");
}

TEST_F(MetricsTest, NamedEncodingsAndTheSymbolicFontTables)
{
    const auto path = fonttest::kLiberation / "LiberationSans-Regular.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fonts-liberation2 is not installed";
    const auto bytes = fonttest::ReadBytes(path);
    auto program = Program(bytes);
    ASSERT_TRUE(program);
    // It closes both the descriptor and the font dictionary, so it has to be the last part of each
    // font below.
    const std::string descriptor =
        " /FontDescriptor << /Type /FontDescriptor /FontName /X /Flags 32 /FontFile2 STREAM0 >> >>";
    OpenWith(
        {"<< /Type /Font /Subtype /TrueType /BaseFont /X /Encoding /WinAnsiEncoding" + descriptor,
         "<< /Type /Font /Subtype /TrueType /BaseFont /X /Encoding << /BaseEncoding "
         "/MacRomanEncoding /Differences [ 65 /Euro ] >>" +
             descriptor,
         "<< /Type /Font /Subtype /TrueType /BaseFont /Symbol /Encoding /WinAnsiEncoding" +
             descriptor,
         "<< /Type /Font /Subtype /TrueType /BaseFont /X /Encoding /MacExpertEncoding" +
             descriptor},
        {bytes});
    auto win = Metrics(0, program.get());
    EXPECT_EQ(win->GlyphName(128), "Euro");
    EXPECT_EQ(win->GlyphName(0x92), "quoteright");
    // WinAnsiEncoding gives its unused code 127 to bullet and has hyphen a second time at 173.
    EXPECT_EQ(win->GlyphName(127), "bullet");
    EXPECT_EQ(win->GlyphName(173), "hyphen");
    EXPECT_EQ(win->CodeToGid(128), program->GetGlyphFromCmap(0x20AC, 3, 1));
    // Without this check the line above would also pass if both lookups had found no glyph and
    // returned 0.
    EXPECT_NE(win->CodeToGid(128), 0);
    auto mac = Metrics(1, program.get());
    EXPECT_EQ(mac->GlyphName(65), "Euro"); // /Differences first
    // Only code 65 is overridden; other codes keep their /BaseEncoding names. The PDF's Mac Roman
    // has currency at 219.
    EXPECT_EQ(mac->GlyphName(219), "currency");
    EXPECT_EQ(mac->GlyphName(0xDE), "fi");
    EXPECT_EQ(mac->CodeToGid(65), program->GetGlyphFromCmap(0x20AC, 3, 1));
    // A font named Symbol takes its names from the Symbol table whatever its base encoding,
    // and reaches the glyphs through their Unicode values.
    auto symbol = Metrics(2, program.get());
    EXPECT_EQ(symbol->GlyphName(0x61), "alpha");
    EXPECT_EQ(symbol->GlyphName(0x22), "universal");
    EXPECT_EQ(symbol->GlyphName(0xA0), "Euro");
    // WinAnsiEncoding, which this font names as its encoding, would give Euro here; the Symbol
    // table has it at 0xA0 instead.
    EXPECT_EQ(symbol->GlyphName(0x80), ".notdef");
    EXPECT_EQ(symbol->MapSymbolicCode(0x61), 0x3B1u);
    EXPECT_EQ(symbol->CodeToGid(0x61), program->GetGlyphFromCmap(0x3B1, 3, 1));
    EXPECT_NE(symbol->CodeToGid(0x61), 0);
    auto expert = Metrics(3, program.get());
    EXPECT_EQ(expert->GlyphName(0x61), "Asmall");
    EXPECT_EQ(expert->GlyphName(0x2C), "comma");
    // The expert set has small capitals at the lowercase codes and nothing at 0x41.
    EXPECT_EQ(expert->GlyphName(0x41), ".notdef");
    EXPECT_EQ(expert->CodeToGid(0x2C), program->GetGlyphFromCmap(0x2C, 3, 1));
    for (std::size_t i : {2u, 3u}) {
        auto m = Metrics(i, program.get());
        // Starts from a fresh object and loads the encoding explicitly; the name queries above
        // work without this call.
        m->LoadEncoding();
        EXPECT_TRUE(m->IsEncodingLoaded()) << i;
        // The range takes in codes named .notdef, such as 0x41 in the expert set, and these must
        // not keep the array from being made.
        EXPECT_TRUE(m->CreateWidthsArray(32, 126)) << i;
    }
}

TEST_F(MetricsTest, UnicodeOfCodesThroughTheToUnicodeMap)
{
    // bfchar maps single codes; bfrange maps a run either by counting up from a start value or
    // through a bracketed list with one target per code.
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "2 beginbfchar <01> <0041> <05> <FFFF> endbfchar\n"
        "2 beginbfrange <10> <12> <0061> <20> <21> [<20AC> <D83DDE00>] endbfrange\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    // This map has only its mapping sections, without a codespace range or a begincmap, and must
    // still be read.
    const std::string cmap2 = "2 beginbfchar <0102> <20AC> <0001> <0031> endbfchar\n"
                              "1 beginbfrange <0200> <02FF> <0100> endbfrange\n";
    OpenWith({"<< /Type /Font /Subtype /Type1 /BaseFont /Q /ToUnicode STREAM0 >>",
              "<< /Type /Font /Subtype /Type0 /BaseFont /R /Encoding /Identity-H /DescendantFonts "
              "[ << /Type /Font /Subtype /CIDFontType2 /BaseFont /R >> ] /ToUnicode STREAM1 >>",
              "<< /Type /Font /Subtype /Type1 /BaseFont /S >>"},
             {std::vector<std::uint8_t>(cmap.begin(), cmap.end()),
              std::vector<std::uint8_t>(cmap2.begin(), cmap2.end())});
    auto simple = Metrics(0);
    // Code 5 maps to FFFF, which counts as no character. Code 0x12 is two past 0x10, so it gives
    // 0x61 + 2 = 0x63. Code 0x21 maps to a surrogate pair, of which just the first UTF-16 unit is
    // returned. 0x13 and 0x22 lie one past the ends of their ranges.
    struct Case {
        std::uint32_t code, unicode;
    } cases[] = {{1, 0x41},      {5, 0},         {0x10, 0x61}, {0x12, 0x63}, {0x13, 0},
                 {0x20, 0x20AC}, {0x21, 0xD83D}, {0x22, 0},    {0x99, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(simple->MapCodeToUnicode(c.code), c.unicode) << c.code;
    // A Type0 font's codes are two bytes, high byte first.
    auto composite = Metrics(1);
    EXPECT_EQ(composite->MapCodeToUnicode(0x0102), 0x20ACu);
    EXPECT_EQ(composite->MapCodeToUnicode(0x0001), 0x31u);
    // The offset in the range is 0x0210 - 0x0200 = 0x10, added to the start value 0x0100.
    EXPECT_EQ(composite->MapCodeToUnicode(0x0210), 0x0110u);
    EXPECT_EQ(composite->MapCodeToUnicode(0x0300), 0u);
    EXPECT_EQ(Metrics(2)->MapCodeToUnicode(1), 0u); // no map
}

// The program the host supplies for a font: the embedded one, else its substitute.
TEST_F(MetricsTest, HostSuppliedProgramsThroughTheLocator)
{
    QZ_REQUIRE_PINNED_FONTS();
    const auto path = fonttest::kLiberation / "LiberationMono-Bold.ttf";
    QZ_REQUIRE_FILE(path);
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSans-BoldItalic.ttf");
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSerif-Regular.ttf");
    const auto bytes = fonttest::ReadBytes(path);
    OpenWith({"<< /Type /Font /Subtype /TrueType /BaseFont /Embedded /FontDescriptor << "
              "/FontName /Embedded /Flags 32 /FontFile2 STREAM0 >> >>",
              "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,BoldItalic >>",
              "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Times-Roman >>",
              "<< /Type /Font /Subtype /Type1 /BaseFont /Xyzzy-Grotesk >>"},
             {bytes});
    // Held by pointer so that the locator can be destroyed in mid-test, before the reference count
    // is checked.
    auto owned = std::make_unique<PDFA_SystemFontResLocator>(context.ftLibrary, &context);
    PDFA_SystemFontResLocator& locator = *owned;
    void* resource = nullptr;
    std::unique_ptr<FF_Font> embedded(locator.OpenHostFontProgram(font(0).get(), &resource));
    ASSERT_TRUE(embedded);
    // A TrueType program comes with its subset source, which the locator owns: it releases
    // its one reference when it goes, so ours is then the last.
    ASSERT_NE(resource, nullptr);
    // This extra reference keeps the resource alive after the locator is gone; the Release at the
    // end gives it back.
    static_cast<IUnknown*>(resource)->AddRef();
    // The size and family name are those of the embedded file, although /BaseFont says Embedded,
    // so no substitute was taken.
    EXPECT_EQ(embedded->ProgramSize(), bytes.size());
    EXPECT_EQ(embedded->GetFamilyName(), "Liberation Mono");
    // Bold and italic come from the suffix of the name, as this font has no descriptor. A null
    // resource pointer is allowed.
    std::unique_ptr<FF_Font> arial(locator.OpenHostFontProgram(font(1).get(), nullptr));
    ASSERT_TRUE(arial);
    EXPECT_EQ(arial->GetFamilyName(), "Liberation Sans");
    EXPECT_TRUE(arial->IsBold());
    EXPECT_TRUE(arial->IsItalic());
    // The subset tag ABCDEF+ does not stop Times-Roman from finding its substitute.
    std::unique_ptr<FF_Font> times(locator.OpenHostFontProgram(font(2).get(), nullptr));
    ASSERT_TRUE(times);
    EXPECT_EQ(times->GetFamilyName(), "Liberation Serif");
    EXPECT_FALSE(times->IsBold());
    // A name with no known substitute gives null and not some default font.
    EXPECT_EQ(locator.OpenHostFontProgram(font(3).get(), nullptr), nullptr);
    EXPECT_EQ(locator.OpenHostFontProgram(nullptr, nullptr), nullptr);
    // The opened programs are still held and are freed only at the end of the test, so they must
    // not depend on the locator.
    owned.reset();
    EXPECT_EQ(static_cast<IUnknown*>(resource)->Release(), 0u);
}

TEST(GlyphTables, NamesAndCodes)
{
    std::uint32_t u = 0;
    EXPECT_TRUE(GetUnicodeOfGlyphName("Euro", &u));
    EXPECT_EQ(u, 0x20ACu);
    EXPECT_TRUE(GetUnicodeOfGlyphName("A", &u));
    EXPECT_EQ(u, 0x41u);
    EXPECT_TRUE(GetUnicodeOfGlyphName("zcaron", &u));
    EXPECT_EQ(u, 0x17Eu);
    EXPECT_FALSE(GetUnicodeOfGlyphName("a1", &u)); // a ZapfDingbats name
    EXPECT_FALSE(GetUnicodeOfGlyphName(".notdef", &u));
    struct Case {
        // A reference to an array of 256 keeps the table's size in the type. The entries are
        // numbers, which NameAt turns into glyph names.
        const std::uint16_t (&table)[256];
        std::uint32_t code;
        const char* name;
    } cases[] = {
        {glyphs::kStandardEncoding, 39, "quoteright"},
        {glyphs::kStandardEncoding, 96, "quoteleft"},
        {glyphs::kStandardEncoding, 0xA4, "fraction"},
        {glyphs::kStandardEncoding, 0xE1, "AE"},
        {glyphs::kStandardEncoding, 0xF5, "dotlessi"},
        {glyphs::kStandardEncoding, 0x80, ".notdef"},
        {glyphs::kWinAnsiEncoding, 0x80, "Euro"},
        {glyphs::kWinAnsiEncoding, 0x8A, "Scaron"},
        {glyphs::kWinAnsiEncoding, 160, "space"},
        {glyphs::kWinAnsiEncoding, 0x27, "quotesingle"},
        {glyphs::kMacRomanEncoding, 0x80, "Adieresis"},
        {glyphs::kMacRomanEncoding, 202, "space"},
        {glyphs::kMacRomanEncoding, 0xFF, "caron"},
        {glyphs::kMacRomanEncoding, 0xF0, ".notdef"},
    };
    // NameAt returns a C string, so the characters are compared and not the pointers.
    for (const auto& c : cases)
        EXPECT_STREQ(glyphs::NameAt(c.table, c.code), c.name) << c.code;
    EXPECT_EQ(glyphs::CodeOf(glyphs::kMacRomanEncoding, "caron"), 255);
    // Code 0 is a possible answer, so a name that the table lacks is reported as -1.
    EXPECT_EQ(glyphs::CodeOf(glyphs::kMacRomanEncoding, "Euro"), -1);
}

TEST_F(MetricsTest, DifferencesNameTheirCodes)
{
    OpenWith({"<< /Type /Font /Subtype /Type1 /BaseFont /Q /Encoding << /Differences [ /A /B 65 "
              "/C ] >> >>",
              "<< /Type /Font /Subtype /Type1 /BaseFont /Q /Encoding 5 >>"});
    auto m = Metrics(0);
    m->LoadEncoding();
    EXPECT_TRUE(m->IsEncodingLoaded());
    // The array starts with names and no number, so counting begins at 0: A is 0 and B is 1, until
    // 65 restarts the count for C.
    EXPECT_EQ(m->GlyphName(0), "A");
    EXPECT_EQ(m->GlyphName(1), "B");
    EXPECT_EQ(m->GlyphName(65), "C");
    // With no base encoding and no program, a code outside /Differences has an empty name, not
    // .notdef.
    EXPECT_EQ(m->GlyphName(66), "");
    EXPECT_EQ(m->GlyphName(300), "");
    // An /Encoding of an unusable type leaves the encoding unloaded.
    auto bad = Metrics(1);
    bad->LoadEncoding();
    EXPECT_FALSE(bad->IsEncodingLoaded());
}

// The Type 1 fonts pdfTeX embeds: their /Differences name the codes, the program gives the
// glyphs, and width arrays built from the program agree with the declared widths.
TEST_F(MetricsTest, CorpusType1FontsAgreeWithTheirPrograms)
{
    QZ_REQUIRE_CORPUS();
    int checked = 0;
    for (const auto& file : qztest::CorpusFiles()) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (file.filename().string().rfind("pdflatex-", 0) != 0) continue;
        Open(file);
        for (H page : pdf()->getAllPages()) {
            H fonts = page.getKey("/Resources").getKey("/Font");
            // qpdf returns a null object for a missing key, so a page without fonts ends up here
            // too.
            if (!fonts.isDictionary()) continue;
            for (auto& [key, f] : fonts.ditems()) {
                H fd = f.getKey("/FontDescriptor");
                // Only /FontFile holds a classic Type 1 program; fonts that are not embedded or
                // use another format are passed over.
                if (!f.getKey("/Subtype").isNameAndEquals("/Type1") || !fd.isDictionary() ||
                    !fd.getKey("/FontFile").isStream())
                    continue;
                SCOPED_TRACE(file.filename().string() + " " + f.getKey("/BaseFont").unparse());
                // All stream filters are undone, since the program has to be given in plain form.
                auto data = fd.getKey("/FontFile").getStreamData(qpdf_dl_all);
                auto program = Program(std::vector<std::uint8_t>(
                    data->getBuffer(), data->getBuffer() + data->getSize()));
                ASSERT_TRUE(program);
                ComPtr<IQZK_Font> hostFont;
                ASSERT_EQ(doc->GetFontByObject(qzs::Wrap(cos.get(), f).get(), hostFont.put()),
                          S_OK);
                std::unique_ptr<PDFA_FontMetrics> m(
                    CreateFontMetrics(hostFont, program.get(), &context, doc, nullptr));
                ASSERT_TRUE(m);
                const int first = int(f.getKey("/FirstChar").getIntValue());
                const int last = int(f.getKey("/LastChar").getIntValue());
                ComPtr<IQZS_Object> widths =
                    m->CreateWidthsArray(std::uint16_t(first), std::uint16_t(last));
                ASSERT_TRUE(widths);
                H built = qzs::Unwrap(widths.get());
                // The array has an entry for every code of the range, used or not, so the item for
                // code c is at c - first.
                ASSERT_EQ(built.getArrayNItems(), last - first + 1);
                for (int c = first; c <= last; ++c) {
                    if (m->CodeToGid(std::uint32_t(c)) == 0) continue; // codes the subset lacks
                    // The tolerance of 1 covers whole-number widths that were cut or rounded in
                    // different ways.
                    EXPECT_NEAR(built.getArrayItem(c - first).getNumericValue(),
                                m->GetWidth(std::uint32_t(c)), 1.0)
                        << c << " " << m->GlyphName(std::uint32_t(c));
                    ++checked;
                }
                // Asked again, from last to first, each code still reaches the glyph its own
                // name finds in the program.
                for (int c = last; c >= first; --c) {
                    const std::string& name = m->GlyphName(std::uint32_t(c));
                    // A code without a name is expected at glyph 0 and is not looked up.
                    const std::uint32_t expected = name.empty() ? 0 : program->GetGlyphByName(name);
                    EXPECT_EQ(m->CodeToGid(std::uint32_t(c)), expected) << c << " " << name;
                }
            }
        }
    }
    // Guards against a pass without any work, in case the filters above let no font through.
    EXPECT_GT(checked, 50);
}

// A Type 1 font named Symbol or ZapfDingbats over the URW program of that face: its codes are
// named by the built-in table (the base encoding would name them otherwise), reach the
// program's glyphs by name, and the width array built from the program gives the widths the
// face's AFM file lists.
TEST_F(MetricsTest, WidthArraysOfSymbolAndZapfDingbatsFonts)
{
    const std::filesystem::path urw = "/usr/share/fonts/type1/urw-base35";
    for (const auto& [pdfName, face] :
         {std::pair{"Symbol", "StandardSymbolsPS"}, std::pair{"ZapfDingbats", "D050000L"}}) {
        const auto bytes = fonttest::ReadBytes(urw / (std::string(face) + ".t1"));
        ASSERT_FALSE(bytes.empty()) << face << " (run scripts/install-deps)";
        std::map<int, int> afmWidths;
        std::ifstream afm(urw / (std::string(face) + ".afm"));
        for (std::string line; std::getline(afm, line);) {
            int code = -1, width = 0;
            // A line such as "C 32 ; WX 250 ; N space" fills both numbers. Glyphs without a code
            // are listed as -1 and drop out with the codes below 32.
            if (std::sscanf(line.c_str(), "C %d ; WX %d", &code, &width) == 2 && code >= 32 &&
                code < 256)
                afmWidths[code] = width;
        }
        // If the AFM file could not be read, the loop over its widths would check nothing and the
        // test would pass.
        ASSERT_GT(afmWidths.size(), 150u) << face;
        auto program = Program(bytes);
        ASSERT_TRUE(program) << face;
        OpenWith({std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + pdfName +
                  " /Encoding /StandardEncoding /FontDescriptor << /Type /FontDescriptor"
                  " /FontName /X /Flags 32 /FontFile STREAM0 >> >>"},
                 {bytes});
        auto m = Metrics(0, program.get());
        // The last code asked for is 254, so the array has 254 - 32 + 1 = 223 entries.
        ComPtr<IQZS_Object> widths = m->CreateWidthsArray(32, 254);
        ASSERT_TRUE(widths) << face;
        int count = 0;
        ASSERT_EQ(widths->GetCount(&count), S_OK);
        ASSERT_EQ(count, 254 - 32 + 1);
        for (const auto& [code, width] : afmWidths) {
            if (code > 254 || (std::string(face) == "StandardSymbolsPS" && code == 128))
                continue; // the URW face's own extra ("apple") is not a Symbol code
            int w = 0;
            // Entry 0 belongs to code 32; code 97 is therefore entry 65.
            ASSERT_EQ(widths->GetItemInteger(code - 32, 0, 0, &w), S_OK);
            EXPECT_EQ(w, width) << face << " code " << code << " " << m->GlyphName(code);
            // Glyph 0 has a width as well, so an equal width alone would not prove that the code
            // reached its own glyph.
            EXPECT_NE(m->CodeToGid(code), 0) << face << " code " << code;
        }
    }
}
