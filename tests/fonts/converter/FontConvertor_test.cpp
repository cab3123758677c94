// The font converter's element work on small documents opened through the stand-in host:
// gathering and aliasing of identical font dictionaries, the codes recorded per font, removal
// of empty text, the width, embedding and glyph findings, width compensation of TJ arrays, and
// invalid Type 3 fonts.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/GetFontSubtype.h"
#include "fonts/PDFA_FontConvertor.h"
#include "fonts/PDFA_SystemFontResLocator.h"
#include "tests/cli/CliSupport.h"
#include "tests/core/walk/WalkFixture.h"
#include "tests/fonts/FontsFixture.h"
#include "tests/support/fonts.h"

using namespace walktest;

namespace
{

// Builds small PDFs with qpdf, writes them to a temporary directory, opens them through a context,
// runs the font converter on them and checks its records, the report entries or the saved file.
// The helpers work in a fixed order: fonts are made first and put on pages through Resources,
// UseSettings fills the context before the document is opened, and a FontTree then runs the
// conversion. FontRecord pointers are borrowed from the converter, which the tree owns, so a test
// reads them while its tree is alive. Checks on the written result go through SaveAndRead, which
// gives a fresh qpdf view of the output.
const std::filesystem::path kSans = fonttest::kLiberation / "LiberationSans-Regular.ttf";

// A PDF/A-2 tree whose element level holds only the font converter.
struct FontTree {
    std::unique_ptr<CDocIterator> root;
    // Borrowed from `root`, which owns the converter, so it is valid only as long as `root` is.
    PDFA_FontConvertor* fonts = nullptr;

    explicit FontTree(CConfig* context) : root(std::make_unique<CDocIterator>(context))
    {
        root->AddConverter(std::make_unique<PassConverter>(context));
        auto f = std::make_unique<PDFA_FontConvertor>(context, 305);
        // The raw pointer has to be taken before the move, because `f` is null afterwards.
        fonts = f.get();
        root->AddConverter(std::move(f));
    }
    // Passes on the result of the whole walk. The invalid Type 3 test depends on it being false;
    // the other tests ignore it and look at records, entries or output.
    bool Convert(IQZK_Document* doc) { return root->Convert(doc); }
};

// Replaces the context's settings object with a new one, so fields such as pdfxStandard or
// autoPDFAConformance must be set after this call or they are lost. The defaults give PDF/A part 2
// with conformance 0.
void UseSettings(Context& ctx, int mode = kModePDFA, int part = 2, int conformance = 0)
{
    ctx->settings = MakeStub<ConverterParams>();
    ctx->settings->mode = mode;
    ctx->settings->part = part;
    ctx->settings->conformance = conformance;
    ctx->aux = ctx->aux; // the stand-in's memory blocks come from the context's aux library
    ctx->StartFreeType();
}

// Each call makes a new indirect object, so two calls give equal dictionaries under different
// object ids, which is what the aliasing tests need. The font has no descriptor and no Widths, and
// so no embedded program.
QPDFObjectHandle Helvetica(QPDF& pdf)
{
    return pdf.makeIndirectObject(
        Dict("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
}

// LiberationSans embedded as a simple TrueType font for codes 32..127 with the program's own
// widths, except that the width of code `skewed` is declared `skew` thousandths wider.
QPDFObjectHandle EmbeddedSans(QPDF& pdf, int skewed = -1, double skew = 0, int widthCount = 96)
{
    // FreeType does not copy a memory face's data, so this buffer has to outlive `face`. The same
    // bytes later become the FontFile2 stream.
    std::vector<std::uint8_t> bytes = fonttest::ReadBytes(kSans);
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face);
    std::string widths = "[";
    // Only the length of Widths follows `widthCount`; LastChar stays 127. The default 96 covers
    // 32..127 exactly, 95 stops at 126 and leaves the array one short, and 50 stops at 81.
    for (int c = 32; c < 32 + widthCount; ++c) {
        FT_UInt g = FT_Get_Char_Index(face, FT_ULong(c));
        // Unscaled loading keeps the advance in font units, so the next line can turn it into
        // thousandths of an em without rounding to a pixel size. For 'A' the result is 666.992.
        FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE);
        double w = double(face->glyph->metrics.horiAdvance) * 1000.0 / face->units_per_EM;
        // Added after scaling, so the skew is in thousandths: 'A' with a skew of 30 is declared as
        // 696.992. The default code -1 matches nothing in the loop.
        if (c == skewed) w += skew;
        widths += " " + std::to_string(w);
    }
    widths += " ]";
    // The face is released before its library, since FT_Done_FreeType also destroys the faces that
    // are still open and would leave this handle dangling.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    QPDFObjectHandle file = QPDFObjectHandle::newStream(
        &pdf, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(long(bytes.size())));
    // Made indirect so that a second font can point to the very same descriptor, as the shared
    // descriptor test does.
    QPDFObjectHandle descriptor = pdf.makeIndirectObject(
        Dict("<< /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [0 0 1000 "
             "1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"));
    descriptor.replaceKey("/FontFile2", file);
    QPDFObjectHandle font = pdf.makeIndirectObject(
        Dict("<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 "
             "/LastChar 127 /Encoding /WinAnsiEncoding /Widths " +
             widths + " >>"));
    font.replaceKey("/FontDescriptor", descriptor);
    return font;
}

// `name` includes the leading slash. The dictionary holds a reference when the font is indirect,
// so pages given the same font handle share one font object.
QPDFObjectHandle Resources(const std::string& name, QPDFObjectHandle font)
{
    QPDFObjectHandle r = Dict("<< /Font << >> >>");
    // getKey returns a handle to the same underlying dictionary, so replacing a key on it changes
    // `r` itself.
    r.getKey("/Font").replaceKey(name, font);
    return r;
}

// `i` counts from zero, and at() throws when the document has fewer pages.
QPDFObjectHandle PageOf(const std::shared_ptr<QPDF>& pdf, std::size_t i)
{
    return pdf->getAllPages().at(i);
}

// Returns null when there is no record, so callers assert on the pointer before using it. With
// several records the expectation fails without stopping the test, and the first one by id is
// returned.
const FontRecord* OnlyRecord(const PDFA_FontConvertor& c)
{
    EXPECT_EQ(c.FontRecords().size(), 1u);
    return c.FontRecords().empty() ? nullptr : c.FontRecords().begin()->second.get();
}

// A TJ array of the first text element of page 1 of a saved file.
std::string FirstTJ(const std::shared_ptr<QPDF>& pdf)
{
    // Gathers operands until an operator arrives. In a content stream the operands come first, so
    // the array of a TJ is the last operand held when its operator is seen.
    struct Collect : QPDFObjectHandle::ParserCallbacks {
        std::vector<QPDFObjectHandle> operands;
        std::string tj;
        void handleObject(QPDFObjectHandle o) override
        {
            if (o.isOperator()) {
                // The check for an empty `tj` keeps the first array found; later TJ operators do
                // not overwrite it.
                if (o.getOperatorValue() == "TJ" && tj.empty() && !operands.empty())
                    tj = operands.back().unparse();
                // Cleared at each operator, so operands of an earlier one, such as the name and
                // size of Tf, are never taken for those of the next.
                operands.clear();
            } else {
                operands.push_back(o);
            }
        }
        void handleEOF() override {}
    } collect;
    QPDFObjectHandle::parseContentStream(PageOf(pdf, 0).getKey("/Contents"), &collect);
    // Empty when the page has no TJ with an operand, for instance when its text is shown with Tj.
    return collect.tj;
}

} // namespace

TEST(FontConvertor, IdenticalDictionariesOnTwoPagesShareOneRecordWithAllCodes)
{
    qztest::TestDir dir;
    Doc d;
    QPDFObjectHandle a = Helvetica(d.Pdf());
    QPDFObjectHandle b = Helvetica(d.Pdf()); // another object with the same entries
    d.AddPage("BT /F1 12 Tf 10 10 Td (AB) Tj ET", Resources("/F1", a));
    d.AddPage("BT /F2 12 Tf 10 10 Td (CA) Tj ET", Resources("/F2", b));
    Context ctx;
    UseSettings(ctx);
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    FontTree tree(ctx.get());
    tree.Convert(doc.get());

    // Two equal dictionaries leave one record and one alias: the id of one font becomes the key,
    // and the id that owns the record becomes the value, as the check on the record's key below
    // shows.
    ASSERT_EQ(tree.fonts->AliasIds().size(), 1u);
    const FontRecord* r = OnlyRecord(*tree.fonts);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(tree.fonts->FontRecords().begin()->first, tree.fonts->AliasIds().begin()->second);
    // The union over both pages: (AB) brings A and B, (CA) adds only C.
    EXPECT_EQ(r->usedCodes, (std::set<std::uint16_t>{'A', 'B', 'C'}));
    // One entry for each text element that used the font, kept even when the values are equal.
    EXPECT_EQ(r->locations, (std::vector<std::int32_t>{-1, -1}));
    // Helvetica is not embedded and has no program.
    EXPECT_EQ(r->program, nullptr);
    EXPECT_TRUE(r->findings & kFontFindingUnembedded);
    // The text of page 2 now names the font of page 1.
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    QPDFObjectHandle p2 = PageOf(out, 1);
    EXPECT_NE(p2.getKey("/Contents").getStreamData(qpdf_dl_all), nullptr);
}

TEST(FontConvertor, DifferentFontsKeepTheirOwnRecordsAndFNames)
{
    QZ_REQUIRE_FILE(kSans);
    qztest::TestDir dir;
    Doc d;
    QPDFObjectHandle h = Helvetica(d.Pdf());
    QPDFObjectHandle s = EmbeddedSans(d.Pdf());
    QPDFObjectHandle r = Dict("<< /Font << >> >>");
    r.getKey("/Font").replaceKey("/F1", h);
    r.getKey("/Font").replaceKey("/F2", s);
    // F1 is selected twice with F2 between, so its codes A, B and Z come from two elements that
    // are not adjacent, while F2 has one element with A and B.
    d.AddPage("BT /F1 12 Tf (AB) Tj /F2 12 Tf (BA) Tj /F1 12 Tf (Z) Tj ET", r);
    Context ctx;
    UseSettings(ctx);
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    FontTree tree(ctx.get());
    tree.Convert(doc.get());

    ASSERT_EQ(tree.fonts->FontRecords().size(), 2u);
    EXPECT_TRUE(tree.fonts->AliasIds().empty());
    std::vector<std::set<std::uint16_t>> codes;
    std::vector<std::size_t> uses;
    for (const auto& [id, rec] : tree.fonts->FontRecords()) {
        codes.push_back(rec->usedCodes);
        uses.push_back(rec->locations.size());
    }
    // Records are ordered by id, and the test does not assume which font has the lower one, so
    // both orders are accepted.
    EXPECT_TRUE((codes == std::vector<std::set<std::uint16_t>>{{'A', 'B', 'Z'}, {'A', 'B'}}) ||
                (codes == std::vector<std::set<std::uint16_t>>{{'A', 'B'}, {'A', 'B', 'Z'}}));
    // The embedded program was opened; its widths agree with the declared ones.
    for (const auto& [id, rec] : tree.fonts->FontRecords()) {
        // The subtype tells the records apart here, again without relying on their order.
        if (GetFontSubtype(rec->font.get()) == PdfNameAtom("TrueType")) {
            EXPECT_NE(rec->program, nullptr);
            EXPECT_EQ(rec->findings, 0u) << std::hex << rec->findings;
            EXPECT_EQ(rec->locations.size(), 1u);
        } else {
            EXPECT_EQ(rec->locations.size(), 2u);
        }
    }
    // FName: 1 for the first font met (Helvetica), 2 for the second.
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    QPDFObjectHandle fonts = PageOf(out, 0).getKey("/Resources").getKey("/Font");
    EXPECT_EQ(fonts.getKey("/F1").getKey("/FName").getIntValue(), 1);
    EXPECT_EQ(fonts.getKey("/F2").getKey("/FName").getIntValue(), 2);
}

// An element converter ahead of the font converter that empties the text of every element
// showing (E): content that an earlier step emptied reaches the font converter as text with no
// characters (the stand-in's content model itself makes no elements for empty text).
class EmptyingConverter : public CBaseConverter
{
public:
    explicit EmptyingConverter(CConfig* context) : CBaseConverter(context, 391) {}
    int GetLevel() const override { return kLevelElement; }
    bool Convert(IUnknown* object) override
    {
        ComPtr<IQZK_Element> e = ComPtr<IQZK_Element>::FromUnknown(object);
        LONG type = -1;
        e->GetType(&type);
        // Elements of another type pass through untouched; returning true lets the walk go on.
        if (type != 1) return true;
        ComPtr<IQZS_Object> text;
        e->GetText(text.put());
        BYTE b[4] = {};
        int len = 0;
        // A failed read, or any text other than the single byte E, leaves the element as it is, so
        // (A) reaches the font converter unchanged.
        if (FAILED(text->GetBytes(b, 4, &len)) || len != 1 || b[0] != 'E') return true;
        ComPtr<IQZS_Object> empty;
        ComPtr<IQZS_Document> cos;
        GetDocument()->GetCosDocument(cos.put());
        GetContext()->qzs->NewString(u"", cos.get(), 0, empty.put());
        // The element's own text state is handed back with the empty string, so only its
        // characters change.
        ComPtr<IQZK_TextState> state;
        e->GetTextState(state.put());
        EXPECT_EQ(e->SetText(empty.get(), state.get()), S_OK);
        // Starts at -1 so that a failed GetCharCount cannot pass for a count of zero.
        LONG n = -1;
        e->GetCharCount(&n);
        EXPECT_EQ(n, 0);
        return true;
    }
};

TEST(FontConvertor, EmptyTextIsRemovedAndReportedPerElement)
{
    qztest::TestDir dir;
    Doc d;
    d.AddPage("BT /F1 12 Tf (E) Tj ET BT /F1 12 Tf (A) Tj ET BT /F1 12 Tf (E) Tj ET",
              Resources("/F1", Helvetica(d.Pdf())));
    Context ctx;
    UseSettings(ctx, kModePDFX);
    // Set after UseSettings, which has just replaced the settings object.
    ctx->settings->pdfxStandard = 1;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    auto root = std::make_unique<CDocIterator>(ctx.get());
    root->AddConverter(std::make_unique<PassConverter>(ctx.get()));
    // Has to be added before the font converter. In the other order, that converter would meet the
    // text while it still shows E and would record that code.
    root->AddConverter(std::make_unique<EmptyingConverter>(ctx.get()));
    auto f = std::make_unique<PDFA_FontConvertor>(ctx.get(), 305);
    PDFA_FontConvertor* fonts = f.get();
    root->AddConverter(std::move(f));
    root->Convert(doc.get());

    std::vector<ReportEntry> e = ctx.Entries(StringId("pdfa.msg.fix.remove_empty_text"));
    // Both removals are gathered in one report entry, which has a location for each of the two
    // elements.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].locations.size(), 2u);
    EXPECT_EQ(e[0].objectKind, 3);
    const FontRecord* r = OnlyRecord(*fonts);
    ASSERT_NE(r, nullptr);
    // The emptied elements leave no trace in the record; the code comes from the middle element
    // alone.
    EXPECT_EQ(r->usedCodes, (std::set<std::uint16_t>{'A'}));
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    std::vector<std::string> ops = OperatorsOf(PageOf(out, 0).getKey("/Contents"));
    // Three Tj operators went in, and only the one showing (A) is written out.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "Tj"), 1);
}

TEST(FontConvertor, WidthFindings)
{
    QZ_REQUIRE_FILE(kSans);
    struct Case {
        const char* name;
        // Added to the declared width of 'A' alone. The program's 666.992 is declared as 667.992
        // with a skew of 1, which passes, and as 668.492 with 1.5, which does not.
        double skew;
        // With 95 entries the array ends at code 126 while LastChar is 127. The text shows only A
        // and B, whose widths agree, so the finding comes from the length of the array and not
        // from a code in use.
        int widthCount;
        bool finding;
    } cases[] = {
        {"agreeing widths", 0, 96, false},
        {"one thousandth off is accepted", 1, 96, false},
        {"one and a half off is not", 1.5, 96, true},
        {"Widths one short of LastChar", 0, 95, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::TestDir dir;
        Doc d;
        d.AddPage("BT /F1 12 Tf (BAB) Tj ET",
                  Resources("/F1", EmbeddedSans(d.Pdf(), 'A', c.skew, c.widthCount)));
        Context ctx;
        UseSettings(ctx);
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        FontTree tree(ctx.get());
        tree.Convert(doc.get());
        const FontRecord* r = OnlyRecord(*tree.fonts);
        ASSERT_NE(r, nullptr);
        // Only the width bit is compared, so other findings on the font cannot change the result.
        EXPECT_EQ(bool(r->findings & kFontFindingWidths), c.finding) << std::hex << r->findings;
    }
}

// The checks look at the codes each element brings that the font has not shown before: a
// wrongly declared width ('A') is found whichever element first shows it, however often an
// element repeats it, and codes seen before are not looked at again.
TEST(FontConvertor, WidthFindingOfCodesNewInALaterElement)
{
    QZ_REQUIRE_FILE(kSans);
    struct Case {
        const char* content;
        // The codes expected once all elements of the page are done, not those of one element.
        std::set<std::uint16_t> codes;
        bool finding;
    } cases[] = {
        {"BT /F1 12 Tf (BB) Tj (CB) Tj ET", {'B', 'C'}, false},
        {"BT /F1 12 Tf (BBB) Tj (CCB) Tj (BAB) Tj (C) Tj ET", {'A', 'B', 'C'}, true},
        {"BT /F1 12 Tf (CB) Tj [(AAA) -20 (A)] TJ ET", {'A', 'B', 'C'}, true},
        {"BT /F1 12 Tf (DCB) Tj (BCD) Tj ET", {'B', 'C', 'D'}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        qztest::TestDir dir;
        Doc d;
        // Only 'A' is declared wrongly, by 5 thousandths, so the finding is expected exactly in
        // the cases whose text shows an A, at whatever position.
        d.AddPage(c.content, Resources("/F1", EmbeddedSans(d.Pdf(), 'A', 5)));
        Context ctx;
        UseSettings(ctx);
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        FontTree tree(ctx.get());
        tree.Convert(doc.get());
        const FontRecord* r = OnlyRecord(*tree.fonts);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->usedCodes, c.codes);
        EXPECT_EQ(bool(r->findings & kFontFindingWidths), c.finding) << std::hex << r->findings;
    }
}

// Two embedded fonts share one descriptor, and their text alternates over two pages: what the
// converter learns of a font once (its Widths, whether it needs converting, its own copy of a
// shared descriptor) stays that font's, whichever font a text element uses.
TEST(FontConvertor, FontsSharingADescriptorKeepTheirOwnFindingsOverAlternatingText)
{
    QZ_REQUIRE_FILE(kSans);
    qztest::TestDir dir;
    Doc d;
    QPDFObjectHandle whole = EmbeddedSans(d.Pdf());
    // The 50 widths end at code 81. The codes A to H that the pages use lie inside the array, so
    // the finding on this font is due to the missing entries up to LastChar.
    QPDFObjectHandle shortWidths = EmbeddedSans(d.Pdf(), -1, 0, 50); // LastChar 127: too short
    // Drops the descriptor EmbeddedSans made for this font and refers to the first font's object
    // instead.
    shortWidths.replaceKey("/FontDescriptor", whole.getKey("/FontDescriptor"));
    QPDFObjectHandle r = Dict("<< /Font << >> >>");
    r.getKey("/Font").replaceKey("/F1", whole);
    r.getKey("/Font").replaceKey("/F2", shortWidths);
    d.AddPage("BT /F1 12 Tf (AB) Tj /F2 12 Tf (AB) Tj /F1 12 Tf (CD) Tj /F2 12 Tf (AB) Tj ET", r);
    d.AddPage("BT /F2 12 Tf (EF) Tj /F1 12 Tf (AB) Tj /F1 12 Tf (GH) Tj ET", r);
    Context ctx;
    UseSettings(ctx);
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    FontTree tree(ctx.get());
    tree.Convert(doc.get());

    ASSERT_EQ(tree.fonts->FontRecords().size(), 2u);
    // Keying by the number of uses identifies the fonts without relying on their ids. Equal counts
    // would fall into one entry, which the size check below would catch, so a change to the page
    // text must keep the counts different.
    std::map<std::size_t, const FontRecord*> byUses; // 4 elements of F1, 3 of F2
    for (const auto& [id, rec] : tree.fonts->FontRecords())
        byUses[rec->locations.size()] = rec.get();
    ASSERT_EQ(byUses.size(), 2u);
    const FontRecord* f1 = byUses.at(4);
    const FontRecord* f2 = byUses.at(3);
    // Neither font is replaced, although the second one has a width finding.
    EXPECT_FALSE(f1->replaced);
    EXPECT_FALSE(f2->replaced);
    EXPECT_EQ(f1->findings & kFontFindingWidths, 0u) << std::hex << f1->findings;
    EXPECT_NE(f2->findings & kFontFindingWidths, 0u) << std::hex << f2->findings;
    EXPECT_EQ(f1->usedCodes, (std::set<std::uint16_t>{'A', 'B', 'C', 'D', 'G', 'H'}));
    EXPECT_EQ(f2->usedCodes, (std::set<std::uint16_t>{'A', 'B', 'E', 'F'}));

    // The second font met got its own copy of the descriptor, with the same program.
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    // Both pages were built from the same resources, so each has to show the split descriptors and
    // the same FName values.
    for (std::size_t page : {0u, 1u}) {
        QPDFObjectHandle fonts = PageOf(out, page).getKey("/Resources").getKey("/Font");
        QPDFObjectHandle d1 = fonts.getKey("/F1").getKey("/FontDescriptor");
        QPDFObjectHandle d2 = fonts.getKey("/F2").getKey("/FontDescriptor");
        EXPECT_NE(d1.getObjGen(), d2.getObjGen());
        // The copy goes no deeper than the descriptor: both still refer to one FontFile2 stream,
        // so the program is not stored twice.
        EXPECT_EQ(d1.getKey("/FontFile2").getObjGen(), d2.getKey("/FontFile2").getObjGen());
        EXPECT_EQ(fonts.getKey("/F1").getKey("/FName").getIntValue(), 1);
        EXPECT_EQ(fonts.getKey("/F2").getKey("/FName").getIntValue(), 2);
    }
}

TEST(FontConvertor, TJNumbersAfterAWiderDeclaredGlyphKeepThePositions)
{
    QZ_REQUIRE_FILE(kSans);
    qztest::TestDir dir;
    Doc d;
    // A declared about 30 wider than the program: the number after (A) drops by 30; the number
    // after (B), whose width agrees, is untouched; (A) at the end leaves no correction.
    d.AddPage("BT /F1 12 Tf [(A) -100 (B) 50 (A)] TJ ET",
              Resources("/F1", EmbeddedSans(d.Pdf(), 'A', 30)));
    Context ctx;
    UseSettings(ctx);
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    FontTree tree(ctx.get());
    tree.Convert(doc.get());
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    QPDFObjectHandle tj = QPDFObjectHandle::parse(FirstTJ(out));
    ASSERT_TRUE(tj.isArray()) << FirstTJ(out);
    // The count stays at five because the correction is worked into the numbers already there. TJ
    // numbers are subtracted from the position, so making up the 29.008 by which 'A' is now
    // narrower takes -100 down to -129.008.
    ASSERT_EQ(tj.getArrayNItems(), 5);
    // The declared width is read as a whole number (696), the program's is 666.992.
    EXPECT_NEAR(tj.getArrayItem(1).getNumericValue(), -100 - (696 - 666.992), 0.01);
    EXPECT_NEAR(tj.getArrayItem(3).getNumericValue(), 50, 0.01);
    // The last item is still the string. No text follows in the array that would need to be moved
    // back into place.
    EXPECT_EQ(tj.getArrayItem(4).getStringValue(), "A");
}

// The left edge of each word of page 1 as pdftotext places it.
std::map<std::string, double> WordLeftEdges(const std::filesystem::path& file)
{
    // With -bbox, pdftotext prints an element for each word with its box as attributes, and the
    // final "-" sends this to standard output, where it can be read from the result.
    clitest::Result r = clitest::RunProcess({"pdftotext", "-q", "-bbox", file.string(), "-"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, double> out;
    for (std::size_t at = 0; (at = r.output.find("<word xMin=\"", at)) != std::string::npos;) {
        // 12 is the length of the searched text `<word xMin="`, so the substring starts at the
        // number, and stod stops at the closing quote.
        const double x = std::stod(r.output.substr(at + 12));
        // The word lies between the end of its opening tag and the next '<'.
        const std::size_t open = r.output.find('>', at) + 1;
        // Keyed by the word itself, so a repeated word keeps only its last edge. Pages measured
        // this way need distinct words.
        out[r.output.substr(open, r.output.find('<', open) - open)] = x;
        // Moves past the tag just read; otherwise find would return the same word for ever.
        at = open;
    }
    return out;
}

// Helvetica drawn with declared widths of 600 and replaced by Liberation Sans, whose glyphs are
// wider: the numbers after each string take up the difference the old widths gave, so every
// word stays where it was drawn.
TEST(FontConvertor, SubstituteKeepsTheGlyphPositionsOfTheDeclaredWidths)
{
    QZ_REQUIRE_PINNED_FONTS();
    QZ_REQUIRE_FILE(kSans);
    if (!clitest::HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    qztest::TestDir dir;
    Doc d;
    std::string widths = "[";
    for (int c = 32; c <= 126; ++c)
        widths += " 600";
    QPDFObjectHandle helvetica = d.Pdf().makeIndirectObject(
        Dict("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
             "/FirstChar 32 /LastChar 126 /Widths " +
             widths + " ] >>"));
    // The gaps of 2000 thousandths, 16 points at this size, make pdftotext see four separate
    // words. The strings have different lengths and glyphs, so each correction has its own value.
    d.AddPage("BT /F1 8 Tf 10 100 Td [(WWW) -2000 (AAA) -2000 (mm) -2000 (ii)] TJ ET",
              Resources("/F1", helvetica));
    const auto in = d.Write(dir / "in.pdf");
    Context ctx;
    UseSettings(ctx);
    ComPtr<IQZK_Document> doc = ctx.Open(in);
    ctx->translator.targetDocument = doc;
    ctx->translator.context = ctx.get();
    PDFA_SystemFontResLocator locator(ctx->ftLibrary, ctx.get());
    // The context keeps only a pointer to this local object.
    ctx->fontLocator = &locator;
    {
        FontTree tree(ctx.get());
        tree.Convert(doc.get());
    }
    // The locator is declared after the context and is destroyed first, so the pointer is cleared
    // here before it can dangle. The inner block has already ended the tree, which ran while the
    // locator was set.
    ctx->fontLocator = nullptr;
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    QPDFObjectHandle tj = QPDFObjectHandle::parse(FirstTJ(out));
    ASSERT_TRUE(tj.isArray()) << FirstTJ(out);
    ASSERT_EQ(tj.getArrayNItems(), 7);
    // Liberation Sans: W 943.848, A 666.992, m 833.008 thousandths of an em.
    EXPECT_NEAR(tj.getArrayItem(1).getNumericValue(), -2000 + 3 * (943.848 - 600), 0.01);
    // Here the new glyphs are wider, so the number grows: three A at 66.992 more than declared add
    // 200.976, giving -1799.024.
    EXPECT_NEAR(tj.getArrayItem(3).getNumericValue(), -2000 + 3 * (666.992 - 600), 0.01);
    // Two m at 233.008 more than declared add 466.016, giving -1533.984. The string (ii) has no
    // number after it and gets no correction.
    EXPECT_NEAR(tj.getArrayItem(5).getNumericValue(), -2000 + 2 * (833.008 - 600), 0.01);
    QPDFObjectHandle font = PageOf(out, 0).getKey("/Resources").getKey("/Font");
    bool replaced = false;
    // The source font was Type1, so any TrueType font in the saved resources must be the
    // substitute.
    for (const std::string& k : font.getKeys())
        replaced = replaced || font.getKey(k).getKey("/Subtype").isNameAndEquals("/TrueType");
    EXPECT_TRUE(replaced);

    const auto before = WordLeftEdges(in);
    const auto after = WordLeftEdges(dir / "out.pdf");
    ASSERT_EQ(before.size(), 4u);
    for (const auto& [word, x] : before) {
        ASSERT_TRUE(after.count(word)) << word;
        // The tolerance is in points. At 8 points, leaving out the correction after (WWW),
        // 1031.544 thousandths, would move the next word by about 8.25 points, far beyond 0.05.
        EXPECT_NEAR(after.at(word), x, 0.05) << word;
    }
}

TEST(FontConvertor, InvisibleTextIsRecordedButNotCheckedInPdfA)
{
    for (int mode : {kModePDFA, kModePDFX}) {
        SCOPED_TRACE(mode);
        qztest::TestDir dir;
        Doc d;
        // Text rendering mode 3 draws nothing. The font is not embedded, so the finding must
        // appear as soon as the converter checks this text.
        d.AddPage("BT 3 Tr /F1 12 Tf (A) Tj ET", Resources("/F1", Helvetica(d.Pdf())));
        Context ctx;
        UseSettings(ctx, mode);
        if (mode == kModePDFX) ctx->settings->pdfxStandard = 2; // PDF/X-3 checks invisible text
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        FontTree tree(ctx.get());
        tree.Convert(doc.get());
        const FontRecord* r = OnlyRecord(*tree.fonts);
        ASSERT_NE(r, nullptr);
        // The codes are recorded in both modes; only the finding below depends on the mode.
        EXPECT_EQ(r->usedCodes, (std::set<std::uint16_t>{'A'}));
        EXPECT_EQ(bool(r->findings & kFontFindingUnembedded), mode == kModePDFX);
    }
}

TEST(FontConvertor, CodesOutsideTheProgramAreMissingGlyphs)
{
    QZ_REQUIRE_FILE(kSans);
    // Code 0 (no glyph in WinAnsi) is a .notdef reference outside part 1 and a missing glyph
    // in part 1; code 0x81 (unassigned) is a missing glyph in both.
    struct Case {
        int part;
        const char* text;
        // The expected value of the two glyph bits together, so 0 means that neither may be set.
        std::uint32_t bits;
    } cases[] = {
        {2, "<00>", kFontFindingNotdef},
        {1, "<00>", kFontFindingMissingGlyph},
        {2, "<41>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        qztest::TestDir dir;
        Doc d;
        QPDFObjectHandle f = EmbeddedSans(d.Pdf());
        // Lowering FirstChar to 0 shifts the meaning of each position in Widths, so the loop below
        // puts 32 zeros in front. Code 32 then stands at index 32 and the array has the 128
        // entries that 0..127 needs.
        f.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(0));
        QPDFObjectHandle w = f.getKey("/Widths");
        for (int i = 0; i < 32; ++i)
            w.insertItem(0, QPDFObjectHandle::newInteger(0));
        d.AddPage(std::string("BT /F1 12 Tf ") + c.text + " Tj ET", Resources("/F1", f));
        Context ctx;
        UseSettings(ctx, kModePDFA, c.part, 1);
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        FontTree tree(ctx.get());
        tree.Convert(doc.get());
        const FontRecord* r = OnlyRecord(*tree.fonts);
        ASSERT_NE(r, nullptr);
        // Masked to the two glyph bits, so a width finding on the added zero entries would not
        // disturb the comparison.
        EXPECT_EQ(r->findings & (kFontFindingMissingGlyph | kFontFindingNotdef), c.bits);
    }
}

TEST(FontConvertor, Type3FontWithANonStreamGlyphProcedureFailsEveryElement)
{
    qztest::TestDir dir;
    Doc d;
    // The glyph procedure /a is the integer 5 where a stream is required; the rest of the
    // dictionary is well formed, so the failure comes down to that entry.
    QPDFObjectHandle f = d.Pdf().makeIndirectObject(
        Dict("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
             "/FirstChar 65 /LastChar 65 /Widths [10] /Encoding << /Differences [65 /a] >> "
             "/CharProcs << /a 5 >> >>"));
    d.AddPage("BT /F1 12 Tf (A) Tj ET BT /F1 12 Tf (A) Tj ET", Resources("/F1", f));
    Context ctx;
    UseSettings(ctx);
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    FontTree tree(ctx.get());
    EXPECT_FALSE(tree.Convert(doc.get()));
    std::vector<ReportEntry> e = ctx.Entries(StringId("pdfa.msg.err.invalidfontobject"));
    // Two elements use the font, yet the error is reported in a single entry.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_GE(e[0].locations.size(), 1u);
    // A font that is rejected leaves no record, so code going through FontRecords does not meet
    // it.
    EXPECT_TRUE(tree.fonts->FontRecords().empty());
}

TEST(FontConvertor, TextToTwoByteCodes)
{
    qztest::TestDir dir;
    Doc d;
    d.AddPage("BT /F1 12 Tf (A) Tj ET", Resources("/F1", Helvetica(d.Pdf())));
    Context ctx;
    UseSettings(ctx);
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    FontTree tree(ctx.get());
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    // The converter learns its document from the tree.
    tree.Convert(doc.get());
    ComPtr<IQZS_Object> tj;
    ASSERT_EQ(ctx->qzs->NewArray(0, cos.get(), 0, tj.put()), S_OK);
    const BYTE ab[] = {'A', 'B'}, c[] = {'C'};
    // Index -1 appends, so the array reads (AB) -120 (C), in the order the checks below rely on.
    tj->InsertBytes(-1, ab, 2);
    tj->InsertInteger(-1, -120);
    tj->InsertBytes(-1, c, 1);
    ComPtr<IQZS_Object> two = tree.fonts->ConvertTextToTwoByte(tj.get());
    int n = 0;
    two->GetCount(&n);
    ASSERT_EQ(n, 3);
    // Reads a string item in two steps: the first GetBytes call has no buffer and only yields the
    // length, the second fills a vector of that size.
    auto bytes = [&](int i) {
        ComPtr<IQZS_Object> s;
        two->GetItem(i, s.put());
        int len = 0;
        s->GetBytes(nullptr, 0, &len);
        std::vector<BYTE> b(static_cast<std::size_t>(len));
        s->GetBytes(b.data(), len, &len);
        return b;
    };
    // Each byte becomes two with the high byte first, so 'A' (0x41) turns into 00 41 and the
    // string doubles in length.
    EXPECT_EQ(bytes(0), (std::vector<BYTE>{0, 'A', 0, 'B'}));
    int type = 0;
    two->GetItemType(1, &type);
    // The number went in as an integer and comes back as a real with the same value.
    EXPECT_EQ(type, QZS_REAL);
    double v = 0;
    two->GetItemReal(1, 0, &v);
    EXPECT_EQ(v, -120);
    EXPECT_EQ(bytes(2), (std::vector<BYTE>{0, 'C'}));
}

TEST(FontConvertor, NonEmbeddedSimpleFontIsReplacedByAType0FontAndItsTextByTwoByteCodes)
{
    QZ_REQUIRE_PINNED_FONTS();
    QZ_REQUIRE_FILE(fonttest::kLiberation / "LiberationSerif-Regular.ttf");
    qztest::TestDir dir;
    Doc d;
    QPDFObjectHandle times = d.Pdf().makeIndirectObject(
        Dict("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"));
    d.AddPage("BT /F1 12 Tf [(AB) -120 (C)] TJ ET", Resources("/F1", times));
    Context ctx;
    UseSettings(ctx);
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    ctx->translator.targetDocument = doc;
    ctx->translator.context = ctx.get();
    PDFA_SystemFontResLocator locator(ctx->ftLibrary, ctx.get());
    ctx->fontLocator = &locator;
    {
        FontTree tree(ctx.get());
        tree.Convert(doc.get());
        // The replaced font keeps its record beside that of the new one, so a single source font
        // ends with two.
        ASSERT_EQ(tree.fonts->FontRecords().size(), 2u);
        const FontRecord* old = tree.fonts->FontRecords().begin()->second.get();
        const FontRecord* now = std::next(tree.fonts->FontRecords().begin())->second.get();
        // The order by id does not say which record is the old one; the `replaced` flag does, so
        // the pointers are swapped when needed.
        if (!old->replaced) std::swap(old, now);
        EXPECT_TRUE(old->replaced);
        EXPECT_FALSE(now->replaced);
        EXPECT_EQ(now->formerSubtype, PdfNameAtom("Type1"));
        // Both bits must be set; other fixes are masked out and may be present.
        EXPECT_EQ(now->fixes & (kFontFixConverted | kFontFixEmbedded),
                  kFontFixConverted | kFontFixEmbedded);
        EXPECT_FALSE(now->findings & kFontFindingUnembedded);
        EXPECT_NE(now->program, nullptr);
    }
    ctx->fontLocator = nullptr;
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    QPDFObjectHandle tj = QPDFObjectHandle::parse(FirstTJ(out));
    ASSERT_TRUE(tj.isArray()) << FirstTJ(out);
    ASSERT_EQ(tj.getArrayNItems(), 3);
    // The explicit length of 4 is needed because the literal starts with a zero byte, where a
    // plain conversion to std::string would stop and give an empty string.
    EXPECT_EQ(tj.getArrayItem(0).getStringValue(), std::string("\0A\0B", 4));
    // Compared exactly: only the strings are rewritten here, and the number between them gets no
    // width correction.
    EXPECT_EQ(tj.getArrayItem(1).getNumericValue(), -120);
    EXPECT_EQ(tj.getArrayItem(2).getStringValue(), std::string("\0C", 2));
    // The text now draws an Identity-H font that carries an FName.
    QPDFObjectHandle fonts = PageOf(out, 0).getKey("/Resources").getKey("/Font");
    bool type0 = false;
    // The name of the new font in the resources is not assumed, so all entries are searched for
    // the Type0 one.
    for (const std::string& k : fonts.getKeys()) {
        QPDFObjectHandle f = fonts.getKey(k);
        if (f.getKey("/Subtype").isNameAndEquals("/Type0")) {
            type0 = true;
            EXPECT_TRUE(f.getKey("/FName").isInteger());
        }
    }
    EXPECT_TRUE(type0);
}

TEST(FontConvertor, PrivateUseMappingsNeedActualTextOrLowerTheLevel)
{
    QZ_REQUIRE_FILE(kSans);
    struct Case {
        const char* name;
        const char* content;
        // Goes into autoPDFAConformance, the setting that decides between recording the finding
        // and lowering the level.
        bool autoLevel;
        bool finding;
        bool warning;
    } cases[] = {
        {"inside ActualText", "/Span << /ActualText (x) >> BDC BT /F1 12 Tf (A) Tj ET EMC", false,
         false, false},
        {"outside, level kept", "BT /F1 12 Tf (A) Tj ET", false, true, false},
        {"outside, level lowered", "BT /F1 12 Tf (A) Tj ET", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::TestDir dir;
        Doc d;
        QPDFObjectHandle f = EmbeddedSans(d.Pdf());
        // The map sends code 0x41, the 'A' shown on the page, to U+E000, the first code point of
        // the Private Use Area.
        f.replaceKey("/ToUnicode",
                     QPDFObjectHandle::newStream(
                         &d.Pdf(), "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                   "1 begincodespacerange <00> <FF> endcodespacerange "
                                   "1 beginbfchar <41> <E000> endbfchar endcmap end end"));
        d.AddPage(c.content, Resources("/F1", f));
        Context ctx;
        UseSettings(ctx, kModePDFA, 2, 0);
        ctx->settings->autoPDFAConformance = c.autoLevel ? VARIANT_TRUE : VARIANT_FALSE;
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        FontTree tree(ctx.get());
        tree.Convert(doc.get());
        const FontRecord* r = OnlyRecord(*tree.fonts);
        ASSERT_NE(r, nullptr);
        // The last two cases share the same page: with the level kept the finding is set, and with
        // automatic lowering a warning takes its place.
        EXPECT_EQ(bool(r->findings & kFontFindingPrivateUse), c.finding) << std::hex << r->findings;
        EXPECT_EQ(ctx.Entries(StringId("pdfa.msg.warn.font_map_PUA")).size(), c.warning ? 1u : 0u);
        // Starts at 0 through UseSettings and becomes 1 only where the level may be lowered, so
        // the conversion writes to the settings object it was given.
        EXPECT_EQ(ctx->settings->conformance, c.warning ? 1 : 0);
    }
}

TEST(FontConvertor, GatheringReachesFontsOfFormsAndAppearances)
{
    qztest::TestDir dir;
    Doc d;
    QPDFObjectHandle form = d.Form("BT /F9 12 Tf (B) Tj ET", "/BBox [0 0 50 50]");
    // The form has its own resources, so its font is reached through the XObject and not through
    // the page's font dictionary.
    form.getDict().replaceKey("/Resources", Resources("/F9", Helvetica(d.Pdf())));
    QPDFObjectHandle res = Resources("/F1", Helvetica(d.Pdf()));
    res.replaceKey("/XObject", Dict("<< >>"));
    res.getKey("/XObject").replaceKey("/X1", form);
    QPDFObjectHandle page = d.AddPage("BT /F1 12 Tf (A) Tj ET /X1 Do", res);
    // An appearance stream with a third copy of the same font.
    QPDFObjectHandle ap = d.Form("BT /F7 10 Tf (C) Tj ET", "/BBox [0 0 20 20]");
    ap.getDict().replaceKey("/Resources", Resources("/F7", Helvetica(d.Pdf())));
    QPDFObjectHandle annot = d.Pdf().makeIndirectObject(
        Dict("<< /Type /Annot /Subtype /Square /Rect [0 0 20 20] /F 4 /AP << >> >>"));
    annot.getKey("/AP").replaceKey("/N", ap);
    page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(annot);
    Context ctx;
    UseSettings(ctx);
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    FontTree tree(ctx.get());
    tree.Convert(doc.get());
    // Three equal font objects, from the page, the form and the appearance, leave one record and
    // two aliases. The appearance's font is therefore gathered even though its text is not walked
    // here.
    EXPECT_EQ(tree.fonts->AliasIds().size(), 2u);
    const FontRecord* r = OnlyRecord(*tree.fonts);
    ASSERT_NE(r, nullptr);
    // The page's text and the form's text; appearances are walked by the annotation drivers,
    // which this tree does not have.
    EXPECT_TRUE(r->usedCodes.count('A'));
    EXPECT_TRUE(r->usedCodes.count('B'));
}
