// The element colour converters over small built files, run through the real stand-in host in
// a PDF/X-style tree (the output intent first, then the converter under test over every
// element), the result saved and read back: colours of paths and text converted to the output
// intent and reported, render modes that paint nothing left alone, overprint mode reset where a
// 4-component ICCBased colour meets it, transfer functions removed, the blending spaces of
// groups and soft masks converted, and the colorants of DeviceN spaces completed.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>
#include <regex>
#include <set>

#include "color/CColorManager.h"
#include "color/CPDFA_OuputIntent.h"
#include "color/ProfilesInfo.h"
#include "core/CDocIterator.h"
#include "core/CosObj.h"
#include "graphics/CRemoveTransferFunction.h"
#include "graphics/CUpdateOPM.h"
#include "graphics/PDFA_BlendingColorSpaceConverter.h"
#include "graphics/PDFA_ColorConvertor.h"
#include "standalone/doc/ColorManagement.h"
#include "tests/support/PdfBuilder.h"
#include "tests/trees/TreesFixture.h"
#include "trees/ConversionTrees.h"

namespace
{

namespace fs = std::filesystem;
using treetest::Context;

constexpr const char16_t* kFogra39 = u"FOGRA39";

// What one element of a read-back page paints with.
struct Painted {
    LONG type = -1;
    double y = 0; // where the fixtures tell their elements apart (WhereAt)
    LONG fillType = -1, strokeType = -1;
    std::vector<float> fill;
    LONG overprintMode = -1;
};

LONG SpaceType(IQZK_Color* color)
{
    ComPtr<IQZK_ColorSpace> space;
    EXPECT_EQ(color->GetColorSpace(space.put()), S_OK);
    LONG t = -1;
    if (space) space->GetType(&t);
    return t;
}

// Text by its text matrix, everything else by the bottom of the area it paints.
double WhereAt(IQZK_Element* e, LONG type)
{
    if (type == QZK_ELEMENT_TEXT) {
        double m[6] = {};
        e->GetMatrix(m);
        return m[5];
    }
    double r[4] = {};
    e->GetBBox(r);
    return r[1];
}

// The elements of a page's content, in order.
std::vector<ComPtr<IQZK_Element>> PageElements(IQZK_Document* doc, LONG pageIndex)
{
    ComPtr<IQZK_Pages> pages;
    EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    EXPECT_EQ(pages->GetItem(pageIndex, page.put()), S_OK);
    ComPtr<IQZK_Content> content;
    EXPECT_EQ(page->GetContent(2, content.put()), S_OK);
    ComPtr<IQZK_ElementList> items;
    EXPECT_EQ(content->GetItems(items.put()), S_OK);
    LONG n = 0;
    items->GetCount(&n);
    std::vector<ComPtr<IQZK_Element>> out;
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IQZK_Element> e;
        EXPECT_EQ(items->GetItem(i, e.put()), S_OK);
        out.push_back(e);
    }
    return out;
}

std::vector<Painted> ElementsOf(IQZK_Document* doc, LONG pageIndex = 0)
{
    std::vector<Painted> out;
    for (const ComPtr<IQZK_Element>& e : PageElements(doc, pageIndex)) {
        Painted p;
        e->GetType(&p.type);
        p.y = WhereAt(e.get(), p.type);
        ComPtr<IQZK_ColorState> colors;
        EXPECT_EQ(e->GetColorState(colors.put()), S_OK);
        ComPtr<IQZK_Color> fill, stroke;
        colors->GetFillColor(fill.put());
        colors->GetStrokeColor(stroke.put());
        p.fillType = SpaceType(fill.get());
        p.strokeType = SpaceType(stroke.get());
        LONG count = 0;
        fill->GetComponentCount(&count);
        p.fill.resize(32);
        fill->GetComponents(p.fill.data());
        p.fill.resize(std::size_t(count));
        ComPtr<IQZK_GraphicsState> state;
        EXPECT_EQ(e->GetGraphicsState(state.put()), S_OK);
        if (state) state->GetOverprintMode(&p.overprintMode);
        out.push_back(p);
    }
    return out;
}

const Painted* At(const std::vector<Painted>& elements, double y)
{
    for (const Painted& p : elements)
        if (std::abs(p.y - y) < 3.0) return &p;
    return nullptr;
}

std::string ProfileStream(QPDF& pdf, LONG family, int n)
{
    std::vector<BYTE> bytes = qzk::DefaultProfileBytes(family);
    QPDFObjectHandle s = pdf.newStream(std::string(bytes.begin(), bytes.end()));
    s.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(n));
    return s.unparse();
}

class ElementColours : public ::testing::Test
{
protected:
    // A PDF/A run of part and conformance b whose output intent is FOGRA39 (a CMYK model).
    void Start(int part = 2, bool autoConformance = false)
    {
        context = std::make_unique<Context>(treetest::PdfaOptions(part, 1, autoConformance).get());
        context->get()->settings->profile = Bstr(std::u16string_view(kFogra39));
    }

    // Opens in, runs the output intent and then the given converters over every element,
    // saves the result to out and opens it.  The run's result goes to result.
    ComPtr<IQZK_Document> Run(const fs::path& in, std::vector<std::unique_ptr<CBaseConverter>> list)
    {
        ComPtr<IQZK_Document> doc = context->Open(in);
        if (!doc) return nullptr;
        ComPtr<IQZK_ColorManagement> cm;
        EXPECT_EQ(context->get()->qzk->GetColorManagement(cm.put()), S_OK);
        context->get()->profiles.reset(new ProfilesInfo(cm.get()));
        context->get()->translator.InitColorManagement(context->get(), doc.get());

        auto root = std::make_unique<CDocIterator>(context->get());
        root->AddConverter(std::make_unique<CPDFA_OuputIntent>(context->get(), 101));
        for (auto& c : list)
            root->AddConverter(std::move(c));
        root->Init();
        result = root->Convert(doc.get());
        EXPECT_EQ(context->get()->outputIntent.family, kFamilyCMYK);
        const fs::path out = in.parent_path() / ("out-" + in.filename().string());
        EXPECT_EQ(doc->SaveToFile(Bstr(std::string_view(out.string())).get(), nullptr,
                                  kSaveFlagFullRewrite),
                  S_OK);
        EXPECT_EQ(doc->Close(0), S_OK);
        saved = out;
        return context->Open(out);
    }
    template <class T> static std::vector<std::unique_ptr<CBaseConverter>> One(CConfig* c, int id)
    {
        std::vector<std::unique_ptr<CBaseConverter>> list;
        list.push_back(std::make_unique<T>(c, id));
        return list;
    }

    // The entries recorded under a message, with their texts.
    std::vector<ReportEntry> Entries(ATOM32 id)
    {
        const auto& all = context->Report().GetEntries();
        auto it = all.find(id);
        return it == all.end() ? std::vector<ReportEntry>() : it->second;
    }
    std::size_t Count(ATOM32 id)
    {
        std::size_t n = 0;
        for (const ReportEntry& e : Entries(id))
            n += e.locations.size();
        return n;
    }

    qztest::TestDir dir;
    std::unique_ptr<Context> context;
    bool result = false;
    fs::path saved;
};

// The colour operators inside each text object of the saved file's first page, as "fill" or
// "stroke" with the family they set ("RGB", "CMYK", "Gray", or the space's name for cs/CS).
std::vector<std::set<std::string>> TextObjectColours(const fs::path& file)
{
    QPDF q;
    q.processFile(file.string().c_str());
    struct Collect : QPDFObjectHandle::ParserCallbacks {
        std::vector<std::set<std::string>> blocks;
        std::vector<QPDFObjectHandle> operands;
        bool inText = false;
        void handleObject(QPDFObjectHandle o) override
        {
            if (!o.isOperator()) {
                operands.push_back(o);
                return;
            }
            const std::string op = o.getOperatorValue();
            if (op == "BT") inText = true, blocks.emplace_back();
            if (op == "ET") inText = false;
            if (inText) {
                static const std::map<std::string, std::string> kinds = {
                    {"rg", "fill RGB"},   {"RG", "stroke RGB"}, {"k", "fill CMYK"},
                    {"K", "stroke CMYK"}, {"g", "fill Gray"},   {"G", "stroke Gray"}};
                auto it = kinds.find(op);
                if (it != kinds.end()) blocks.back().insert(it->second);
                if ((op == "cs" || op == "CS") && !operands.empty() && operands.back().isName()) {
                    std::string name = operands.back().getName();
                    if (name.rfind("/Device", 0) == 0) name = name.substr(7);
                    blocks.back().insert((op == "cs" ? "fill " : "stroke ") + name);
                }
            }
            operands.clear();
        }
        void handleEOF() override {}
    } collect;
    QPDFPageDocumentHelper(q).getAllPages().at(0).parseContents(&collect);
    return collect.blocks;
}

constexpr const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

TEST_F(ElementColours, RgbPathAndTextBecomeCmykUnderFogra39AndInvisibleTextStays)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page =
        b.AddPage({0, 0, 200, 200}, "0.2 0.4 0.6 rg 1 0 0 RG 10 10 50 50 re B\n"
                                    "BT /F1 12 Tf 3 Tr 0 1 0 rg 0 0 1 RG 10 80 Td (a) Tj ET\n"
                                    "BT /T3 12 Tf 3 Tr 0 1 0 rg 0 0 1 RG 10 100 Td (a) Tj ET\n"
                                    "BT /F1 12 Tf 0 Tr 0 1 0 rg 0 0 1 RG 10 110 Td (a) Tj ET\n"
                                    "BT /F1 12 Tf 1 Tr 0 1 0 rg 0 0 1 RG 10 120 Td (a) Tj ET\n"
                                    "BT /F1 12 Tf 7 Tr 0 1 0 rg 0 0 1 RG 10 130 Td (a) Tj ET\n"
                                    "0 0 0 1 k 150 150 10 10 re f\n");
    QPDFObjectHandle glyph = b.Pdf().newStream("10 0 d0 0 0 10 10 re f\n");
    QPDFObjectHandle t3 = QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
        "/Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
        "/Widths [10] /Resources << >> >>");
    t3.replaceKey("/CharProcs", QPDFObjectHandle::newDictionary({{"/a", glyph}}));
    page.replaceKey(
        "/Resources",
        QPDFObjectHandle::newDictionary(
            {{"/Font",
              QPDFObjectHandle::newDictionary(
                  {{"/F1", b.Pdf().makeIndirectObject(QPDFObjectHandle::parse(kHelvetica))},
                   {"/T3", b.Pdf().makeIndirectObject(t3)}})}}));
    Start();
    ComPtr<IQZK_Document> out =
        Run(b.WriteTo(dir / "colours.pdf"), One<PDFA_ColorConvertor>(context->get(), 303));
    ASSERT_TRUE(out);
    EXPECT_TRUE(result);
    const std::vector<Painted> elements = ElementsOf(out.get());

    const Painted* path = At(elements, 10);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->fillType, QZK_CS_DEVICE_CMYK);
    EXPECT_EQ(path->strokeType, QZK_CS_DEVICE_CMYK);
    ASSERT_EQ(path->fill.size(), 4u);
    // The FOGRA39 conversion of a mid blue: mostly cyan, little yellow.
    EXPECT_GT(path->fill[0], path->fill[2]);

    // Each text converts the colours it paints with; the operators of the colours it does not
    // paint with (nothing else paints with them either) are left out of the content.
    struct TextCase {
        const char* what;
        std::set<std::string> colours; // "fill CMYK", "stroke RGB", ...
    };
    const TextCase texts[] = {
        {"render mode 3 paints nothing", {}},
        {"a Type 3 font paints with both", {"fill CMYK", "stroke CMYK"}},
        {"fill only", {"fill CMYK"}},
        {"stroke only", {"stroke CMYK"}},
        {"clip only", {}},
    };
    const std::vector<std::set<std::string>> blocks = TextObjectColours(saved);
    ASSERT_EQ(blocks.size(), std::size(texts));
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(blocks[i], texts[i].colours) << texts[i].what;

    const std::vector<ReportEntry> fixes = Entries(StringId("pdfa.msg.fix.convert_ge_to"));
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].text, u"Graphic element colorspace was converted to DeviceCMYK");
    EXPECT_EQ(fixes[0].objectKind, kObjectElement);
    // Path fill and stroke, Type 3 fill and stroke, one fill, one stroke.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.convert_ge_to")), 6u);
    EXPECT_EQ(Count(StringId("pdfa.msg.err.incomp_ge_cs_with_outintent")), 0u);
}

// A page whose elements are drawn under ExtGStates /G1 (OPM 1) and /G2 (OPM 2), with an
// ICCBased CMYK space /C4, an ICCBased RGB space /C3, an Indexed space over /C4 /X4, an image
// /Im in /C4 and a shading pattern /P4 in /C4.
fs::path OverprintFixture(const qztest::TestDir& dir)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page =
        b.AddPage({0, 0, 200, 200}, "/G1 gs /C4 cs 0 0 0 1 scn 0 0 10 10 re f\n"
                                    "/G1 gs /C3 cs 1 0 0 scn 0 20 10 10 re f\n"
                                    "/G1 gs /X4 cs 1 scn 0 40 10 10 re f\n"
                                    "/G2 gs /C4 cs 0 0 0 1 scn 0 60 10 10 re f\n"
                                    "/G1 gs q 10 0 0 10 0 80 cm /Im Do Q\n"
                                    "/G1 gs /Pattern cs /P4 scn 0 100 10 10 re f\n"
                                    "/G1 gs /Pattern cs /P4 scn /Pattern CS /P0 SCN "
                                    "0 120 10 10 re B\n");
    QPDF& pdf = b.Pdf();
    QPDFObjectHandle c4 = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        &pdf, "[/ICCBased " + ProfileStream(pdf, QZK_FAMILY_CMYK, 4) + "]"));
    QPDFObjectHandle c3 = pdf.makeIndirectObject(
        QPDFObjectHandle::parse(&pdf, "[/ICCBased " + ProfileStream(pdf, QZK_FAMILY_RGB, 3) + "]"));
    QPDFObjectHandle x4 = QPDFObjectHandle::newArray(
        {QPDFObjectHandle::newName("/Indexed"), c4, QPDFObjectHandle::newInteger(1),
         QPDFObjectHandle::newString(std::string("\0\0\0\0\0\0\0\xff", 8))});
    QPDFObjectHandle image = pdf.newStream(std::string(4, '\x40'));
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(1));
    image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(1));
    image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    image.getDict().replaceKey("/ColorSpace", c4);
    QPDFObjectHandle shading = QPDFObjectHandle::parse(
        "<< /ShadingType 2 /Coords [0 0 10 0] /Function << /FunctionType 2 /Domain [0 1] "
        "/C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >> >>");
    shading.replaceKey("/ColorSpace", c4);
    QPDFObjectHandle pattern = QPDFObjectHandle::parse("<< /Type /Pattern /PatternType 2 >>");
    pattern.replaceKey("/Shading", pdf.makeIndirectObject(shading));
    // The same shading in DeviceCMYK, the output family: nothing to convert, no ICC colour.
    QPDFObjectHandle deviceShading = shading.shallowCopy();
    deviceShading.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceCMYK"));
    QPDFObjectHandle devicePattern = QPDFObjectHandle::parse("<< /Type /Pattern /PatternType 2 >>");
    devicePattern.replaceKey("/Shading", pdf.makeIndirectObject(deviceShading));
    page.replaceKey(
        "/Resources",
        QPDFObjectHandle::newDictionary(
            {{"/ExtGState",
              QPDFObjectHandle::parse("<< /G1 << /Type /ExtGState /OP true /op true /OPM 1 >> "
                                      "/G2 << /Type /ExtGState /OP true /op true /OPM 2 >> >>")},
             {"/ColorSpace",
              QPDFObjectHandle::newDictionary({{"/C4", c4}, {"/C3", c3}, {"/X4", x4}})},
             {"/XObject", QPDFObjectHandle::newDictionary({{"/Im", image}})},
             {"/Pattern",
              QPDFObjectHandle::newDictionary({{"/P4", pdf.makeIndirectObject(pattern)},
                                               {"/P0", pdf.makeIndirectObject(devicePattern)}})}}));
    return b.WriteTo(dir / "overprint.pdf");
}

TEST_F(ElementColours, UpdateOpmResetsModeOneForFourComponentIccColoursAndImagesOnly)
{
    Start();
    ComPtr<IQZK_Document> out = Run(OverprintFixture(dir), One<CUpdateOPM>(context->get(), 307));
    ASSERT_TRUE(out);
    EXPECT_TRUE(result);
    const std::vector<Painted> elements = ElementsOf(out.get());
    struct Case {
        double y;
        LONG mode;
    };
    const Case cases[] = {
        {0, 0},   // ICCBased CMYK fill
        {20, 1},  // ICCBased RGB fill: three components
        {40, 0},  // Indexed over ICCBased CMYK
        {60, 2},  // overprint mode 2 is left alone
        {80, 0},  // image in ICCBased CMYK
        {100, 1}, // a pattern colour is no ICCBased colour
        {120, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        const Painted* e = At(elements, c.y);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->overprintMode, c.mode);
    }
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.set_op_mode_to_0")), 3u);
}

TEST_F(ElementColours, ColourConverterResetsOverprintForAShadingPatternInIccCmyk)
{
    Start();
    ComPtr<IQZK_Document> out =
        Run(OverprintFixture(dir), One<PDFA_ColorConvertor>(context->get(), 303));
    ASSERT_TRUE(out);
    EXPECT_TRUE(result);
    const std::vector<Painted> elements = ElementsOf(out.get());
    const Painted* pattern = At(elements, 100);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->overprintMode, 0);
    // A stroke whose shading needs no reset does not undo the reset the fill's shading needs.
    const Painted* both = At(elements, 120);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->overprintMode, 0);
    // The other elements paint no shading pattern: their mode stays for the overprint converter.
    EXPECT_EQ(At(elements, 0)->overprintMode, 1);
    EXPECT_EQ(At(elements, 60)->overprintMode, 2);
    const std::vector<ReportEntry> fixes = Entries(StringId("pdfa.msg.fix.set_op_mode_to_0"));
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].text, u"Overprint mode was set to 0 for 4-component ICCBased colorspace");
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.set_op_mode_to_0")), 2u);
    // The ICCBased CMYK colours are the output intent's family: nothing to convert.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.convert_ge_to")), 0u);
}

TEST_F(ElementColours, TransferFunctionsAreRemovedAlsoWhenOnlyTheStateSaysOneIsInForce)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "/T1 gs 0 0 10 10 re f\n"
                                                        "/T2 gs 0 20 10 10 re f\n"
                                                        "/T0 gs 0 40 10 10 re f\n");
    page.replaceKey(
        "/Resources",
        QPDFObjectHandle::parse(
            "<< /ExtGState << "
            "/T1 << /Type /ExtGState /TR << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 "
            ">> >> "
            // A value no function can be made of: the state still has a transfer in force.
            "/T2 << /Type /ExtGState /TR 5 >> "
            "/T0 << /Type /ExtGState /TR /Identity >> >> >>"));
    Start();
    ComPtr<IQZK_Document> out =
        Run(b.WriteTo(dir / "transfer.pdf"), One<CRemoveTransferFunction>(context->get(), 306));
    ASSERT_TRUE(out);
    EXPECT_TRUE(result);
    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(out->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> p;
    ASSERT_EQ(pages->GetItem(0, p.put()), S_OK);
    ComPtr<IQZK_Content> content;
    ASSERT_EQ(p->GetContent(2, content.put()), S_OK);
    ComPtr<IQZK_ElementList> items;
    ASSERT_EQ(content->GetItems(items.put()), S_OK);
    LONG n = 0;
    items->GetCount(&n);
    ASSERT_EQ(n, 3);
    for (LONG i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        ComPtr<IQZK_Element> e;
        ASSERT_EQ(items->GetItem(i, e.put()), S_OK);
        ComPtr<IQZK_GraphicsState> state;
        ASSERT_EQ(e->GetGraphicsState(state.put()), S_OK);
        ComPtr<IQZK_TransferFunction> f;
        state->GetTransferFunction(f.put());
        EXPECT_FALSE(f);
        LONG flags = -1;
        ASSERT_EQ(state->GetFlags(&flags), S_OK);
        EXPECT_EQ(flags & QZK_GS_TRANSFER_SET, 0);
    }
    const std::vector<ReportEntry> fixes = Entries(StringId("pdfa.msg.fix.remove_TR"));
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].text, u"Transfer curve was removed");
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_TR")), 2u)
        << "the identity is no transfer to remove";
}

// Page group /DeviceRGB; a form /Fm with such a group; two elements under /S1 (a luminosity
// mask whose group is /DeviceRGB, /BC of three values) and one under /S2 (the same with a /BC
// of two values); an annotation whose appearance has a /DeviceRGB group.
fs::path BlendingFixture(const qztest::TestDir& dir)
{
    qztest::PdfBuilder b;
    QPDF& pdf = b.Pdf();
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "q 1 0 0 1 0 0 cm /Fm Do Q\n"
                                                        "/S1 gs 0 20 10 10 re f\n"
                                                        "/S1 gs 0 40 10 10 re f\n"
                                                        "/S2 gs 0 60 10 10 re f\n");
    const std::string group = "<< /S /Transparency /CS /DeviceRGB >>";
    page.replaceKey("/Group", QPDFObjectHandle::parse(group));
    auto form = [&](const std::string& content) {
        QPDFObjectHandle f = pdf.newStream(content);
        f.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        f.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        f.getDict().replaceKey("/BBox", qztest::PdfBuilder::Numbers({0, 0, 200, 200}));
        f.getDict().replaceKey("/Group", QPDFObjectHandle::parse(group));
        return f;
    };
    auto mask = [&](const std::string& bc) {
        QPDFObjectHandle m = QPDFObjectHandle::parse("<< /Type /Mask /S /Luminosity >>");
        // An indirect backdrop array: shared with the copy the conversion makes.
        m.replaceKey("/BC", pdf.makeIndirectObject(QPDFObjectHandle::parse(bc)));
        m.replaceKey("/G", form("1 1 1 rg 0 0 200 200 re f\n"));
        return pdf.makeIndirectObject(m);
    };
    QPDFObjectHandle gs = QPDFObjectHandle::newDictionary(
        {{"/S1", QPDFObjectHandle::newDictionary({{"/SMask", mask("[1 1 1]")}})},
         {"/S2", QPDFObjectHandle::newDictionary({{"/SMask", mask("[1 1]")}})}});
    page.replaceKey("/Resources",
                    QPDFObjectHandle::newDictionary(
                        {{"/ExtGState", gs},
                         {"/XObject", QPDFObjectHandle::newDictionary(
                                          {{"/Fm", form("0 0 1 rg 0 0 10 10 re f\n")}})}}));
    QPDFObjectHandle annot = b.AddAnnotation(page, "/Square", {100, 100, 150, 150});
    QPDFObjectHandle ap = form("0 0 1 RG 1 1 48 48 re S\n");
    ap.getDict().replaceKey("/BBox", qztest::PdfBuilder::Numbers({0, 0, 50, 50}));
    annot.replaceKey("/AP", QPDFObjectHandle::newDictionary({{"/N", ap}}));
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));
    return b.WriteTo(dir / "blending.pdf");
}

// The soft mask of the element at y (its dictionary).
CosObj SoftMaskAt(IQZK_Document* doc, double y)
{
    for (const ComPtr<IQZK_Element>& e : PageElements(doc, 0)) {
        LONG type = -1;
        e->GetType(&type);
        if (std::abs(WhereAt(e.get(), type) - y) >= 3.0) continue;
        ComPtr<IQZK_GraphicsState> state;
        EXPECT_EQ(e->GetGraphicsState(state.put()), S_OK);
        ComPtr<IQZK_SoftMask> mask;
        state->GetSoftMask(mask.put());
        if (!mask) return {};
        ComPtr<IQZS_Object> dict;
        EXPECT_EQ(mask->GetObject(dict.put()), S_OK);
        return CosObj(dict);
    }
    return {};
}

std::string CsOfGroup(QPDFObjectHandle owner)
{
    QPDFObjectHandle dict = owner.isStream() ? owner.getDict() : owner;
    return dict.getKey("/Group").getKey("/CS").unparse();
}

TEST_F(ElementColours, BlendingSpacesOfGroupsMasksPagesAndAppearancesAreConverted)
{
    const fs::path in = BlendingFixture(dir);
    Start(2);
    ComPtr<IQZK_Document> out = Run(in, One<PDFA_BlendingColorSpaceConverter>(context->get(), 310));
    ASSERT_TRUE(out);
    EXPECT_TRUE(result);

    // The same mask on two elements became one new mask; its backdrop was converted to four
    // CMYK values.  The mask whose backdrop does not fit its space lost it.
    CosObj first = SoftMaskAt(out.get(), 20), second = SoftMaskAt(out.get(), 40);
    CosObj third = SoftMaskAt(out.get(), 60);
    ASSERT_TRUE(first && second && third);
    int a = 0, b = 0;
    ASSERT_EQ(first->GetObjectNumber(&a), S_OK);
    ASSERT_EQ(second->GetObjectNumber(&b), S_OK);
    EXPECT_NE(a, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(first.Key(PdfNameAtom("BC")).Count(), 4);
    EXPECT_EQ(first.Key(PdfNameAtom("G")).Key(PdfNameAtom("Group")).Key(PdfNameAtom("CS")).Name(),
              PdfNameAtom("DeviceCMYK"));
    EXPECT_FALSE(third.Key(PdfNameAtom("BC")));
    EXPECT_EQ(third.Key(PdfNameAtom("G")).Key(PdfNameAtom("Group")).Key(PdfNameAtom("CS")).Name(),
              PdfNameAtom("DeviceCMYK"));
    ASSERT_EQ(out->Close(0), S_OK);

    QPDF pdf;
    pdf.processFile(saved.string().c_str());
    QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
    EXPECT_EQ(CsOfGroup(page), "/DeviceCMYK");
    for (const auto& [name, xobject] : page.getKey("/Resources").getKey("/XObject").ditems())
        EXPECT_EQ(CsOfGroup(xobject), "/DeviceCMYK") << name;
    QPDFObjectHandle ap = page.getKey("/Annots").getArrayItem(0).getKey("/AP").getKey("/N");
    EXPECT_EQ(CsOfGroup(ap), "/DeviceCMYK");
    // The original masks, which the page's graphics states still name, keep their backdrop.
    QPDFObjectHandle s1 = page.getKey("/Resources").getKey("/ExtGState").getKey("/S1");
    EXPECT_EQ(s1.getKey("/SMask").getKey("/BC").unparseResolved(), "[ 1 1 1 ]");
    // Form, two masks (once each), page and appearance.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.blendingCS")), 5u);
}

TEST_F(ElementColours, BlendingSpacesStayUnderPdfA1)
{
    Start(1);
    ComPtr<IQZK_Document> out =
        Run(BlendingFixture(dir), One<PDFA_BlendingColorSpaceConverter>(context->get(), 310));
    ASSERT_TRUE(out);
    EXPECT_TRUE(result);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.blendingCS")), 0u);
    ASSERT_EQ(out->Close(0), S_OK);
    QPDF pdf;
    pdf.processFile(saved.string().c_str());
    EXPECT_EQ(CsOfGroup(QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle()),
              "/DeviceRGB");
}

// A Separation /Spot2 met first, then DeviceN spaces: /N1 [Cyan Spot1], /N2 [Spot1 Magenta
// Spot2 All] whose attributes entry is a name, /N3 [Cyan Magenta], /N4 [Spot3] whose Colorants
// already names a Separation of its own for Spot3.
fs::path ColorantsFixture(const qztest::TestDir& dir)
{
    qztest::PdfBuilder b;
    QPDF& pdf = b.Pdf();
    QPDFObjectHandle page =
        b.AddPage({0, 0, 200, 200}, "/Sep2 cs 1 scn 0 0 10 10 re f\n"
                                    "/N1 cs 0.5 0.5 scn 0 20 10 10 re f\n"
                                    "/N2 cs 0.5 0.5 0.5 0.5 scn 0 40 10 10 re f\n"
                                    "/N3 cs 0.5 0.5 scn 0 60 10 10 re f\n"
                                    "/N4 cs 0.5 scn 0 80 10 10 re f\n");
    auto calculator = [&](int inputs, const std::string& program) {
        std::string domain, range = "0 1 0 1 0 1 0 1";
        for (int i = 0; i < inputs; ++i)
            domain += "0 1 ";
        QPDFObjectHandle f = pdf.newStream(program);
        f.getDict().replaceKey("/FunctionType", QPDFObjectHandle::newInteger(4));
        f.getDict().replaceKey("/Domain", QPDFObjectHandle::parse("[" + domain + "]"));
        f.getDict().replaceKey("/Range", QPDFObjectHandle::parse("[" + range + "]"));
        return f.unparse();
    };
    const std::string one =
        "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.5 1 0] /N 1 >>";
    auto space = [&](const std::string& text) {
        return pdf.makeIndirectObject(QPDFObjectHandle::parse(&pdf, text));
    };
    QPDFObjectHandle spaces = QPDFObjectHandle::newDictionary(
        {{"/Sep2", space("[/Separation /Spot2 /DeviceCMYK " + one + "]")},
         {"/N1",
          space("[/DeviceN [/Cyan /Spot1] /DeviceCMYK " + calculator(2, "{ 0.8 mul 0 0 }") + "]")},
         {"/N2", space("[/DeviceN [/Spot1 /Magenta /Spot2 /All] /DeviceCMYK " +
                       calculator(4, "{ pop pop pop 0 0 0 }") + " /Foo]")},
         {"/N3", space("[/DeviceN [/Cyan /Magenta] /DeviceCMYK " + calculator(2, "{ 0 0 }") + "]")},
         {"/N4", space("[/DeviceN [/Spot3] /DeviceCMYK " + one +
                       " << /Colorants << /Spot3 [/Separation /Spot3 /DeviceRGB << "
                       "/FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>] >> >>]")}});
    page.replaceKey("/Resources", QPDFObjectHandle::newDictionary({{"/ColorSpace", spaces}}));
    return b.WriteTo(dir / "colorants.pdf");
}

TEST_F(ElementColours, DeviceNSpacesNameEachSpotColorantByOneSeparation)
{
    Start();
    ComPtr<IQZK_Document> out =
        Run(ColorantsFixture(dir), One<PDFA_ColorConvertor>(context->get(), 303));
    ASSERT_TRUE(out);
    EXPECT_TRUE(result);
    ASSERT_EQ(out->Close(0), S_OK);

    QPDF pdf;
    pdf.processFile(saved.string().c_str());
    QPDFObjectHandle spaces = QPDFPageDocumentHelper(pdf)
                                  .getAllPages()
                                  .at(0)
                                  .getObjectHandle()
                                  .getKey("/Resources")
                                  .getKey("/ColorSpace");
    auto colorants = [&](const char* name) {
        QPDFObjectHandle array = spaces.getKey(name);
        EXPECT_EQ(array.getArrayNItems(), 5) << name;
        QPDFObjectHandle attributes = array.getArrayItem(4);
        EXPECT_TRUE(attributes.isDictionary()) << name;
        QPDFObjectHandle c = attributes.getKey("/Colorants");
        EXPECT_TRUE(c.isDictionary()) << name;
        return c;
    };

    // Process colorants never get an entry.
    EXPECT_EQ(colorants("/N3").getKeys().size(), 0u);
    QPDFObjectHandle n1 = colorants("/N1"), n2 = colorants("/N2"), n4 = colorants("/N4");
    EXPECT_EQ(n1.getKeys(), (std::set<std::string>{"/Spot1"}));
    EXPECT_EQ(n2.getKeys(), (std::set<std::string>{"/Spot1", "/Spot2"}));

    // Spot1, met in no Separation: one new Separation over the output space for both spaces,
    // its tint running from no ink to the colorant converted through the first DeviceN space.
    QPDFObjectHandle spot1 = n1.getKey("/Spot1");
    ASSERT_TRUE(spot1.isIndirect());
    EXPECT_EQ(spot1.getObjGen(), n2.getKey("/Spot1").getObjGen());
    EXPECT_EQ(spot1.getArrayItem(0).unparse(), "/Separation");
    EXPECT_EQ(spot1.getArrayItem(1).unparse(), "/Spot1");
    EXPECT_EQ(spot1.getArrayItem(2).unparse(), "/DeviceCMYK");
    QPDFObjectHandle tint = spot1.getArrayItem(3);
    EXPECT_EQ(tint.getKey("/FunctionType").getIntValue(), 2);
    EXPECT_EQ(tint.getKey("/C0").unparse(), QPDFObjectHandle::parse("[0 0 0 0]").unparse());
    ASSERT_EQ(tint.getKey("/C1").getArrayNItems(), 4);
    // (0, 1) through [Cyan Spot1] is magenta 0.8 only.
    EXPECT_NEAR(tint.getKey("/C1").getArrayItem(1).getNumericValue(), 0.8, 0.02);
    EXPECT_NEAR(tint.getKey("/C1").getArrayItem(0).getNumericValue(), 0.0, 0.02);
    EXPECT_EQ(tint.getKey("/Range").getArrayNItems(), 8);

    // Spot2 is named by the Separation the content used.
    EXPECT_EQ(n2.getKey("/Spot2").getObjGen(), spaces.getKey("/Sep2").getObjGen());
    // A Separation of the file's own for a colorant the content never used is replaced by one
    // over the output space.
    QPDFObjectHandle spot3 = n4.getKey("/Spot3");
    EXPECT_EQ(spot3.getArrayItem(2).unparse(), "/DeviceCMYK");
}

TEST_F(ElementColours, NewSeparationsOverRgbStartFromPaperWhite)
{
    // The output intent is sRGB here: a tint of 0 is no ink, which in RGB is white.
    context = std::make_unique<Context>(treetest::PdfaOptions(2, 1, false).get());
    context->get()->settings->profile = Bstr(std::u16string_view(u"sRGB"));
    const fs::path in = ColorantsFixture(dir);
    ComPtr<IQZK_Document> doc = context->Open(in);
    ASSERT_TRUE(doc);
    ComPtr<IQZK_ColorManagement> cm;
    ASSERT_EQ(context->get()->qzk->GetColorManagement(cm.put()), S_OK);
    context->get()->profiles.reset(new ProfilesInfo(cm.get()));
    context->get()->translator.InitColorManagement(context->get(), doc.get());
    auto root = std::make_unique<CDocIterator>(context->get());
    root->AddConverter(std::make_unique<CPDFA_OuputIntent>(context->get(), 101));
    root->AddConverter(std::make_unique<PDFA_ColorConvertor>(context->get(), 303));
    root->Init();
    EXPECT_TRUE(root->Convert(doc.get()));
    ASSERT_EQ(context->get()->outputIntent.family, kFamilyRGB);
    // Under RGB the DeviceN colours were converted to the output space; the colorants went into
    // the converted DeviceN spaces that stand for the collected ones.
    CColorManager* manager = context->get()->translator.colorManager.get();
    ASSERT_TRUE(manager);
    ASSERT_FALSE(manager->GetCollectedDeviceN().empty());
    IQZK_ColorSpace* first = manager->GetCollectedDeviceN()[0].get();
    LONG id = 0;
    ASSERT_EQ(first->GetProfileId(&id), S_OK);
    ComPtr<IQZK_ColorSpace> converted = manager->FindRememberedSpace(id);
    ASSERT_TRUE(converted);
    ComPtr<IQZS_Object> array;
    ASSERT_EQ(converted->GetObject(array.put()), S_OK);
    CosObj spot1 = CosObj(array).Item(4).Key(PdfNameAtom("Colorants")).Key("Spot1");
    ASSERT_TRUE(spot1.IsArray());
    EXPECT_EQ(spot1.Item(2).Name(), PdfNameAtom("DeviceRGB"));
    CosObj c0 = spot1.Item(3).Key("C0");
    ASSERT_EQ(c0.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        double v = 0;
        ASSERT_EQ(c0.Item(i)->GetReal(&v), S_OK);
        EXPECT_GT(v, 0.9) << "component " << i;
    }
}

} // namespace

namespace
{

TEST_F(ElementColours, RgbShadingPatternsPointAtOneConvertedPattern)
{
    qztest::PdfBuilder b;
    QPDF& pdf = b.Pdf();
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "/Pattern cs /P1 scn 0 0 50 50 re f\n"
                                                        "/Pattern CS /P1 SCN 0 100 50 50 re S\n");
    QPDFObjectHandle pattern = QPDFObjectHandle::parse(
        &pdf, "<< /Type /Pattern /PatternType 2 /Shading << /ShadingType 2 /ColorSpace "
              "/DeviceRGB /Coords [0 0 50 0] /Function << /FunctionType 2 /Domain [0 1] "
              "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>");
    page.replaceKey("/Resources",
                    QPDFObjectHandle::newDictionary(
                        {{"/Pattern", QPDFObjectHandle::newDictionary(
                                          {{"/P1", pdf.makeIndirectObject(pattern)}})}}));
    const fs::path in = b.WriteTo(dir / "pattern.pdf");
    Start();
    ComPtr<IQZK_Document> out = Run(in, One<PDFA_ColorConvertor>(context->get(), 303));
    ASSERT_TRUE(out);
    EXPECT_TRUE(result);
    ASSERT_EQ(out->Close(0), S_OK);

    QPDF converted;
    converted.processFile(saved.string().c_str());
    QPDFPageObjectHelper p = QPDFPageDocumentHelper(converted).getAllPages().at(0);
    std::string content;
    for (QPDFObjectHandle s : p.getPageContents()) {
        std::shared_ptr<Buffer> data = s.getStreamData(qpdf_dl_all);
        content.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    std::smatch fill, stroke;
    ASSERT_TRUE(std::regex_search(content, fill, std::regex("/(\\w+) scn"))) << content;
    ASSERT_TRUE(std::regex_search(content, stroke, std::regex("/(\\w+) SCN"))) << content;
    QPDFObjectHandle patterns = p.getObjectHandle().getKey("/Resources").getKey("/Pattern");
    QPDFObjectHandle a = patterns.getKey("/" + fill[1].str());
    QPDFObjectHandle c = patterns.getKey("/" + stroke[1].str());
    ASSERT_TRUE(a.isDictionary()) << content;
    // One converted pattern for both colours, over a shading in the output space.
    EXPECT_EQ(a.getObjGen(), c.getObjGen());
    EXPECT_NE(fill[1].str(), "P1") << content;
    EXPECT_EQ(a.getKey("/Shading").getKey("/ColorSpace").unparse(), "/DeviceCMYK");
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.convert_ge_to")), 2u);
    const std::vector<ReportEntry> fixes = Entries(StringId("pdfa.msg.fix.convert_ge_to"));
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].text, u"Graphic element colorspace was converted to DeviceCMYK");
}

} // namespace

namespace
{

// The PDF/X-3 tree names the converters through the factory: an RGB path becomes CMYK, overprint
// mode 1 of an ICCBased CMYK fill goes, and so does a transfer function (after the colour
// converter has taken it into the gray colour it was in force for).
TEST(ElementColoursInTrees, PdfX3TreeConvertsColoursThroughTheFactoryRows)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    QPDF& pdf = b.Pdf();
    QPDFObjectHandle page =
        b.AddPage({0, 0, 200, 200}, "q /G2 gs 0 g 10 150 10 10 re f Q\n"
                                    "0.2 0.4 0.6 rg 10 10 50 50 re f\n"
                                    "/G1 gs /C4 cs 0 0 0 1 scn 100 100 10 10 re f\n");
    page.replaceKey(
        "/Resources",
        QPDFObjectHandle::newDictionary(
            {{"/ExtGState",
              QPDFObjectHandle::parse("<< /G1 << /Type /ExtGState /OP true /op true /OPM 1 >> "
                                      "/G2 << /Type /ExtGState /TR << /FunctionType 2 /Domain "
                                      "[0 1] /C0 [0] /C1 [1] /N 2 >> >> >>")},
             {"/ColorSpace",
              QPDFObjectHandle::newDictionary(
                  {{"/C4",
                    pdf.makeIndirectObject(QPDFObjectHandle::parse(
                        &pdf, "[/ICCBased " + ProfileStream(pdf, QZK_FAMILY_CMYK, 4) + "]"))}})}}));
    const fs::path in = b.WriteTo(dir / "pdfx.pdf");
    Context context(treetest::PdfxOptions(2).get());
    ComPtr<IQZK_Document> doc = context.Open(in);
    ASSERT_TRUE(doc);
    ComPtr<IQZK_ColorManagement> cm;
    ASSERT_EQ(context.get()->qzk->GetColorManagement(cm.put()), S_OK);
    context.get()->profiles.reset(new ProfilesInfo(cm.get()));
    context.get()->translator.InitColorManagement(context.get(), doc.get());
    BuildPdfxTree(context.get())->Convert(doc.get());
    ASSERT_EQ(context.get()->outputIntent.family, kFamilyCMYK);

    const std::vector<Painted> elements = ElementsOf(doc.get());
    const Painted* gray = At(elements, 150);
    const Painted* rgb = At(elements, 10);
    const Painted* icc = At(elements, 100);
    ASSERT_TRUE(gray && rgb && icc);
    EXPECT_EQ(gray->fillType, QZK_CS_DEVICE_CMYK);
    EXPECT_EQ(rgb->fillType, QZK_CS_DEVICE_CMYK);
    EXPECT_EQ(icc->fillType, QZK_CS_ICC_BASED);
    EXPECT_EQ(icc->overprintMode, 0);
    auto count = [&](ATOM32 id) {
        auto it = context.Report().GetEntries().find(id);
        std::size_t n = 0;
        if (it != context.Report().GetEntries().end())
            for (const ReportEntry& e : it->second)
                n += e.locations.size();
        return n;
    };
    EXPECT_EQ(count(StringId("pdfa.msg.fix.convert_ge_to")), 2u);
    EXPECT_EQ(count(StringId("pdfa.msg.fix.remove_TR")), 1u);
    EXPECT_EQ(count(StringId("pdfa.msg.fix.set_op_mode_to_0")), 1u);
}

} // namespace
