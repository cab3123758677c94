// Font substitution and conversion over small PDFs built here: non-embedded fonts replaced by
// the host's programs, TrueType fonts rebuilt as Identity-H fonts by their encoding and cmaps,
// the early-format program moves, and the per-id cache.
#include <qpdf/QPDFObjectHandle.hh>

#include "fontdict/FF_Font.h"
#include "fontdict/FontDictQueries.h"
#include "fonts/FontConversionResult.h"
#include "fonts/PDFA_FontResLocator.h"
#include "standalone/app/FileSystem.h"
#include "tests/docstruct/DocStructFixture.h"
#include "tests/fonts/FontsFixture.h"
#include "tests/support/fonts.h"

namespace
{
using H = QPDFObjectHandle;

const std::filesystem::path kSans = fonttest::kLiberation / "LiberationSans-Regular.ttf";

// Tests call OpenWith, then Font0 for the font and its id, then Program where the case has an
// embedded program, and pass these to FontNeedsConversion and ConvertFont. The predicate is asked
// first, on the font as the file has it; the outcome is then read from the resulting dictionary
// and from the counters in FontConversionResult.
class FontConversionTest : public dstest::DocStructTest
{
protected:
    void SetUp() override
    {
        DocStructTest::SetUp();
        context.afs = qzhost::CreateFileSystemLibrary();
        context.StartFreeType();
        // A fatal failure in SetUp keeps the test body from running, so the tests use the FreeType
        // library without checking it again.
        ASSERT_NE(context.ftLibrary, nullptr);
        QZ_REQUIRE_PINNED_FONTS();
        for (const char* face : {"Sans-Regular", "Serif-Regular"})
            QZ_REQUIRE_FILE(fonttest::kLiberation / (std::string("Liberation") + face + ".ttf"));
        // The same bytes are embedded in the PDFs by OpenWith and opened directly by Program, so
        // glyph numbers from the two can be compared.
        sans = fonttest::ReadBytes(kSans);
    }
    // A one-page file with font /F0 (qpdf syntax; "PROGRAM" stands for a stream of the
    // Liberation Sans program, "OTPROGRAM" for one with /Subtype /OpenType).
    void OpenWith(std::string font)
    {
        qztest::PdfBuilder b;
        H page = b.AddPage({0, 0, 300, 100}, "BT /F0 24 Tf 10 30 Td (Hello) Tj ET\n");
        // The longer tag comes first because it contains the shorter one: searching "/FontFile3
        // OTPROGRAM" for PROGRAM first would match two letters in and leave a stray "OT" before
        // the reference. Each pass replaces one occurrence, and a font text without either tag
        // stays as it is.
        for (const char* tag : {"OTPROGRAM", "PROGRAM"}) {
            const auto at = font.find(tag);
            if (at == std::string::npos) continue;
            H s = H::newStream(&b.Pdf(), std::string(sans.begin(), sans.end()));
            if (std::string(tag) == "OTPROGRAM")
                s.getDict().replaceKey("/Subtype", H::newName("/OpenType"));
            // The stream is already an indirect object of this builder's file, so its number can
            // stand in the font text, as "5 0 R" for object 5. The parse below is given the same
            // QPDF because it cannot read a reference without one.
            font.replace(at, std::strlen(tag), std::to_string(s.getObjectID()) + " 0 R");
        }
        H fontRes = H::newDictionary();
        fontRes.replaceKey("/F0", b.Pdf().makeIndirectObject(H::parse(&b.Pdf(), font)));
        H resources = H::newDictionary();
        resources.replaceKey("/Font", fontRes);
        page.replaceKey("/Resources", resources);
        Open(b);
        context.translator.resourceCache.clear(); // ids start again in each file
        // A test may call OpenWith many times with one context, so the translator and the locator
        // are set up again for each file. A font or id fetched before the call belongs to the
        // earlier document.
        context.translator.targetDocument = doc;
        context.translator.context = &context;
        locator = std::make_unique<PDFA_FontResLocator>(context.ftLibrary, &context);
    }
    // The id is an output, and it is what ConvertFont takes to name the font. The checks are
    // EXPECT because gtest's ASSERT macros work only in functions that return void.
    ComPtr<IQZK_Font> Font0(LONG* id)
    {
        H page = pdf()->getAllPages().at(0);
        H f = page.getKey("/Resources").getKey("/Font").getKey("/F0");
        ComPtr<IQZK_Font> font;
        EXPECT_EQ(doc->GetFontByObject(qzs::Wrap(cos.get(), f).get(), font.put()), S_OK);
        EXPECT_EQ(font->GetId(id), S_OK);
        return font;
    }
    std::unique_ptr<FF_Font> Program()
    {
        ComPtr<IMemBlock> block;
        EXPECT_EQ(context.aux->CreateMemBlock(0, block.put()), S_OK);
        EXPECT_EQ(block->Append(sans.data(), sans.size()), S_OK);
        // Detach gives up the block's reference to the callee, so the ComPtr does not release it
        // on return. The caller owns the opened program through the returned pointer.
        return std::unique_ptr<FF_Font>(
            OpenFontProgram(context.ftLibrary, block.Detach(), &context));
    }
    static H Dict(IQZK_Font* font)
    {
        ComPtr<IQZS_Object> dict;
        EXPECT_EQ(font->GetObject(dict.put()), S_OK);
        return qzs::Unwrap(dict.get());
    }

    std::vector<std::uint8_t> sans;
    std::unique_ptr<PDFA_FontResLocator> locator;
};

// Non-embedded fonts: the substitute's form follows the encoding.
TEST_F(FontConversionTest, NonEmbeddedFontsAreSubstituted)
{
    struct Case {
        std::string font;
        std::string subtype;  // of the result
        std::string encoding; // of the result: "" none, else its /BaseEncoding or "Identity-H"
        int part = 2;
    };
    // In the second case Differences puts /B at code 65, so the expected result is a composite
    // font instead of a simple one with its own Differences. The two Arial entries without an
    // encoding differ only in part, 2 by default and 1 when given, and show that the same font
    // takes a different form in each.
    const Case cases[] = {
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
         "/TrueType", "/WinAnsiEncoding"},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
         "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [ 65 /B ] >> >>",
         "/Type0", "/Identity-H"},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>", "/Type0", "/Identity-H"},
        // No encoding: StandardEncoding's names, written against WinAnsiEncoding; PDF/A-1
        // allows no Differences for a simple TrueType font, so the substitute is composite.
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>", "/TrueType", "/WinAnsiEncoding"},
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>", "/Type0", "/Identity-H", 1},
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /MacRomanEncoding >>",
         "/TrueType", "/MacRomanEncoding", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        OpenWith(c.font);
        LONG id = 0;
        ComPtr<IQZK_Font> f = Font0(&id);
        // The program argument is null here and in the conversion, since none of these fonts has a
        // descriptor or an embedded program.
        EXPECT_TRUE(FontNeedsConversion(context.translator, f.get(), nullptr, c.part, 1));
        FontConversionResult r;
        ComPtr<IQZK_Font> out =
            ConvertFont(context.translator, id, nullptr, locator.get(), r, c.part);
        ASSERT_TRUE(out);
        EXPECT_EQ(r.substituted, 1);
        EXPECT_TRUE(IsFontEmbedded(out.get()));
        H d = Dict(out.get());
        EXPECT_EQ(d.getKey("/Subtype").getName(), c.subtype);
        H enc = d.getKey("/Encoding");
        // A dictionary is reduced to its /BaseEncoding, so a bare /WinAnsiEncoding and a
        // dictionary built on it give the same string. getName keeps the leading slash, which is
        // why the expected values have one.
        const std::string encoding = enc.isNull()   ? ""
                                     : enc.isName() ? enc.getName()
                                                    : (enc.getKey("/BaseEncoding").isName()
                                                           ? enc.getKey("/BaseEncoding").getName()
                                                           : "dict");
        EXPECT_EQ(encoding, c.encoding);

        // The same id again: the cached font, nothing done.
        FontConversionResult again;
        // OpenWith emptied the cache for this case, so a hit here comes from the conversion just
        // above. A fresh result object starts its counters again, which lets a repeated
        // substitution show up as 1.
        ComPtr<IQZK_Font> second =
            ConvertFont(context.translator, id, nullptr, locator.get(), again, c.part);
        EXPECT_EQ(second.get(), out.get());
        EXPECT_EQ(again.substituted, 0);
    }
}

TEST_F(FontConversionTest, Type3FontsAreLeftAlone)
{
    OpenWith("<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] "
             "/FontBBox [0 0 1 1] /Encoding << /Differences [65 /a] >> /CharProcs << >> "
             "/FirstChar 65 /LastChar 65 /Widths [500] >>");
    LONG id = 0;
    ComPtr<IQZK_Font> f = Font0(&id);
    // The glyphs of a Type 3 font are content streams in /CharProcs, so a missing font program is
    // no reason to convert it.
    EXPECT_FALSE(FontNeedsConversion(context.translator, f.get(), nullptr, 2, 1));
    FontConversionResult r;
    ComPtr<IQZK_Font> out = ConvertFont(context.translator, id, nullptr, locator.get(), r, 2);
    EXPECT_EQ(Dict(out.get()).getKey("/Subtype").getName(), "/Type3");
    EXPECT_EQ(r.substituted, 0);
}

// Embedded simple TrueType fonts: rebuilt as Identity-H by encoding (non-symbolic) or by the
// program's cmap count under PDF/A-1 and PDF/X-4 (symbolic; Liberation Sans has several).
TEST_F(FontConversionTest, EmbeddedTrueTypeFontsByEncodingAndCmaps)
{
    const std::string head = "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans "
                             "/FirstChar 32 /LastChar 126 ";
    const std::string plain = "/FontDescriptor << /Type /FontDescriptor /Flags 32 "
                              "/FontName /LiberationSans /FontFile2 PROGRAM >> ";
    const std::string symbolic = "/FontDescriptor << /Type /FontDescriptor /Flags 4 "
                                 "/FontName /LiberationSans /FontFile2 PROGRAM >> ";
    struct Case {
        std::string font;
        int part, pdfx;
        bool rebuilt;
        bool differences;
    };
    // The symbolic font appears four times with the same dictionary: it is rebuilt for part 1 and
    // for pdfx 3, and kept for part 2 without pdfx and for pdfx 1. Among the non-symbolic ones,
    // only the entry with Differences expects the reencoding counter to rise.
    const Case cases[] = {
        {head + plain + "/Encoding /WinAnsiEncoding >>", 1, 0, false, false},
        {head + plain + "/Encoding << /BaseEncoding /MacRomanEncoding >> >>", 1, 0, false, false},
        {head + plain + "/Encoding << /BaseEncoding /StandardEncoding >> >>", 2, 0, true, false},
        {head + plain + "/Encoding /StandardEncoding >>", 2, 0, true, false},
        {head + plain + ">>", 2, 0, true, false},
        {head + plain + "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /B] >> >>", 2,
         0, true, true},
        {head + symbolic + ">>", 1, 0, true, false},
        {head + symbolic + ">>", 2, 3, true, false},
        {head + symbolic + ">>", 2, 0, false, false},
        {head + symbolic + ">>", 2, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font + " part " + std::to_string(c.part) + " pdfx " +
                     std::to_string(c.pdfx));
        // The target format is chosen before the file is opened and the font is queried. A nonzero
        // pdfx takes precedence, though c.part is still handed to the calls below.
        if (c.pdfx)
            PdfX(c.pdfx);
        else
            PdfA(c.part);
        OpenWith(c.font);
        auto program = Program();
        ASSERT_TRUE(program);
        // The expectations for the symbolic font rest on the program having more than one cmap;
        // with a single one they would test something else.
        ASSERT_GT(program->GetCharmapCount(), 1);
        LONG id = 0;
        ComPtr<IQZK_Font> f = Font0(&id);
        EXPECT_EQ(FontNeedsConversion(context.translator, f.get(), program.get(), c.part, 1),
                  c.rebuilt);
        FontConversionResult r;
        ComPtr<IQZK_Font> out =
            ConvertFont(context.translator, id, program.get(), locator.get(), r, c.part);
        ASSERT_TRUE(out);
        H d = Dict(out.get());
        EXPECT_EQ(d.getKey("/Subtype").getName(), c.rebuilt ? "/Type0" : "/TrueType");
        EXPECT_EQ(r.reencodedForDifferences, c.differences ? 1 : 0);
        EXPECT_EQ(r.substituted, 0);
        if (c.rebuilt) {
            H cid = d.getKey("/DescendantFonts").getArrayItem(0);
            // The CIDFont keeps the font's own descriptor and program.
            EXPECT_EQ(cid.getKey("/FontDescriptor").getObjGen(),
                      Dict(f.get()).getKey("/FontDescriptor").getObjGen());
            // The map holds two bytes for each of 256 codes, high byte first, hence 512 bytes. The
            // entry for 'H', code 72, is at bytes 144 and 145. That code means H in each rebuilt
            // case, even where Differences renames 65, so its glyph can be checked against the
            // program's Unicode cmap (3, 1).
            auto map = cid.getKey("/CIDToGIDMap").getStreamData(qpdf_dl_all);
            ASSERT_EQ(map->getSize(), 512u);
            const int gid = map->getBuffer()[2 * 'H'] << 8 | map->getBuffer()[2 * 'H' + 1];
            EXPECT_EQ(std::uint32_t(gid), program->GetGlyphFromCmap('H', 3, 1));
        }
    }
}

TEST_F(FontConversionTest, EarlyFormatsMoveTrueTypeOutOfAnOpenTypeFontFile3)
{
    const std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans "
                             "/Encoding /WinAnsiEncoding /FontDescriptor << /Type "
                             "/FontDescriptor /Flags 32 /FontName /LiberationSans "
                             "/FontFile3 OTPROGRAM >> >>";
    for (int part : {1, 2}) {
        PdfA(part);
        OpenWith(font);
        auto program = Program();
        LONG id = 0;
        ComPtr<IQZK_Font> f = Font0(&id);
        // The font is non-symbolic with WinAnsiEncoding, which by itself asks for no rebuilding,
        // so the differing answer for the two parts comes from where the program is stored.
        EXPECT_EQ(FontNeedsConversion(context.translator, f.get(), program.get(), part, 1),
                  part == 1);
        FontConversionResult r;
        ComPtr<IQZK_Font> out =
            ConvertFont(context.translator, id, program.get(), locator.get(), r, part);
        H desc = Dict(out.get()).getKey("/FontDescriptor");
        // Just one of the two keys may be present: part 1 moves the program to /FontFile2 and
        // drops /FontFile3, while part 2 leaves the descriptor alone.
        EXPECT_EQ(desc.hasKey("/FontFile2"), part == 1) << part;
        EXPECT_EQ(desc.hasKey("/FontFile3"), part != 1) << part;
        EXPECT_EQ(r.programReplaced, part == 1 ? 1 : 0);
    }
}

} // namespace
