// The PDF/X page-box converter and the PDF/X page-dictionary converter.
#include <gtest/gtest.h>

#include "docstruct/CPageDictCnv.h"
#include "docstruct/CPageNestedOrder.h"
#include "docstruct/ReadPageBoxWithDefault.h"
#include "tests/docstruct/PageLevelFixture.h"

using dstest::Parse;

namespace
{

// Runs the page-box converter on small documents and compares the boxes in the page dictionary
// afterwards. The order is fixed: open the document, choose the standard, call Converter() to
// attach the converter, then ConvertPage or FinishAll. Most tests ignore the reference Converter()
// returns and call it just for that attachment. Box reads the page's own entry, not an inherited
// one, and gives an empty vector for an absent box.
class PageBoxes : public dstest::PageLevelTest
{
protected:
    CPageNestedOrder& Converter() { return Attach<CPageNestedOrder>(203); }
    std::vector<double> Box(const char* key, int page = 0)
    {
        return Numbers(PageObj(page).getKey(key));
    }
};

struct BoxCase {
    // Becomes the last part of the test's name, so it must be unique and hold just letters, digits
    // and underscores.
    const char* name;
    std::string boxes; // page entries besides "MediaBox" [0 0 612 792]
    // Expected afterwards; an empty vector: the box is absent.
    std::vector<double> media, crop, bleed, trim, art;
    // Whether the repair is reported. The message is expected once per page however many boxes
    // change: "crop_larger" clips the crop box and also creates a trim box, yet counts 1.
    bool fixed;
};

class PageBoxCases : public PageBoxes, public ::testing::WithParamInterface<BoxCase>
{
};

TEST_P(PageBoxCases, BoxesNest)
{
    const BoxCase& c = GetParam();
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 612, 792});
    // The entries are parsed as one dictionary and merged into the page key by key, which keeps
    // the media box AddPage wrote.
    QPDFObjectHandle entries = Parse(c.boxes);
    for (const std::string& k : entries.getKeys())
        page.replaceKey(k, entries.getKey(k));
    Open(b);
    PdfX(2);
    Converter();
    ASSERT_TRUE(ConvertPage());
    EXPECT_EQ(Box("/MediaBox"), c.media);
    EXPECT_EQ(Box("/CropBox"), c.crop);
    EXPECT_EQ(Box("/BleedBox"), c.bleed);
    EXPECT_EQ(Box("/TrimBox"), c.trim);
    EXPECT_EQ(Box("/ArtBox"), c.art);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.fixed.pageboxes")), c.fixed ? 1 : 0);
    if (c.fixed) {
        EXPECT_EQ(Text(StringId("pdfa.msg.fix.fixed.pageboxes")), "Fixed page box layout");
    }
}

using V = std::vector<double>;
const V kMedia{0, 0, 612, 792};

// The values after the entries are media, crop, bleed, trim and art. A bleed box is clipped to the
// crop box if there is one: [10 10 600 780] in [20 20 592 772] becomes the latter. Trim and art
// are clipped to the bleed box in turn. With both trim and art present the art box goes; with art
// alone it stays and no trim box is made. With neither, the trim box is copied from the bleed box,
// else the crop box, else the media box.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageBoxCases,
    ::testing::Values(
        // Nothing to repair.
        BoxCase{"nested",
                "<< /TrimBox [10 10 600 780] >>",
                kMedia,
                {},
                {},
                V{10, 10, 600, 780},
                {},
                false},
        // A crop box larger than the media box is clipped to it: the media box keeps what the
        // page shows.  The trim box made then is the crop box.
        BoxCase{"crop_larger",
                "<< /CropBox [-10 -10 700 800] >>",
                kMedia,
                kMedia,
                {},
                kMedia,
                {},
                true},
        BoxCase{"crop_partly_outside",
                "<< /CropBox [100 100 700 800] /TrimBox [100 100 600 780] >>",
                kMedia,
                V{100, 100, 612, 792},
                {},
                V{100, 100, 600, 780},
                {},
                true},
        // A crop box wholly outside: the media box, not an inverted rectangle.
        BoxCase{"crop_disjoint",
                "<< /CropBox [1000 1000 1100 1100] /TrimBox [0 0 10 10] >>",
                kMedia,
                kMedia,
                {},
                V{0, 0, 10, 10},
                {},
                true},
        BoxCase{"trim_outside_media",
                "<< /TrimBox [500 700 700 900] >>",
                kMedia,
                {},
                {},
                V{500, 700, 612, 792},
                {},
                true},
        BoxCase{"trim_disjoint",
                "<< /TrimBox [1000 1000 1100 1100] >>",
                kMedia,
                {},
                {},
                kMedia,
                {},
                true},
        BoxCase{"trim_outside_bleed",
                "<< /BleedBox [10 10 500 500] /TrimBox [5 5 400 400] >>",
                kMedia,
                {},
                V{10, 10, 500, 500},
                V{10, 10, 400, 400},
                {},
                true},
        BoxCase{"art_outside_bleed",
                "<< /BleedBox [10 10 500 500] /ArtBox [5 5 400 400] >>",
                kMedia,
                {},
                V{10, 10, 500, 500},
                {},
                V{10, 10, 400, 400},
                true},
        BoxCase{"bleed_outside_media",
                "<< /BleedBox [-9 -9 621 801] /TrimBox [0 0 612 792] >>",
                kMedia,
                {},
                kMedia,
                kMedia,
                {},
                true},
        BoxCase{"bleed_outside_crop",
                "<< /CropBox [20 20 592 772] /BleedBox [10 10 600 780] /TrimBox [30 30 500 500] >>",
                kMedia,
                V{20, 20, 592, 772},
                V{20, 20, 592, 772},
                V{30, 30, 500, 500},
                {},
                true},
        BoxCase{"trim_and_art",
                "<< /TrimBox [10 10 600 780] /ArtBox [20 20 500 500] >>",
                kMedia,
                {},
                {},
                V{10, 10, 600, 780},
                {},
                true},
        BoxCase{"no_trim_from_bleed",
                "<< /BleedBox [5 5 607 787] >>",
                kMedia,
                {},
                V{5, 5, 607, 787},
                V{5, 5, 607, 787},
                {},
                true},
        BoxCase{"no_trim_from_crop",
                "<< /CropBox [5 5 607 787] >>",
                kMedia,
                V{5, 5, 607, 787},
                {},
                V{5, 5, 607, 787},
                {},
                true},
        BoxCase{"no_trim_from_media", "<< >>", kMedia, {}, {}, kMedia, {}, true},
        // Reversed corners are a box in the other order, not one outside.
        BoxCase{"reversed_trim",
                "<< /TrimBox [600 780 10 10] >>",
                kMedia,
                {},
                {},
                V{600, 780, 10, 10},
                {},
                false}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST_F(PageBoxes, PageWithoutMediaBoxIsAnError)
{
    qztest::PdfBuilder b;
    // An empty list gives a page without a media box, and the trim box is there to show that
    // nothing is repaired once this error is found.
    b.AddPage({}).replaceKey("/TrimBox", Parse("[0 0 1 1]"));
    Open(b);
    PdfX(2);
    Converter();
    EXPECT_FALSE(ConvertPage());
    EXPECT_EQ(Count(StringId("pdfa.msg.err.mbox.missing")), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.err.mbox.missing")), "'MediaBox' is missing");
    // The parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ(Box("/TrimBox"), (V{0, 0, 1, 1}));
    EXPECT_FALSE(PageObj().hasKey("/CropBox"));
}

TEST_F(PageBoxes, InheritedCropBoxLargerThanTheMediaBox)
{
    qztest::PdfBuilder b;
    b.AddPage({0, 0, 612, 792});
    b.AddPage({0, 0, 1000, 1000});
    // Set on the page tree root, so both pages inherit it: it is too large for the first page, 612
    // by 792, and fits the second, 1000 by 1000.
    b.PagesRoot().replaceKey("/CropBox", Parse("[0 0 900 900]"));
    Open(b);
    PdfX(2);
    Converter();
    ASSERT_TRUE(ConvertPage(0));
    ASSERT_TRUE(ConvertPage(1));
    // The clipped box has to stand in the first page's own dictionary. Writing it to the shared
    // root would also shrink the crop box of the second page.
    EXPECT_EQ(Box("/CropBox", 0), kMedia);
    EXPECT_EQ(Box("/MediaBox", 0), kMedia);
    double crop[4];
    // GetBox is used here because the second page has only the inherited crop box, which Box would
    // not see; its right edge stays 900.
    ASSERT_EQ(Page(1)->GetBox(QZK_BOX_CROP, crop), S_OK);
    EXPECT_EQ(crop[2], 900);
}

TEST_F(PageBoxes, ClipOfDisjointBoxesIsTheClippingBox)
{
    // A plain intersection would run from x 1000 to x 612, an inverted rectangle, so the second
    // argument is returned instead.
    const PDFRect a{1000, 1000, 1100, 1100}, b{0, 0, 612, 792};
    PDFRect r = CPageNestedOrder::Clip(a, b);
    EXPECT_EQ((V{r.x0, r.y0, r.x1, r.y1}), (V{0, 0, 612, 792}));
    // The overlap takes the larger lower corner and the smaller upper one: x from 500 to min(700,
    // 612), y from 700 to min(900, 792).
    r = CPageNestedOrder::Clip(PDFRect{500, 700, 700, 900}, b);
    EXPECT_EQ((V{r.x0, r.y0, r.x1, r.y1}), (V{500, 700, 612, 792}));
    // Touching edges meet: a box of width 0.
    r = CPageNestedOrder::Clip(PDFRect{612, 0, 700, 10}, b);
    EXPECT_EQ((V{r.x0, r.y0, r.x1, r.y1}), (V{612, 0, 612, 10}));
}

TEST_F(PageBoxes, ReadPageBoxWithDefault)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({}, "");
    // The media box is on the page tree root, so type 0 also tests inheritance.
    b.PagesRoot().replaceKey("/MediaBox", Parse("[0 0 100 200]"));
    // The corners are given in reverse and come back in order: x 10 and 5 become 5 to 10, y 20 and
    // 5 become 5 to 20.
    page.replaceKey("/CropBox", Parse("[10 20 5 5]"));
    // A string among the numbers makes this box unusable, so it is treated like a missing one and
    // the crop box is returned.
    page.replaceKey("/TrimBox", Parse("[1 2 3 (x)]"));
    Open(b);
    ComPtr<IQZS_Object> dict;
    ASSERT_EQ(Page(0)->GetDictionary(dict.put()), S_OK);
    // Indexed by type: the media box first, then the crop box four times, once for itself and
    // three times as the default of the other boxes.
    const V want[] = {
        {0, 0, 100, 200}, {5, 5, 10, 20}, {5, 5, 10, 20}, {5, 5, 10, 20}, {5, 5, 10, 20}};
    for (int type = 0; type < 5; ++type) {
        PDFRect r;
        ASSERT_TRUE(ReadPageBoxWithDefault(dict.get(), type, &r)) << type;
        EXPECT_EQ((V{r.x0, r.y0, r.x1, r.y1}), want[type]) << type;
    }
    PDFRect r;
    // 5 is just past the last type and has to be refused.
    EXPECT_FALSE(ReadPageBoxWithDefault(dict.get(), 5, &r));
}

TEST_F(PageBoxes, PdfX4PrintAndViewAreas)
{
    // The areas may name the bleed box only if each page has one; a single page without it sends
    // all of them to the media box.
    for (bool everyPageHasBleed : {true, false}) {
        SCOPED_TRACE(everyPageHasBleed);
        qztest::PdfBuilder b;
        b.AddPage().replaceKey("/BleedBox", Parse("[0 0 612 792]"));
        QPDFObjectHandle second = b.AddPage();
        if (everyPageHasBleed) second.replaceKey("/BleedBox", Parse("[0 0 612 792]"));
        // "ViewArea" is left out on purpose, to show that existing entries are changed but missing
        // ones are not added.
        b.Root().replaceKey(
            "/ViewerPreferences",
            Parse("<< /PrintArea /CropBox /ViewClip /ArtBox /PrintClip /BleedBox >>"));
        Open(b);
        // Drops the page level of the previous pass, so that the converter is attached anew for
        // the document just opened.
        level.reset();
        PdfX(3);
        Converter();
        // The choice depends on all pages, so this goes through FinishAll and not through one
        // ConvertPage call.
        ASSERT_TRUE(FinishAll());
        QPDFObjectHandle prefs = Root().getKey("/ViewerPreferences");
        const std::string target = everyPageHasBleed ? "/BleedBox" : "/MediaBox";
        EXPECT_EQ(prefs.getKey("/PrintArea").getName(), target);
        EXPECT_EQ(prefs.getKey("/ViewClip").getName(), target);
        // This one named the bleed box from the start, so it changes only in the second pass.
        EXPECT_EQ(prefs.getKey("/PrintClip").getName(), target);
        EXPECT_FALSE(prefs.hasKey("/ViewArea"));
    }
    // Other standards leave them.
    qztest::PdfBuilder b;
    b.AddPage();
    b.Root().replaceKey("/ViewerPreferences", Parse("<< /PrintArea /CropBox >>"));
    Open(b);
    level.reset();
    PdfX(2);
    Converter();
    ASSERT_TRUE(FinishAll());
    EXPECT_EQ(Root().getKey("/ViewerPreferences").getKey("/PrintArea").getName(), "/CropBox");
}

// The same scheme for the page-dictionary converter, which removes entries from the page or
// reports them as errors.
class PageDict : public dstest::PageLevelTest
{
protected:
    CPageDictCnv& Converter() { return Attach<CPageDictCnv>(205); }
};

TEST_F(PageDict, PdfXPageDictionaries)
{
    struct Case {
        int standard;
        std::string entries;
        bool result;
        // False means absent afterwards, which includes entries the case never had, such as
        // "PresSteps" in the second one.
        bool unitKept, presStepsKept;
        int separated, scale;
    };
    // A unit of 1 has no effect and is removed; 2 or 0.5 is an error and stays, except under
    // standard 3, which accepts it. That standard is also the one that loses "PresSteps".
    // "SeparationInfo" is an error only when it has content: an empty dictionary passes, one with
    // "Pages" or "DeviceColorant" does not.
    const Case cases[] = {
        {2, "<< /UserUnit 1 /PresSteps << >> >>", true, false, true, 0, 0},
        {2, "<< /UserUnit 2 >>", false, true, false, 0, 1},
        {1, "<< /UserUnit 0.5 /SeparationInfo << /Pages [] >> >>", false, true, false, 1, 1},
        {2, "<< /SeparationInfo << >> >>", true, false, false, 0, 0},
        {3, "<< /UserUnit 2 /PresSteps << >> /SeparationInfo << /DeviceColorant /Cyan >> >>", false,
         true, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        qztest::PdfBuilder b;
        QPDFObjectHandle page = b.AddPage();
        // Each case gets page actions, since their removal depends on neither the standard nor the
        // other entries.
        page.replaceKey("/AA", Parse("<< /O << /S /URI /URI (x) >> >>"));
        QPDFObjectHandle entries = Parse(c.entries);
        for (const std::string& k : entries.getKeys())
            page.replaceKey(k, entries.getKey(k));
        Open(b);
        level.reset();
        // A new report per case, as the counts below are totals; the context's plain pointer must
        // be set again with it.
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        PdfX(c.standard);
        Converter();
        EXPECT_EQ(ConvertPage(), c.result);
        EXPECT_FALSE(PageObj().hasKey("/AA"));
        EXPECT_EQ(PageObj().hasKey("/UserUnit"), c.unitKept);
        EXPECT_EQ(PageObj().hasKey("/PresSteps"), c.presStepsKept);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.pageseparated")), c.separated);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.used_scale_factor")), c.scale);
        // No finding beyond the expected errors: the removal of "AA", a unit of 1 or "PresSteps"
        // is not reported.
        EXPECT_EQ(Findings(), c.separated + c.scale);
    }
}

} // namespace
