// The font converter's finishing step on small PDFs: per-font checks, repairs and the one error
// and one fix message per font, with the repaired dictionaries read back from the saved file.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "fontdict/FF_Font.h"
#include "fontdict/PDFA_FontMetrics.h"
#include "fonts/FontRepairs.h"
#include "fonts/PDFA_FontConvertor.h"
#include "tests/docstruct/DocStructFixture.h"
#include "tests/fonts/FontsFixture.h"

namespace
{
using H = QPDFObjectHandle;

// Runs a command line built only from test-folder paths; its output, or "FAILED: ..." when it
// exited with an error.
std::string Shell(const std::string& command)
{
    // Standard error is merged into the same pipe, so a tool's complaints reach the test output
    // together with its normal output.
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return "FAILED: popen";
    char buf[4096];
    // fread returns 0 at the end of the output, which stops the loop. Appending exactly n bytes
    // keeps short reads right and does not cut the text at a zero byte.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    // pclose gives the exit status, so it can only be judged once the output has been drained. The
    // output stays behind the prefix, and callers test with rfind("FAILED", 0), which matches at
    // position 0 only.
    if (pclose(pipe) != 0) out = "FAILED: " + out;
    return out;
}

// The number of dark samples of the first page rendered in grey at 72 dpi; -1 on failure.
long DarkPixels(const std::filesystem::path& pdf, const std::filesystem::path& stem)
{
    // pdftoppm takes a file stem, not a file name, and adds the page number and extension itself.
    if (Shell("pdftoppm -gray -r 72 '" + pdf.string() + "' '" + stem.string() + "'")
            .rfind("FAILED", 0) == 0)
        return -1;
    // The "-1" is the page number of a one-page file, which is what OpenWith builds.
    std::ifstream in(stem.string() + "-1.pgm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    // Exactly one white-space byte separates the header from the samples and >> leaves it unread.
    // Without this call every sample would be shifted by one byte.
    in.get();
    // P5 with a maximum of 255 means one byte per sample, which the read below relies on. A file
    // that could not be opened leaves the magic empty and also ends here.
    if (magic != "P5" || maxval != 255) return -1;
    // The 300 by 200 page of OpenWith at 72 dpi gives 300 * 200 = 60000 samples.
    std::vector<char> pixels(std::size_t(width) * std::size_t(height));
    in.read(pixels.data(), std::streamsize(pixels.size()));
    // The cast matters where char is signed: white (255) would read as -1 there and count as dark.
    return long(
        std::count_if(pixels.begin(), pixels.end(), [](char c) { return std::uint8_t(c) < 128; }));
}

// The converter as the element pass leaves it: records made for the fonts the test names, with
// the codes the text used and the per-element findings it found.
class Convertor : public PDFA_FontConvertor
{
public:
    Convertor(CConfig* context, IQZK_Document* doc) : PDFA_FontConvertor(context, 305), doc_(doc) {}
    ComPtr<IQZK_Document> GetDocument() override { return doc_; }
    // Files the record under the resource id of the font's dictionary, the same id that IdOf
    // returns. A second call for the same font replaces its first record.
    void AddRecord(IQZK_Font* font, std::set<std::uint16_t> codes, std::uint32_t findings,
                   int uses = 1)
    {
        LONG id = 0;
        ComPtr<IQZS_Object> dict;
        CheckHr(font->GetObject(dict.put()));
        CheckHr(doc_->GetResourceId(dict.get(), &id));
        auto r = std::make_unique<FontRecord>();
        r->font = font;
        r->program = LoadEmbeddedProgram(font);
        r->usedCodes = std::move(codes);
        r->findings = findings;
        // One entry per use, each with the placeholder location -1. The tests see their number
        // again as the message count: uses of 3 and 1 give a count of 4 errors.
        r->locations.assign(std::size_t(uses), -1);
        // The metrics are made from the record's own font and program, so both must be set before
        // this line.
        r->metrics.reset(CreateFontMetrics(r->font, r->program.get(), GetContext(), doc_, {}));
        fontRecords_[id] = std::move(r);
    }

    void AddRasterised(LONG id, int elements)
    {
        // As with the uses in AddRecord, only the number of entries carries meaning here: three
        // elements become three counted reports. A repeated call replaces the earlier list.
        rasterisedFonts_[id].assign(std::size_t(elements), -1);
    }
    LONG IdOf(IQZK_Font* font)
    {
        LONG id = 0;
        ComPtr<IQZS_Object> dict;
        CheckHr(font->GetObject(dict.put()));
        CheckHr(doc_->GetResourceId(dict.get(), &id));
        return id;
    }

private:
    // GetDocument hands this out, so the converter works on the document the fixture opened.
    ComPtr<IQZK_Document> doc_;
};

// The tests choose the target with PdfA or PdfX, build and open a file with OpenWith, register its
// fonts on conv, run FinishFonts, and then look at the report and at the saved file through
// Reopened. Records have to be added after OpenWith, because each call makes a new converter.
class FinishFontsTest : public dstest::DocStructTest
{
protected:
    void SetUp() override
    {
        dstest::DocStructTest::SetUp();
        context.afs = qzhost::CreateFileSystemLibrary();
        context.StartFreeType();
    }
    // A one-page file whose resources hold the given fonts (/F0, /F1, ...); `program` is put in
    // as an indirect stream and every "PROGRAM" of a font text refers to it.
    void OpenWith(const std::vector<std::string>& fonts, const std::vector<std::uint8_t>& program,
                  const std::string& content = "0 0 m 10 10 l S\n",
                  const std::string& sharedDescriptor = "")
    {
        // The file is assembled as text plus placeholders: the indirect streams are made first,
        // because their object numbers must be known before the font dictionaries can be parsed.
        qztest::PdfBuilder b;
        // Every font is named by the content (a save drops the resources no content names);
        // selecting one shows no glyph.
        std::string drawn = content;
        for (std::size_t i = 0; i < fonts.size(); ++i) {
            // The trailing space is part of the search text, so "/F1 " is not found inside "/F10
            // ". A content that already selects a font, such as "BT /F0 72 Tf", gets no second
            // selection.
            const std::string name = "/F" + std::to_string(i) + " ";
            if (content.find(name) == std::string::npos) drawn += "BT " + name + "1 Tf ET\n";
        }
        H page = b.AddPage({0, 0, 300, 200}, drawn);
        H stream = H::newStream(&b.Pdf(), std::string(program.begin(), program.end()));
        // Length1 is the size of the program before any compression. It is 0 when the test passes
        // no program.
        stream.getDict().replaceKey("/Length1", H::newInteger(long(program.size())));
        H ref = b.Pdf().makeIndirectObject(stream);
        // A newly made object has generation 0, so the number followed by "0 R" is a complete
        // reference that H::parse can resolve within this file.
        const std::string refText = std::to_string(ref.getObjectID()) + " 0 R";
        // "SHORTSET" names a one-byte CIDSet stream (glyph 0 only).
        H shortSet = b.Pdf().makeIndirectObject(H::newStream(&b.Pdf(), std::string("\x80", 1)));
        const std::string shortSetText = std::to_string(shortSet.getObjectID()) + " 0 R";
        H fontRes = H::newDictionary();
        // Stays empty until the first font asks for the shared descriptor, then holds its
        // reference for the fonts that follow.
        std::string descriptorRef;
        for (std::size_t i = 0; i < fonts.size(); ++i) {
            std::string text = fonts[i];
            // Each pass removes one placeholder, and the inserted reference does not contain the
            // word again, so the loop ends. The 7 is the length of "PROGRAM", as 8 is that of
            // "SHORTSET" below.
            for (std::size_t at; (at = text.find("PROGRAM")) != std::string::npos;)
                text.replace(at, 7, refText);
            for (std::size_t at; (at = text.find("SHORTSET")) != std::string::npos;)
                text.replace(at, 8, shortSetText);
            // The search is case-sensitive, so the key /FontDescriptor is not mistaken for the
            // placeholder DESCRIPTOR.
            if (!sharedDescriptor.empty() && text.find("DESCRIPTOR") != std::string::npos) {
                // The descriptor is parsed once and then referred to. Pasting its text into each
                // font would give every font its own copy, and nothing would be shared.
                if (descriptorRef.empty()) {
                    std::string d = sharedDescriptor;
                    // The shared text must contain PROGRAM: if it did not, find would give npos
                    // and replace would throw.
                    d.replace(d.find("PROGRAM"), 7, refText);
                    H obj = b.Pdf().makeIndirectObject(H::parse(&b.Pdf(), d));
                    descriptorRef = std::to_string(obj.getObjectID()) + " 0 R";
                }
                text.replace(text.find("DESCRIPTOR"), 10, descriptorRef);
            }
            // Each font becomes an object of its own, so two fonts with identical text still count
            // as two fonts.
            fontRes.replaceKey("/F" + std::to_string(i),
                               b.Pdf().makeIndirectObject(H::parse(&b.Pdf(), text)));
        }
        H resources = H::newDictionary();
        resources.replaceKey("/Font", fontRes);
        page.replaceKey("/Resources", resources);
        // Open sets doc, which the converter below is given, so the order is fixed.
        Open(b);
        conv = std::make_unique<Convertor>(&context, doc.get());
    }
    // Fetches the font from the opened document by its resource name, so the index is the position
    // in the list given to OpenWith.
    ComPtr<IQZK_Font> font(std::size_t i)
    {
        H pageObj = pdf()->getAllPages().at(0);
        H h = pageObj.getKey("/Resources").getKey("/Font").getKey("/F" + std::to_string(i));
        ComPtr<IQZS_Object> dict = qzs::Wrap(cos.get(), h);
        ComPtr<IQZK_Font> f;
        EXPECT_EQ(doc->GetFontByObject(dict.get(), f.put()), S_OK);
        return f;
    }
    H Reopened(const std::string& name, std::size_t i)
    {
        // The returned handle belongs to this QPDF, which is why it is kept in a member. The next
        // call replaces it, and handles from the earlier call must not be used after that.
        saved = std::make_unique<QPDF>();
        // Saving and parsing again shows what was really written, not the state of the objects in
        // memory.
        saved->processFile(Save(name).string().c_str());
        H pageObj = saved->getAllPages().at(0);
        return pageObj.getKey("/Resources").getKey("/Font").getKey("/F" + std::to_string(i));
    }

    // The host's text of a message name.
    static std::string Msg(const char* name)
    {
        // Expected messages are put together from the host's own texts, so the tests check which
        // reason is reported and not how it is worded.
        Bstr text;
        Bstr n{std::string_view(name)};
        EXPECT_EQ(dstest::App()->GetStringByName(n.get(), text.put()), S_OK);
        return text.get() ? qz::Utf16ToUtf8(text.get()) : "";
    }

    std::unique_ptr<Convertor> conv;
    std::unique_ptr<QPDF> saved;
};

// A subset font that deliberately lacks /CIDSet, /CIDToGIDMap and /StemV, so that the finishing
// step has something to add. Several tests edit this text by searching for parts of it, so a
// changed key or spacing here can break them.
const char* kCIDFont =
    "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+LiberationSans /Encoding /Identity-H "
    "/DescendantFonts [ << /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+LiberationSans "
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
    "/FontDescriptor << /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 32 "
    "/FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /FontFile2 PROGRAM >> "
    ">> ] >>";

std::vector<std::uint8_t> Liberation()
{
    return fonttest::ReadBytes(fonttest::kLiberation / "LiberationSans-Regular.ttf");
}
} // namespace

TEST_F(FinishFontsTest, PdfA1InsertsCIDSetAndCIDToGIDMap)
{
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSans-Regular.ttf");
    PdfA(1);
    OpenWith({kCIDFont}, Liberation());
    // With Identity-H the two-byte code is the CID itself, so 36 and 37 are also the bits expected
    // in the CIDSet.
    conv->AddRecord(font(0).get(), {36, 37}, 0, 2);
    EXPECT_TRUE(conv->FinishFonts());
    EXPECT_EQ(Count(StringId("pdfa.msg.err.font")), 0);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.font")), 2); // one entry, one count per use
    // The whole text is compared: the subset prefix "ABCDEF+" is dropped from the name, and both
    // repairs share one message in this order. The StemV checked further down is added without
    // being mentioned.
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.font")),
              "Font LiberationSans was fixed: " + Msg("pdfa.msg.param.font_insert_CIDSet") + ", " +
                  Msg("pdfa.msg.param.font_create_CIDToGID"));

    H d = Reopened("out.pdf", 0).getKey("/DescendantFonts").getArrayItem(0);
    EXPECT_EQ(d.getKey("/CIDToGIDMap").getName(), "/Identity");
    H fd = d.getKey("/FontDescriptor");
    ASSERT_TRUE(fd.getKey("/CIDSet").isStream());
    // The temporary key is a working entry of the converter and must not reach the saved file.
    EXPECT_FALSE(fd.hasKey("/QZSTUDIO_PDFA_TMP_CIDSET"));
    EXPECT_TRUE(fd.getKey("/StemV").isInteger());
    std::shared_ptr<Buffer> bits = fd.getKey("/CIDSet").getStreamData(qpdf_dl_all);
    // An assertion and not an expectation, because byte 4 is read below.
    ASSERT_GT(bits->getSize(), 4u);
    EXPECT_EQ(bits->getBuffer()[0] & 0x80, 0x80); // glyph 0
    // Bits run from the high end of each byte: 36 / 8 = 4 selects the byte, 36 % 8 = 4 the bit,
    // and 0x80 >> 4 = 0x08.
    EXPECT_EQ(bits->getBuffer()[4] & 0x08, 0x08); // used code 36
}

TEST_F(FinishFontsTest, LaterPartsDropTheCIDSetSilently)
{
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSans-Regular.ttf");
    PdfA(2);
    std::string withSet = kCIDFont;
    // A replace of length 0 inserts the text before /FontFile2. The next line takes the 24
    // characters of the /CIDToGIDMap_ entry out again, so what remains is a /CIDSet holding an
    // empty dictionary.
    withSet.replace(withSet.find("/FontFile2"), 0, "/CIDSet << >> /CIDToGIDMap_ /Identity ");
    withSet.replace(withSet.find("/CIDToGIDMap_ /Identity "), 24, "");
    OpenWith({withSet}, Liberation());
    conv->AddRecord(font(0).get(), {36}, 0);
    conv->FinishFonts();
    EXPECT_EQ(Count(StringId("pdfa.msg.err.font")), 0);
    std::string fix = Text(StringId("pdfa.msg.fix.font"));
    // The font still lacks a CIDToGIDMap, so the message is searched for the CIDSet text only and
    // is not required to be empty.
    EXPECT_EQ(fix.find(Msg("pdfa.msg.param.font_insert_CIDSet")), std::string::npos) << fix;
    H fd =
        Reopened("out.pdf", 0).getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor");
    EXPECT_FALSE(fd.hasKey("/CIDSet"));
}

TEST_F(FinishFontsTest, PdfXRewritesAWrongCIDSetWithItsOwnText)
{
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSans-Regular.ttf");
    PdfX(1);
    std::string withSet = kCIDFont;
    // The one-byte set covers only glyph 0 while the text uses code 36, so the set is present but
    // wrong.
    withSet.replace(withSet.find("/FontFile2"), 0, "/CIDSet SHORTSET ");
    OpenWith({withSet}, Liberation());
    conv->AddRecord(font(0).get(), {36}, 0);
    EXPECT_TRUE(conv->FinishFonts());
    std::string fix = Text(StringId("pdfa.msg.fix.font"));
    // Replacing an existing set has its own message, different from the one for inserting a
    // missing set in the PDF/A-1 test.
    EXPECT_NE(fix.find(Msg("pdfa.msg.param.created_CIDSet")), std::string::npos) << fix;
    H fd =
        Reopened("out.pdf", 0).getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor");
    ASSERT_TRUE(fd.getKey("/CIDSet").isStream());
    // More than 100 bytes means more than 800 CIDs. A set that stopped at the used code 36 would
    // need only 5 bytes, so this also shows that the set reaches well beyond the used codes.
    EXPECT_GT(fd.getKey("/CIDSet").getStreamData(qpdf_dl_all)->getSize(), 100u);
}

TEST_F(FinishFontsTest, UnembeddedStandardFontsAreReportedWithAllTheirReasons)
{
    PdfA(1);
    OpenWith({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
              "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Times-Roman /Encoding /Foo >>"},
             {});
    // The unembedded finding is handed in, as the element pass would have left it. The unknown
    // encoding /Foo of the second font is not handed in and has to be found by the finishing step
    // itself.
    conv->AddRecord(font(0).get(), {65}, kFontFindingUnembedded, 3);
    conv->AddRecord(font(1).get(), {65}, kFontFindingUnembedded);
    EXPECT_FALSE(conv->FinishFonts());
    // The count adds up the uses, 3 + 1 = 4, while the list below has one entry per font.
    EXPECT_EQ(Count(StringId("pdfa.msg.err.font")), 4);
    const auto& list = report->GetEntries().at(StringId("pdfa.msg.err.font"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(qz::Utf16ToUtf8(list[0].text),
              "Font Helvetica is invalid: " + Msg("pdfa.msg.param.font_unembed"));
    EXPECT_EQ(qz::Utf16ToUtf8(list[1].text),
              "Font Times-Roman is invalid: " + Msg("pdfa.msg.param.font_unembed") + ", " +
                  Msg("pdfa.msg.param.font_unknown_enc"));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.font")), 0);
}

TEST_F(FinishFontsTest, WidthsAreRebuiltOverTheUsedCodes)
{
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSans-Regular.ttf");
    PdfA(2);
    OpenWith({"<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 "
              "/LastChar 126 /Widths [] /Encoding /WinAnsiEncoding /FontDescriptor << /Type "
              "/FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [0 0 1000 1000] "
              "/ItalicAngle 0 /Ascent 900 /Descent -200 /StemV 80 /CapHeight 700 /FontFile2 "
              "PROGRAM >> >>"},
             Liberation());
    // The codes 20 and 130 lie outside the stated range of 32 to 126, so the repair has to move
    // both /FirstChar and /LastChar as well as fill the empty /Widths.
    conv->AddRecord(font(0).get(), {20, 65, 130}, kFontFindingWidths);
    EXPECT_TRUE(conv->FinishFonts());
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.font")),
              "Font LiberationSans was fixed: " + Msg("pdfa.msg.param.font_fix_width"));
    H f = Reopened("out.pdf", 0);
    EXPECT_EQ(f.getKey("/FirstChar").getIntValue(), 20);
    EXPECT_EQ(f.getKey("/LastChar").getIntValue(), 130);
    H widths = f.getKey("/Widths");
    // Both ends are included: 130 - 20 + 1 = 111.
    ASSERT_EQ(widths.getArrayNItems(), 111);
    // The array starts at FirstChar, so code 65 is found at index 45.
    EXPECT_EQ(widths.getArrayItem(65 - 20).getIntValue(),
              666); // "A" of Liberation Sans (666.99, truncated)
}

TEST_F(FinishFontsTest, UnicodeFindingsLowerTheLevelOnceAndWarnPerFont)
{
    PdfA(2, 2, true);
    OpenWith({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
              "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
             {});
    // Two different findings, missing and invalid Unicode, lead to the same warning.
    conv->AddRecord(font(0).get(), {65}, kFontFindingNoUnicode);
    conv->AddRecord(font(1).get(), {65}, kFontFindingInvalidUnicode);
    EXPECT_TRUE(conv->FinishFonts());
    // Two fonts have findings, yet the level goes from 2 to 1 and not further. The level code has
    // to follow it, or the settings would contradict each other.
    EXPECT_EQ(context.settings->conformance, 1);
    EXPECT_EQ(context.settings->levelCode, ConverterParams::LevelCode(2, 1));
    EXPECT_EQ(Count(StringId("pdfa.msg.warn.font_not_map_Unicode")), 2);
    EXPECT_EQ(Count(StringId("pdfa.msg.err.font")), 0);
}

TEST_F(FinishFontsTest, WithoutAutomaticLevelTheUnicodeFindingIsAnError)
{
    // The only difference from the call in the test before is the last argument, which turns the
    // warning into an error and leaves the level at 2.
    PdfA(2, 2, false);
    OpenWith({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}, {});
    conv->AddRecord(font(0).get(), {65}, kFontFindingNoUnicode);
    EXPECT_FALSE(conv->FinishFonts());
    EXPECT_EQ(context.settings->conformance, 2);
    EXPECT_EQ(Text(StringId("pdfa.msg.err.font")),
              "Font Helvetica is invalid: " + Msg("pdfa.msg.param.font_not_map_Unicode"));
}

TEST_F(FinishFontsTest, SymbolicTrueTypeLosesItsEncodingAndKeepsItsText)
{
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSans-Regular.ttf");
    for (bool hasToUnicode : {false, true}) {
        SCOPED_TRACE(hasToUnicode);
        PdfA(2);
        // Each round gets a fresh report, otherwise the second would also see the messages of the
        // first. The context has to be pointed at the new one because the old report is destroyed
        // by the assignment.
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        // Flags 4 marks the font as symbolic, which is what makes its /Encoding unwanted. The
        // SHORTSET stream serves as a ToUnicode map of the single byte 0x80, easy to recognise if
        // it is kept.
        std::string dict =
            "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 65 /LastChar "
            "66 "
            "/Widths [666 666] /Encoding /WinAnsiEncoding " +
            std::string(hasToUnicode ? "/ToUnicode SHORTSET " : "") +
            "/FontDescriptor << /Type /FontDescriptor /FontName /LiberationSans /Flags 4 /FontBBox "
            "[0 0 1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /StemV 80 /CapHeight 700 "
            "/FontFile2 PROGRAM >> >>";
        OpenWith({dict}, Liberation(), "BT /F0 72 Tf 20 60 Td (ABAB) Tj ET\n");
        conv->AddRecord(font(0).get(), {65, 66}, 0);
        conv->FinishFonts();
        // The text is the same in both rounds, so a ToUnicode map that had to be written is not
        // mentioned in the message.
        EXPECT_EQ(Text(StringId("pdfa.msg.fix.font")),
                  "Font LiberationSans was fixed: " +
                      Msg("pdfa.msg.param.font_tt_symb_enc_removed"));
        H f = Reopened(hasToUnicode ? "kept.pdf" : "written.pdf", 0);
        EXPECT_FALSE(f.hasKey("/Encoding"));
        ASSERT_TRUE(f.getKey("/ToUnicode").isStream());
        std::shared_ptr<Buffer> data = f.getKey("/ToUnicode").getStreamData(qpdf_dl_all);
        std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        // The text still draws with the font's own cmap once the Encoding is gone.
        const auto out = dir / (hasToUnicode ? "kept.pdf" : "written.pdf");
        // qpdf exits with an error status for warnings too, so this also catches a file that is
        // merely repairable.
        EXPECT_EQ(Shell("qpdf --check '" + out.string() + "'").rfind("FAILED", 0),
                  std::string::npos);
        // Four letters at 72 points darken far more than 500 of the 60000 samples. A blank page
        // gives 0 and a failed rendering -1, and both fail here.
        EXPECT_GT(DarkPixels(out, dir / (hasToUnicode ? "kept" : "written")), 500);
        if (hasToUnicode)
            EXPECT_EQ(text, "\x80"); // the font's own map stays
        else
            EXPECT_NE(text.find("begincmap"), std::string::npos) << text;
    }
}

TEST_F(FinishFontsTest, RasterisedFontsAreReportedOncePerElement)
{
    PdfA(2);
    OpenWith({"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>"}, {});
    conv->AddRasterised(conv->IdOf(font(0).get()), 3);
    EXPECT_TRUE(conv->FinishFonts()); // no records: only the rasterised-font report
    // One message entry with a count of one per rasterised element, with the subset prefix again
    // dropped from the name in its text.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.font_rasterized")), 3);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.font_rasterized")),
              "Text objects of font Helvetica were rasterized");
}

TEST_F(FinishFontsTest, ARasterisedFontTheHostDoesNotKnowFailsTheStep)
{
    PdfA(2);
    OpenWith({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}, {});
    // The id belongs to no object of this small file, so looking up the font must fail.
    conv->AddRasterised(987654, 1);
    try {
        conv->FinishFonts();
        // Reached only when nothing was thrown. An exception of another type is not caught here
        // and fails the test as well.
        ADD_FAILURE() << "no error for an unknown font";
    } catch (const _com_error& e) {
        EXPECT_TRUE(FAILED(e.Error()));
    }
}

TEST_F(FinishFontsTest, FindingsThatNoRepairClears)
{
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSans-Regular.ttf");
    // The descriptor is complete, so the reasons looked for below come from the part of the font
    // that each case changes.
    const std::string descriptor =
        "/FontDescriptor << /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox "
        "[0 0 1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /StemV 80 /CapHeight 700 "
        "/FontFile2 PROGRAM >>";
    // ENC and MAP are placeholders that each case fills in through with().
    const std::string cid =
        "<< /Type /Font /Subtype /Type0 /BaseFont /LiberationSans /Encoding ENC "
        "/DescendantFonts [ << /Type /Font /Subtype /CIDFontType2 /BaseFont /LiberationSans "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> MAP " +
        descriptor + " >> ] >>";
    // Replaces the first occurrence only, in a copy, so the template can be used again. The key
    // must be present, since replace throws on npos.
    auto with = [](std::string text, const std::string& key, const std::string& value) {
        text.replace(text.find(key), key.size(), value);
        return text;
    };
    // The name is parsed as PDF syntax, so #FF becomes the byte 0xFF, which never occurs in UTF-8.
    // After 127 letters, #C3#A9 occupies offsets 127 and 128, so a check that cut the name at 128
    // bytes would split a valid character; the #FF after 130 letters would be missed by such a
    // cut.
    auto named = [&](const std::string& baseFont) {
        return "<< /Type /Font /Subtype /TrueType /BaseFont /" + baseFont +
               " /FirstChar 65 /LastChar 65 /Widths [666] /Encoding /WinAnsiEncoding " +
               descriptor + " >>";
    };
    struct Case {
        int part;
        std::string font;
        const char* reason;
        bool reported = true; // false: the reason must not be reported
    } cases[] = {
        {2, named("Liberation#FFSans"), "pdfa.msg.param.font_invalid_fontname"},
        // Long names are judged whole: a two-byte character across byte 128 is valid, a bad
        // byte after it is not.
        {2, named(std::string(127, 'a') + "#C3#A9" + std::string(20, 'b')),
         "pdfa.msg.param.font_invalid_fontname", false},
        {2, named(std::string(130, 'a') + "#FF"), "pdfa.msg.param.font_invalid_fontname"},
        {2,
         "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 65 "
         "/LastChar 65 /Widths [666] /Encoding /StandardEncoding " +
             descriptor + " >>",
         "pdfa.msg.param.font_tt_nonsymb_wrong_enc"},
        {2, with(with(cid, "ENC", "/Identity-H"), "MAP", "/CIDToGIDMap /Other"),
         "pdfa.msg.param.font_CIDToGID_name_not_Identity"},
        {1, with(with(cid, "ENC", "/UniJIS-UCS2-H"), "MAP", "/CIDToGIDMap /Identity"),
         "pdfa.msg.param.font_unembed_CMap"},
    };
    for (const Case& c : cases) {
        // Three cases share the same reason, so the position in the table is added to tell them
        // apart.
        SCOPED_TRACE(testing::Message() << c.reason << " (case " << &c - cases + 1 << ")");
        PdfA(c.part);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        OpenWith({c.font}, Liberation());
        conv->AddRecord(font(0).get(), {65}, 0);
        const bool finished = conv->FinishFonts();
        std::string error = Text(StringId("pdfa.msg.err.font"));
        if (c.reported) {
            // The result is checked only for reported cases. The other kind of case states just
            // that one reason is absent, not that the font has no other error.
            EXPECT_FALSE(finished);
            EXPECT_NE(error.find(Msg(c.reason)), std::string::npos) << error;
        } else {
            EXPECT_EQ(error.find(Msg(c.reason)), std::string::npos) << error;
        }
    }
}

TEST_F(FinishFontsTest, FontsSharingADescriptorKeepEachOthersCIDSetBits)
{
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSans-Regular.ttf");
    PdfA(1);
    // The same text is used for both fonts, and DESCRIPTOR makes them refer to one descriptor
    // object. The CIDToGIDMap is already there, so the CIDSet is the point of interest.
    const std::string type0 =
        "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+LiberationSans /Encoding /Identity-H "
        "/DescendantFonts [ << /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+LiberationSans "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
        "/CIDToGIDMap /Identity /FontDescriptor DESCRIPTOR >> ] >>";
    OpenWith({type0, type0}, Liberation(), "0 0 m 10 10 l S\n",
             "<< /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 32 /FontBBox "
             "[0 0 1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /StemV 80 /CapHeight 700 "
             "/FontFile2 PROGRAM >>");
    // Bit 0xF000 (61440) lies in byte 7680, so the set has to grow beyond what the program's
    // glyphs need, and the second font must not shrink it again.
    conv->AddRecord(font(0).get(), {36, 0xF000}, 0); // a code beyond the program's glyphs
    conv->AddRecord(font(1).get(), {37}, 0);
    EXPECT_TRUE(conv->FinishFonts());
    EXPECT_EQ(Count(StringId("pdfa.msg.err.font")), 0);
    // The second font is read here, but both lead to the same descriptor, so its set has to hold
    // the codes of both.
    H fd =
        Reopened("out.pdf", 1).getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor");
    EXPECT_FALSE(fd.hasKey("/QZSTUDIO_PDFA_TMP_CIDSET"));
    std::shared_ptr<Buffer> data = fd.getKey("/CIDSet").getStreamData(qpdf_dl_all);
    std::vector<std::uint8_t> bits(data->getBuffer(), data->getBuffer() + data->getSize());
    EXPECT_TRUE(CIDSetBit(bits, 0xF000)); // the first font's code survives the second font
    EXPECT_TRUE(CIDSetBit(bits, 37));
    // The neighbouring code was used by neither font. Its clear bit shows that the set was not
    // simply filled up to the highest code.
    EXPECT_FALSE(CIDSetBit(bits, 0xEFFF));
}

// A Type 0 font whose CMap is not Identity must name the CMap's character collection; its
// Supplement may be the CMap's or a later one.
TEST_F(FinishFontsTest, CIDSystemInfoMustMatchTheCMapsCollection)
{
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSans-Regular.ttf");
    struct Case {
        const char* encoding; // a CMap name, or "" for an embedded CMap stream
        const char* cmapInfo; // the embedded CMap's /CIDSystemInfo ("": none)
        const char* fontInfo; // the CIDFont's /CIDSystemInfo
        // The complete list of expected reasons: those not named must be absent. For example, a
        // CMap with Supplement 4 accepts a font with 5 but reports the supplement for a font with
        // 2.
        std::vector<const char*> reasons;
    } cases[] = {
        {"/Identity-H", "", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >>", {}},
        {"/Identity-V", "", "<< /Registry (Other) /Ordering (Other) >>", {}},
        {"/90ms-RKSJ-H", "", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>", {}},
        {"/90ms-RKSJ-H",
         "",
         "<< /Registry (Adobe) /Ordering (GB1) /Supplement 2 >>",
         {"pdfa.msg.param.font_incons_ordering"}},
        {"/UniKS-UCS2-H",
         "",
         "<< /Registry (Other) /Ordering (Korea1) >>",
         {"pdfa.msg.param.font_incons_registry"}},
        {"",
         "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >>",
         "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 5 >>",
         {}},
        {"",
         "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >>",
         "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>",
         {"pdfa.msg.param.font_incons_supplement"}},
        {"",
         "<< /Registry (Adobe) /Ordering (CNS1) /Supplement 1 >>",
         "<< /Registry (Adobe) /Ordering (Japan1) >>",
         {"pdfa.msg.param.font_incons_ordering", "pdfa.msg.param.font_incons_supplement"}},
        // An embedded CMap that names no collection stands for Adobe-Identity.
        {"", "", "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>", {}},
        {"",
         "",
         "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 0 >>",
         {"pdfa.msg.param.font_incons_ordering"}},
    };
    // Every case is tested against all three reasons, so a wrong extra reason fails just like a
    // missing one.
    const char* all[] = {"pdfa.msg.param.font_incons_registry",
                         "pdfa.msg.param.font_incons_ordering",
                         "pdfa.msg.param.font_incons_supplement"};
    for (const Case& c : cases) {
        const std::string what = std::string(*c.encoding ? c.encoding : "embedded CMap ") +
                                 c.cmapInfo + " / " + c.fontInfo;
        SCOPED_TRACE(what);
        PdfA(2);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        std::string text = kCIDFont;
        // For an embedded CMap the encoding becomes PROGRAM, which OpenWith turns into a stream
        // reference. The 11 and the 58 below are the lengths of the replaced texts and must change
        // with them.
        text.replace(text.find("/Identity-H"), 11, *c.encoding ? c.encoding : "PROGRAM");
        text.replace(text.find("<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"), 58,
                     c.fontInfo);
        if (*c.encoding) {
            OpenWith({text}, Liberation());
        } else {
            // The program stream stands in as the CMap stream; no check reads its data.
            text.replace(text.find("/FontFile2 PROGRAM"), 18, "");
            // With the /FontFile2 entry removed, the encoding is the only user of the stream, and
            // the font has no embedded program.
            OpenWith({text}, {});
            H page = pdf()->getAllPages().at(0);
            H cmap = page.getKey("/Resources").getKey("/Font").getKey("/F0").getKey("/Encoding");
            ASSERT_TRUE(cmap.isStream());
            // The collection is added to the opened document, since OpenWith gives the stream no
            // such entry, and before AddRecord builds the record from the font. An empty cmapInfo
            // leaves the CMap without a collection.
            if (*c.cmapInfo) cmap.getDict().replaceKey("/CIDSystemInfo", H::parse(c.cmapInfo));
        }
        conv->AddRecord(font(0).get(), {36}, 0);
        // The result is not checked, because a case may have other errors. Only the three
        // collection reasons count here.
        conv->FinishFonts();
        const std::string error = Text(StringId("pdfa.msg.err.font"));
        for (const char* reason : all) {
            const bool expected =
                std::find_if(c.reasons.begin(), c.reasons.end(), [&](const char* r) {
                    // The comparison goes through std::string because comparing two char pointers
                    // would compare addresses and not text.
                    return std::string(r) == reason;
                }) != c.reasons.end();
            EXPECT_EQ(error.find(Msg(reason)) != std::string::npos, expected)
                << reason << " in \"" << error << "\"";
        }
    }
}
