// Marked content for level "a": text, filled paths and images of page content wrapped as
// "Span" and "Figure" (forms drawn by the page included, annotation appearances not), nesting
// kept sound, the page unchanged to the eye and to text extraction, "Marked" set; the
// automatic runs' check that lowers an unmarked document to level "b"; and pdfa-convert
// --to pdfa-1a on an untagged file.
#include <string>
#include <vector>

#include "docstruct/CreateMarkedContent.h"
#include "docstruct/PDFA_CheckMarkedContent.h"
#include "tests/docstruct/ElementLevelFixture.h"

using dstest::Op;
using dstest::Parse;

namespace
{

const std::string kInlineData("\x10\x80\xf0\x40", 4);

// A page with two text objects (three showing operators), a filled and a stroked path, an
// image XObject, an inline image and a form that fills a path; and an annotation whose
// appearance fills a path.
void BuildUntagged(qztest::PdfBuilder& b)
{
    const std::string content = "BT /F1 12 Tf 20 350 Td (Hello) Tj ( world) Tj ET\n"
                                "BT /F1 12 Tf 20 320 Td (Second) Tj ET\n"
                                "0 0 1 rg 10 10 50 50 re f\n"
                                "0 0 m 100 100 l S\n"
                                "q 40 0 0 30 100 100 cm /Im1 Do Q\n"
                                "q 20 0 0 20 200 200 cm BI /W 2 /H 2 /BPC 8 /CS /G ID " +
                                kInlineData + " EI Q\n/Fm1 Do\n";
    QPDFObjectHandle page = b.AddPage({0, 0, 400, 400}, content);
    QPDFObjectHandle image =
        dstest::StreamOf(b,
                         "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                         "/ColorSpace /DeviceGray >>",
                         std::string("\x00\xff\x80\x40", 4));
    QPDFObjectHandle form =
        dstest::StreamOf(b, "<< /Type /XObject /Subtype /Form /BBox [0 0 400 400] >>",
                         "0 1 0 rg 300 300 20 20 re f");
    QPDFObjectHandle resources = Parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 "
                                       "/BaseFont /Helvetica >> >> /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/Im1", image);
    resources.getKey("/XObject").replaceKey("/Fm1", form);
    page.replaceKey("/Resources", resources);
    QPDFObjectHandle annot = b.AddAnnotation(page, "/Square", {300, 20, 340, 60});
    QPDFObjectHandle ap = dstest::StreamOf(
        b, "<< /Type /XObject /Subtype /Form /BBox [0 0 40 40] >>", "1 0 0 rg 0 0 40 40 re f");
    annot.replaceKey("/AP", Parse("<< >>"));
    annot.getKey("/AP").replaceKey("/N", ap);
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));
}

std::vector<double> Numbers(QPDFObjectHandle array)
{
    std::vector<double> v;
    if (array.isArray())
        for (auto& item : array.aitems())
            v.push_back(item.getNumericValue());
    return v;
}

// The properties of the marked content begun by each BDC with this tag.
std::vector<QPDFObjectHandle> PropertiesOf(const std::vector<Op>& ops, const std::string& tag)
{
    std::vector<QPDFObjectHandle> out;
    for (const Op& o : ops)
        if (o.op == "BDC" && o.operands.size() == 2 && o.operands[0].isName() &&
            o.operands[0].getName() == tag)
            out.push_back(o.operands[1]);
    return out;
}

// The form the page draws with "Do" (the page draws a converted copy of its form).
QPDFObjectHandle DrawnForm(QPDFObjectHandle page, const std::vector<Op>& ops)
{
    QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
    for (const Op& o : ops) {
        if (o.op != "Do" || o.operands.empty()) continue;
        QPDFObjectHandle x = xobjects.getKey(o.operands[0].getName());
        if (x.isStream() && x.getDict().getKey("/Subtype").isName() &&
            x.getDict().getKey("/Subtype").getName() == "/Form")
            return x;
    }
    return QPDFObjectHandle::newNull();
}

class Marking : public dstest::ElementLevelTest
{
protected:
    void SetUp() override
    {
        ElementLevelTest::SetUp();
        PdfA(1, 0);
        BuildUntagged(bp);
    }
    qztest::PdfBuilder bp;
};

TEST_F(Marking, UnmarkedPageContentIsWrappedAndMarkedSet)
{
    Open(bp);
    const std::filesystem::path in = dir / "in.pdf";
    ASSERT_TRUE(RunOne<CreateMarkedContent>(309));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.added_mark_info")), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.added_mark_info")),
              "Added 'MarkInfo' to the document catalog");
    std::shared_ptr<QPDF> out = SaveAndRead("out.pdf");

    QPDFObjectHandle markInfo = out->getRoot().getKey("/MarkInfo");
    ASSERT_TRUE(markInfo.isDictionary());
    EXPECT_TRUE(markInfo.getKey("/Marked").isBool() && markInfo.getKey("/Marked").getBoolValue());

    const std::vector<Op> ops = PageOps(*out);
    // Three showing operators, each its own Span; the filled path, the image and the inline
    // image are Figures; the stroked path is left alone.
    EXPECT_EQ(dstest::MarkTags(ops), (std::vector<std::string>{"/Span", "/Span", "/Span", "/Figure",
                                                               "/Figure", "/Figure"}));
    EXPECT_EQ(dstest::NestingFault(ops), "");
    for (QPDFObjectHandle p : PropertiesOf(ops, "/Span"))
        EXPECT_FALSE(p.isDictionary() && p.hasKey("/ActualText"))
            << "an empty ActualText would hide the text from extraction";
    std::vector<QPDFObjectHandle> figures = PropertiesOf(ops, "/Figure");
    ASSERT_EQ(figures.size(), 3u);
    EXPECT_EQ(Numbers(figures[0].getKey("/BBox")), (std::vector<double>{10, 10, 60, 60}));
    EXPECT_FALSE(figures[0].hasKey("/Width"));
    EXPECT_EQ(Numbers(figures[1].getKey("/BBox")), (std::vector<double>{100, 100, 140, 130}));
    EXPECT_EQ(figures[1].getKey("/Width").getIntValue(), 2);
    EXPECT_EQ(figures[1].getKey("/Height").getIntValue(), 2);
    EXPECT_EQ(Numbers(figures[2].getKey("/BBox")), (std::vector<double>{200, 200, 220, 220}));
    EXPECT_EQ(figures[2].getKey("/Width").getIntValue(), 2);

    // The form the page draws is page content too; the annotation's appearance is not.
    QPDFObjectHandle form = DrawnForm(PageOf(*out), ops);
    ASSERT_TRUE(form.isStream());
    EXPECT_EQ(dstest::MarkTags(dstest::OpsOf(form)), (std::vector<std::string>{"/Figure"}));
    QPDFObjectHandle ap = PageOf(*out).getKey("/Annots").getArrayItem(0).getKey("/AP").getKey("/N");
    EXPECT_TRUE(dstest::MarkTags(dstest::OpsOf(ap)).empty());

    // Nothing changes to the eye, and the text is still there for extraction.
    EXPECT_EQ(dstest::RenderDifference(in, dir / "out.pdf", dir.path()), 0);
    if (clitest::HaveTool("pdftotext")) {
        clitest::Result text = clitest::RunProcess({"pdftotext", (dir / "out.pdf").string(), "-"});
        EXPECT_NE(text.output.find("Hello world"), std::string::npos) << text.output;
        EXPECT_NE(text.output.find("Second"), std::string::npos) << text.output;
    }
}

TEST_F(Marking, TextNextToFiguresNeverEnclosesThem)
{
    // Text and figures inside one text object's neighbourhood alternate; every Span closes
    // right after its text, so no Figure ends inside one and no marked content crosses ET.
    qztest::PdfBuilder b;
    QPDFObjectHandle page =
        b.AddPage({0, 0, 200, 200},
                  "BT /F1 10 Tf 10 150 Td (a) Tj (b) Tj ET 0 0 1 rg 10 10 20 20 re f "
                  "BT /F1 10 Tf 10 120 Td (c) Tj ET 10 40 20 20 re f BT 10 90 Td (d) Tj ET");
    page.replaceKey("/Resources", Parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 "
                                        "/BaseFont /Helvetica >> >> >>"));
    Open(b);
    ASSERT_TRUE(RunOne<CreateMarkedContent>(309));
    std::shared_ptr<QPDF> out = SaveAndRead("out.pdf");
    const std::vector<Op> ops = PageOps(*out);
    EXPECT_EQ(dstest::NestingFault(ops), "");
    EXPECT_EQ(dstest::MarkTags(ops),
              (std::vector<std::string>{"/Span", "/Span", "/Figure", "/Span", "/Figure", "/Span"}));
}

TEST_F(Marking, MarkInfoDecidesOnceForTheRun)
{
    struct Case {
        const char* markInfo; // "" for none
        bool wrapped;
        int fixes;
    } cases[] = {
        {"", true, 1},
        {"<< /Marked false >>", true, 1},
        {"<< /Suspects false >>", true, 1},
        {"5", true, 1}, // no dictionary: replaced, so the marked content is declared
        {"<< /Marked true >>", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markInfo);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        if (*c.markInfo)
            bp.Root().replaceKey("/MarkInfo", Parse(c.markInfo));
        else
            bp.Root().removeKey("/MarkInfo");
        Open(bp);
        ASSERT_TRUE(RunOne<CreateMarkedContent>(309));
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.added_mark_info")), c.fixes);
        std::shared_ptr<QPDF> out = SaveAndRead("out.pdf");
        EXPECT_EQ(dstest::MarkTags(PageOps(*out)).empty(), !c.wrapped);
        QPDFObjectHandle markInfo = out->getRoot().getKey("/MarkInfo");
        ASSERT_TRUE(markInfo.isDictionary());
        EXPECT_TRUE(markInfo.getKey("/Marked").getBoolValue());
    }
}

TEST_F(Marking, LevelBRunsWrapNothing)
{
    PdfA(2, 1);
    Open(bp);
    ASSERT_TRUE(RunOne<CreateMarkedContent>(309));
    std::shared_ptr<QPDF> out = SaveAndRead("out.pdf");
    EXPECT_TRUE(dstest::MarkTags(PageOps(*out)).empty());
}

TEST_F(Marking, OnlyElementsAreConverted)
{
    Open(bp);
    CreateMarkedContent conv(&context, 309);
    conv.Init();
    EXPECT_TRUE(conv.Convert(doc.get())) << "outside a page walk nothing is looked at";
}

class CheckMarked : public dstest::DocStructTest
{
};

TEST_F(CheckMarked, UnmarkedDocumentsAreLoweredToLevelB)
{
    struct Case {
        const char* markInfo; // "" for none
        int conformance;      // before
        int conformanceAfter;
        int warnings;
        bool markedAfter; // "Marked" afterwards (when "MarkInfo" is a dictionary)
    } cases[] = {
        {"<< /Marked true >>", 0, 0, 0, true},
        {"<< /Marked false >>", 0, 1, 1, false},
        {"<< >>", 0, 1, 1, false},
        {"", 0, 1, 1, false},
        {"(text)", 0, 1, 1, false},
        {"<< >>", 1, 1, 0, false}, // inactive at level "b"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.markInfo) + " conformance " + std::to_string(c.conformance));
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        PdfA(2, c.conformance, true);
        qztest::PdfBuilder b;
        b.AddPage();
        if (*c.markInfo) b.Root().replaceKey("/MarkInfo", Parse(c.markInfo));
        Open(b);
        PDFA_CheckMarkedContent conv(&context, 109);
        EXPECT_TRUE(Run(conv));
        EXPECT_EQ(context.settings->conformance, c.conformanceAfter);
        EXPECT_EQ(Count(StringId("pdfa.msg.warn.doc_not_marked")), c.warnings);
        if (c.warnings) {
            EXPECT_EQ(Text(StringId("pdfa.msg.warn.doc_not_marked")),
                      "Document is not marked. Conformance level has been reduced to B");
        }
        QPDFObjectHandle markInfo = Root().getKey("/MarkInfo");
        if (c.conformance == 0) {
            ASSERT_TRUE(markInfo.isDictionary());
            EXPECT_EQ(markInfo.getKey("/Marked").getBoolValue(), c.markedAfter);
        }
    }
}

TEST_F(CheckMarked, RefusesWhatIsNoDocument)
{
    PdfA(2, 0, true);
    PDFA_CheckMarkedContent conv(&context, 109);
    conv.Init();
    EXPECT_FALSE(conv.Convert(nullptr));
}

// pdfa-convert --to pdfa-1a on an untagged file: a structure tree, marked content, "Marked".
TEST(MarkedEndToEnd, UntaggedFileToPdfA1a)
{
    dstest::App();
    qztest::TestDir dir, tmp;
    qztest::PdfBuilder b;
    BuildUntagged(b);
    const std::filesystem::path in = b.WriteTo(dir / "untagged.pdf");
    const std::filesystem::path out = dir / "tagged.pdf";
    clitest::Result r =
        clitest::RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1a", in.string(), out.string()},
                            {"TMPDIR=" + tmp.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    QPDF q;
    q.processFile(out.string().c_str());
    QPDFObjectHandle markInfo = q.getRoot().getKey("/MarkInfo");
    ASSERT_TRUE(markInfo.isDictionary());
    EXPECT_TRUE(markInfo.getKey("/Marked").getBoolValue());
    EXPECT_TRUE(q.getRoot().getKey("/StructTreeRoot").isDictionary());
    const std::vector<Op> ops =
        dstest::OpsOf(QPDFObjectHandle(q.getAllPages().at(0)).getKey("/Contents"));
    std::vector<std::string> tags = dstest::MarkTags(ops);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "/Span"), 3);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "/Figure"), 3);
    EXPECT_EQ(dstest::NestingFault(ops), "");
    EXPECT_EQ(dstest::RenderDifference(in, out, dir.path()), 0);
    EXPECT_TRUE(tmp.Files().empty());
}

} // namespace
