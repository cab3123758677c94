// Flattening layers for PDF/A-1 and PDF/X-1a/-3: hidden layers (groups, membership
// dictionaries, an image's "OC") leave the pages, visible ones lose only their own markers,
// each content keeps its own nesting, "OCProperties" goes only when the run flattened; the
// flattened page renders like the original in its default configuration, also through
// pdfa-convert --to pdfa-1b.
#include "docstruct/CFlattenLayers.h"
#include "tests/docstruct/layers/LayeredFile.h"

using dstest::Op;

namespace
{

// The form the page draws with "Do" (none when no form is drawn).
QPDFObjectHandle DrawnForm(QPDFObjectHandle page, const std::vector<Op>& ops)
{
    QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
    for (const Op& o : ops) {
        if (o.op != "Do" || o.operands.empty()) continue;
        QPDFObjectHandle x = xobjects.getKey(o.operands[0].getName());
        if (x.isStream() && x.getDict().getKey("/Subtype").getName() == "/Form") return x;
    }
    return QPDFObjectHandle::newNull();
}

class Flatten : public dstest::ElementLevelTest
{
protected:
    void SetUp() override
    {
        ElementLevelTest::SetUp();
        layers = layertest::BuildLayered(bp);
    }
    qztest::PdfBuilder bp;
    layertest::Layered layers;
};

TEST_F(Flatten, PdfA1KeepsWhatTheDefaultConfigurationShows)
{
    PdfA(1, 1);
    Open(bp);
    ASSERT_TRUE(RunOne<CFlattenLayers>(309));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.flatten_opt_contents")), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.flatten_opt_contents")), "Flattened optional contents");
    EXPECT_EQ(Findings(), 1);
    std::shared_ptr<QPDF> out = SaveAndRead("flat.pdf");
    EXPECT_FALSE(out->getRoot().hasKey("/OCProperties"));

    const std::vector<Op> ops = PageOps(*out, 0);
    // The blue square of L1 with the red one nested in it, and M2's gray square stay; L2's
    // green square, M1's black one, the hidden image and the layer left open go.
    EXPECT_EQ(layertest::Fills(ops), 3);
    EXPECT_EQ(dstest::CountOp(ops, "Do"), 1) << "only the visible form is drawn";
    // The structure reference inside the visible layer keeps its markers.
    EXPECT_EQ(dstest::MarkTags(ops), (std::vector<std::string>{"/P"}));
    EXPECT_EQ(dstest::CountOp(ops, "EMC"), 1);
    EXPECT_EQ(dstest::NestingFault(ops), "");
    for (const Op& o : ops)
        if (o.op == "BDC") {
            EXPECT_EQ(o.operands.at(1).getKey("/MCID").getIntValue(), 0);
        }

    QPDFObjectHandle form = DrawnForm(PageOf(*out, 0), ops);
    ASSERT_TRUE(form.isStream());
    const std::vector<Op> formOps = dstest::OpsOf(form);
    EXPECT_EQ(layertest::Fills(formOps), 1) << "the form's own hidden part goes";
    EXPECT_TRUE(dstest::MarkTags(formOps).empty());

    // A layer left open at the end of page 1 does not hide page 2.
    EXPECT_EQ(layertest::Fills(PageOps(*out, 1)), 1);

    EXPECT_EQ(dstest::RenderDifference(dir / "in.pdf", dir / "flat.pdf", dir.path(), 72), 0);
}

TEST_F(Flatten, PdfX3RemovesTheHiddenImageToo)
{
    PdfX(2);
    Open(bp);
    ASSERT_TRUE(RunOne<CFlattenLayers>(313));
    std::shared_ptr<QPDF> out = SaveAndRead("flat.pdf");
    EXPECT_FALSE(out->getRoot().hasKey("/OCProperties"));
    EXPECT_EQ(dstest::CountOp(PageOps(*out, 0), "Do"), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.flatten_opt_contents")), 1);
}

TEST_F(Flatten, RunsThatKeepLayersFlattenNothing)
{
    struct Case {
        const char* name;
        int part;
        bool autoConformance;
        int partAfter;
        int warnings;
    } cases[] = {
        {"PDF/A-1 automatic: part 2 instead", 1, true, 2, 1},
        {"PDF/A-2", 2, false, 2, 0},
        {"PDF/A-4", 4, false, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        PdfA(c.part, 1, c.autoConformance);
        Open(bp);
        ASSERT_TRUE(RunOne<CFlattenLayers>(309));
        EXPECT_EQ(context.settings->part, c.partAfter);
        EXPECT_EQ(Count(StringId("pdfa.msg.warn.doc_has_layers")), c.warnings);
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.flatten_opt_contents")), 0);
        std::shared_ptr<QPDF> out = SaveAndRead("kept.pdf");
        EXPECT_TRUE(out->getRoot().getKey("/OCProperties").isDictionary());
        const std::vector<Op> ops = PageOps(*out, 0);
        EXPECT_EQ(layertest::Fills(ops), 6);
        EXPECT_EQ(dstest::CountOp(ops, "Do"), 2);
    }
}

TEST_F(Flatten, ADocumentWithoutLayersIsLeftAlone)
{
    PdfA(1, 1);
    qztest::PdfBuilder plain;
    plain.AddPage({0, 0, 200, 200}, "/Artifact BMC 0 0 1 rg 10 10 50 50 re f EMC");
    Open(plain);
    ASSERT_TRUE(RunOne<CFlattenLayers>(309));
    std::shared_ptr<QPDF> out = SaveAndRead("plain.pdf");
    EXPECT_EQ(dstest::MarkTags(PageOps(*out, 0)), (std::vector<std::string>{"/Artifact"}));
    EXPECT_EQ(Findings(), 0);
}

TEST_F(Flatten, TheEditorsViewDecidesWhenTheRunHasIt)
{
    // The view shows L2 and hides L1: the flattened page shows what the view showed.
    PdfA(1, 1);
    Open(bp);
    ComPtr<IQZK_OCContext> view;
    ASSERT_EQ(context.qzk->CreateOCContext(view.put()), S_OK);
    ComPtr<IQZS_Object> ocProperties, groups, l1, l2;
    ComPtr<IQZS_Object> catalog;
    ASSERT_EQ(cos->GetRoot(catalog.put()), S_OK);
    ASSERT_EQ(catalog->Get(PdfNameAtom("OCProperties"), ocProperties.put()), S_OK);
    ASSERT_EQ(ocProperties->Get(PdfNameAtom("OCGs"), groups.put()), S_OK);
    ASSERT_EQ(groups->GetItem(0, l1.put()), S_OK);
    ASSERT_EQ(groups->GetItem(1, l2.put()), S_OK);
    ASSERT_EQ(view->SetVisible(doc.get(), l1.get(), 0), S_OK);
    ASSERT_EQ(view->SetVisible(doc.get(), l2.get(), 1), S_OK);
    context.ocContext = view;
    ASSERT_TRUE(RunOne<CFlattenLayers>(309));
    std::shared_ptr<QPDF> out = SaveAndRead("view.pdf");
    const std::vector<Op> ops = PageOps(*out, 0);
    // L2's green square, M1 (L2 and L3 on), M2, and the layer left open; the image of L2 too.
    EXPECT_EQ(layertest::Fills(ops), 4);
    EXPECT_EQ(dstest::CountOp(ops, "Do"), 1) << "the form of L1 goes, the image of L2 stays";
    EXPECT_TRUE(dstest::MarkTags(ops).empty()) << "the MCID was inside the hidden L1";
}

TEST_F(Flatten, ARunThatCannotFlattenFailsAndKeepsOCProperties)
{
    // No visibility to be had (no view, no core library to make a context): removing
    // "OCProperties" now would show the hidden layers, so the run fails instead.
    PdfA(1, 1);
    Open(bp);
    context.qzk = nullptr;
    EXPECT_THROW(RunOne<CFlattenLayers>(309), _com_error);
    EXPECT_TRUE(Root().getKey("/OCProperties").isDictionary());
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.flatten_opt_contents")), 0);
}

// pdfa-convert --to pdfa-1b on the layered file: the output renders like the input shown with
// its default configuration, and has no "OCProperties".
TEST(FlattenEndToEnd, LayeredFileToPdfA1b)
{
    dstest::App();
    qztest::TestDir dir, tmp;
    qztest::PdfBuilder b;
    layertest::BuildLayered(b);
    const std::filesystem::path in = b.WriteTo(dir / "layered.pdf");
    const std::filesystem::path out = dir / "flat.pdf";
    clitest::Result r =
        clitest::RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", in.string(), out.string()},
                            {"TMPDIR=" + tmp.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    QPDF q;
    q.processFile(out.string().c_str());
    EXPECT_FALSE(q.getRoot().hasKey("/OCProperties"));
    std::vector<Op> ops =
        dstest::OpsOf(QPDFObjectHandle(q.getAllPages().at(0)).getKey("/Contents"));
    for (const std::string& tag : dstest::MarkTags(ops))
        EXPECT_NE(tag, "/OC");
    EXPECT_EQ(dstest::RenderDifference(in, out, dir.path(), 72), 0);
    EXPECT_TRUE(tmp.Files().empty());
}

} // namespace
