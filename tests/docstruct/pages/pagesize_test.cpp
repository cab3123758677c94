// The PDF/A page-size converter: "UserUnit" in part 1, the size limits of parts 2 and 3.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "docstruct/PDFA_PageSizeConvertor.h"
#include "tests/docstruct/PageLevelFixture.h"
#include "tests/standalone/content/ContentTestSupport.h"

using dstest::Parse;

namespace
{

// Builds small PDFs, runs the page-size converter over single pages and checks the boxes, unit,
// content and report messages that come out. The page tests share one sequence: open the built
// document, choose the PDF/A part, attach the converter, convert a page by its index, then read
// the page dictionary and the report back through the fixture. A table covers the size limits for
// part 2, and separate tests cover rendering, shared objects, forms of content and part 1. The
// last test needs no document and calls the converter's static text helper directly.
class PageSize : public dstest::PageLevelTest
{
protected:
    // NonPageObjectIsRefused uses the returned reference. The other tests call this just to attach
    // the converter and then go through ConvertPage().
    PDFA_PageSizeConvertor& Converter() { return Attach<PDFA_PageSizeConvertor>(202); }
    // The decoded data of the first content stream of a page.
    std::string FirstContent(int page = 0)
    {
        QPDFObjectHandle c = PageObj(page).getKey("/Contents");
        // After a conversion that scales, the array starts with the scaling stream, so this
        // returns the "cm" line alone and not the page's own drawing operators.
        if (c.isArray()) c = c.getArrayItem(0);
        // A page without content gives "", the same as an empty stream, so tests that care about
        // the difference check the type of "/Contents" themselves.
        if (!c.isStream()) return "";
        auto data = c.getStreamData(qpdf_dl_all);
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
};

struct SizeCase {
    double width, height, unit;
    // False when a side ends up below 3 units. The page may still have been changed: the 30000 x 2
    // case is scaled and fails as well.
    bool result;
    double newUnit; // 0: no "UserUnit" entry
    // Sizes after scaling, compared with a tolerance because a value such as 2.0 / 3 has no exact
    // decimal form in the file.
    double newWidth, newHeight;
    std::string scaling; // the first content line, "" when the content is unchanged
    std::vector<std::string> fixes, errorsLess;
};

class PageSizeCases : public PageSize, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(PageSizeCases, Part2)
{
    const SizeCase& c = GetParam();
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, c.width, c.height}, "0 0 m 1 1 l S\n");
    // A unit of 1 is expressed by leaving the entry out, so those cases also cover a page that has
    // no "UserUnit".
    if (c.unit != 1) page.replaceKey("/UserUnit", QPDFObjectHandle::newReal(c.unit, 2));
    Open(b);
    PdfA(2);
    Converter();
    // Not an ASSERT on success: the checks below apply to the failing cases too, whose boxes and
    // content have expected values of their own.
    EXPECT_EQ(ConvertPage(), c.result);
    std::vector<double> media = Numbers(PageObj().getKey("/MediaBox"));
    ASSERT_EQ(media.size(), 4u);
    EXPECT_NEAR(media[2], c.newWidth, 1e-4);
    EXPECT_NEAR(media[3], c.newHeight, 1e-4);
    if (c.newUnit == 0)
        EXPECT_FALSE(PageObj().hasKey("/UserUnit"));
    else
        EXPECT_EQ(PageObj().getKey("/UserUnit").getNumericValue(), c.newUnit);
    if (c.scaling.empty())
        EXPECT_EQ(FirstContent(), "0 0 m 1 1 l S\n");
    else
        EXPECT_EQ(FirstContent(), c.scaling);
    // Comparing whole lists also proves silence: an empty list in the table means that the message
    // was not reported at all.
    EXPECT_EQ(Params(StringId("pdfa.msg.fix.set_page_size_to_pdfa")), c.fixes);
    EXPECT_EQ(Params(StringId("pdfa.msg.err.impl_limit_pagebox_less")), c.errorsLess);
    if (!c.fixes.empty()) {
        EXPECT_EQ(Text(StringId("pdfa.msg.fix.set_page_size_to_pdfa")),
                  "Set size of MediaBox to implemetnation limits of PDF/A");
    }
    if (!c.errorsLess.empty()) {
        EXPECT_EQ(Text(StringId("pdfa.msg.err.impl_limit_pagebox_less")),
                  "Implementation limits: size of MediaBox less than 3 units");
        EXPECT_EQ(Locations(StringId("pdfa.msg.err.impl_limit_pagebox_less")), std::vector<int>{0});
    }
}

// The new unit is the smallest whole number that brings the longer side within 14400: 20000 / 2 =
// 10000 fits, while 30000 / 2 = 15000 does not, so 30000 takes 3. The short side shrinks with it,
// 2 / 3 = 0.67, and is reported as too small. An existing unit is first multiplied into the page:
// 100 x 2 at unit 10 becomes 1000 x 20, which passes without any "UserUnit", though the same box
// at unit 1 fails.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PageSizeCases,
    ::testing::Values(
        SizeCase{20000,
                 20000,
                 1,
                 true,
                 2,
                 10000,
                 10000,
                 "0.500000 0 0 0.500000 0 0 cm\n",
                 {"MediaBox"},
                 {}},
        SizeCase{14400, 14400, 1, true, 0, 14400, 14400, "", {}, {}},
        SizeCase{3, 3, 1, true, 0, 3, 3, "", {}, {}},
        SizeCase{100, 2, 1, false, 0, 100, 2, "", {}, {"MediaBox"}},
        SizeCase{100, 2, 10, true, 0, 1000, 20, "10.000000 0 0 10.000000 0 0 cm\n", {}, {}},
        SizeCase{30000,
                 2,
                 1,
                 false,
                 3,
                 10000,
                 2.0 / 3,
                 "0.333333 0 0 0.333333 0 0 cm\n",
                 {"MediaBox"},
                 {"MediaBox"}},
        // Empty boxes: no unit 0 and no division by it.
        SizeCase{0, 0, 1, false, 0, 0, 0, "", {}, {"MediaBox"}},
        SizeCase{0, 0, 10, false, 0, 0, 0, "10.000000 0 0 10.000000 0 0 cm\n", {}, {"MediaBox"}}));

// The scaled page has the physical size and the look of the original.  pdftoppm does not apply
// "UserUnit", so the scaled page is rendered at UserUnit times the resolution.
TEST_F(PageSize, ScaledPageRendersLikeTheOriginal)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage(
        {0, 0, 20000, 20000}, "0 g 2000 2000 8000 4000 re f 800 w 10000 12000 m 18000 18000 l S\n");
    page.replaceKey("/CropBox", Parse("[0 0 20000 20000]"));
    // The trim box is 18000 units wide, still above the limit, so it has to appear in the report
    // next to the two larger boxes.
    page.replaceKey("/TrimBox", Parse("[1000 1000 19000 19000]"));
    b.AddAnnotation(page, "/Link", {10000, 10000, 12000, 11000})
        .replaceKey("/QuadPoints", Parse("[10000 11000 12000 11000 10000 10000 12000 10000]"));
    // The file stays on disk because it serves twice, as input of the conversion and as the
    // reference for rendering.
    const std::filesystem::path original = b.WriteTo(dir / "original.pdf");
    Open(original);
    PdfA(3);
    Converter();
    ASSERT_TRUE(ConvertPage());
    for (const char* key : {"/MediaBox", "/CropBox"})
        EXPECT_EQ(Numbers(PageObj().getKey(key)), (std::vector<double>{0, 0, 10000, 10000})) << key;
    EXPECT_EQ(Numbers(PageObj().getKey("/TrimBox")), (std::vector<double>{500, 500, 9500, 9500}));
    // The annotation stays over the same part of the content.
    EXPECT_EQ(Numbers(Annot(0).getKey("/Rect")), (std::vector<double>{5000, 5000, 6000, 5500}));
    EXPECT_EQ(Numbers(Annot(0).getKey("/QuadPoints")),
              (std::vector<double>{5000, 5500, 6000, 5500, 5000, 5000, 6000, 5000}));
    // Each box that was too large is named.
    EXPECT_EQ(Params(StringId("pdfa.msg.fix.set_page_size_to_pdfa")),
              (std::vector<std::string>{"MediaBox", "CropBox", "TrimBox"}));
    const std::filesystem::path converted = Save("scaled.pdf");
    std::vector<qzktest::Raster> before = qzktest::Render(original, 1);
    // Twice the resolution makes up for the halved page: 20000 x 1 and 10000 x 2 give the same
    // raster size, which the width check relies on.
    std::vector<qzktest::Raster> after = qzktest::Render(converted, 2);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(before[0].width, after[0].width);
    // A small share of differing pixels is accepted, since the two rasters are drawn through
    // different matrices and edges may round differently.
    EXPECT_LT(qzktest::DiffShare(before[0], after[0]), 0.01);
}

// A media box inherited from the page tree, and a content array shared with another page, stay
// what the other page uses.
TEST_F(PageSize, OnlyTheConvertedPageIsScaled)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle p0 = b.AddPage({}, "0 0 m 1 1 l S\n");
    QPDFObjectHandle p1 = b.AddPage({}, "");
    b.PagesRoot().replaceKey("/MediaBox", Parse("[0 0 20000 20000]"));
    // The array must be indirect. A direct one would be written into each page separately, and the
    // test would no longer show whether a shared object is altered.
    QPDFObjectHandle shared = b.Pdf().makeIndirectObject(QPDFObjectHandle::newArray());
    shared.appendItem(p0.getKey("/Contents"));
    p0.replaceKey("/Contents", shared);
    p1.replaceKey("/Contents", shared);
    Open(b);
    PdfA(2);
    Converter();
    ASSERT_TRUE(ConvertPage(0));
    EXPECT_EQ(Numbers(PageObj(0).getKey("/MediaBox")), (std::vector<double>{0, 0, 10000, 10000}));
    // (The stand-in may have copied inherited boxes onto the pages meanwhile: page 1 is asked
    // for its effective box.)
    double media[4] = {0, 0, 0, 0};
    ASSERT_EQ(Page(1)->GetBox(QZK_BOX_MEDIA, media), S_OK);
    EXPECT_EQ(media[2], 20000);
    EXPECT_EQ(media[3], 20000);
    // The scaling stream goes into an array of page 0's own. Had it been inserted into the shared
    // one, page 1 would count two items as well and be drawn at half size without a matching unit.
    EXPECT_EQ(PageObj(0).getKey("/Contents").getArrayNItems(), 2);
    EXPECT_EQ(PageObj(1).getKey("/Contents").getArrayNItems(), 1);
    EXPECT_FALSE(PageObj(1).hasKey("/UserUnit"));
}

TEST_F(PageSize, ContentsOfEachForm)
{
    qztest::PdfBuilder b;
    b.AddPage({0, 0, 20000, 20000}).removeKey("/Contents");
    b.AddPage({0, 0, 20000, 20000}); // one stream
    Open(b);
    PdfA(2);
    Converter();
    ASSERT_TRUE(ConvertPage(0));
    ASSERT_TRUE(ConvertPage(1));
    // With no content to precede, the scaling line becomes the sole stream. A single existing
    // stream is instead turned into an array of two, scaling first, so that the matrix applies to
    // all that follows.
    EXPECT_TRUE(PageObj(0).getKey("/Contents").isStream());
    EXPECT_EQ(FirstContent(0), "0.500000 0 0 0.500000 0 0 cm\n");
    ASSERT_TRUE(PageObj(1).getKey("/Contents").isArray());
    EXPECT_EQ(PageObj(1).getKey("/Contents").getArrayNItems(), 2);
    EXPECT_EQ(FirstContent(1), "0.500000 0 0 0.500000 0 0 cm\n");
    EXPECT_EQ(Locations(StringId("pdfa.msg.fix.set_page_size_to_pdfa")), (std::vector<int>{0, 1}));
}

TEST_F(PageSize, Part1RemovesTheUnit)
{
    qztest::PdfBuilder b;
    // The box breaks both limits of the later parts, 20000 above and 2 below, yet under part 1 it
    // must stay as it is: the unit is dropped without scaling anything.
    b.AddPage({0, 0, 20000, 2}).replaceKey("/UserUnit", QPDFObjectHandle::newInteger(2));
    b.AddPage();
    Open(b);
    PdfA(1);
    Converter();
    ASSERT_TRUE(ConvertPage(0));
    ASSERT_TRUE(ConvertPage(1));
    EXPECT_FALSE(PageObj(0).hasKey("/UserUnit"));
    EXPECT_EQ(Numbers(PageObj(0).getKey("/MediaBox")), (std::vector<double>{0, 0, 20000, 2}));
    EXPECT_EQ(Locations(StringId("pdfa.msg.fix.remove_scale_factor")), std::vector<int>{0});
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.remove_scale_factor")), "Scale factor was removed");
    // Page 1 has no unit, so it adds no message; the single finding belongs to page 0.
    EXPECT_EQ(Findings(), 1);
}

TEST_F(PageSize, NonPageObjectIsRefused)
{
    qztest::PdfBuilder b;
    b.AddPage();
    Open(b);
    // The document wrapper is passed where a page is expected, and the call has to answer false.
    EXPECT_FALSE(Converter().Convert(doc.get()));
}

// The scaling line is PDF syntax whatever the process locale says about decimal points.
TEST(PageSizeScalingLine, FixedSixDecimalsInAnyLocale)
{
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The locale object takes ownership of the facet, so the bare new needs no delete. The
    // combined locale has no name, and setting it globally leaves the C library's locale alone,
    // which is why that one is switched separately below.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new Comma));
    const char* c = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the next setlocale() call may overwrite the string that the pointer
    // refers to.
    const std::string savedC = c ? c : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // when the system has it
    // EXPECT and not ASSERT, so that a failure still reaches the lines that restore both locales
    // for the tests that follow in the same process.
    EXPECT_EQ(PDFA_PageSizeConvertor::ScalingLine(0.5), "0.500000 0 0 0.500000 0 0 cm\n");
    EXPECT_EQ(PDFA_PageSizeConvertor::ScalingLine(10), "10.000000 0 0 10.000000 0 0 cm\n");
    EXPECT_EQ(PDFA_PageSizeConvertor::ScalingLine(2.0 / 3), "0.666667 0 0 0.666667 0 0 cm\n");
    std::setlocale(LC_NUMERIC, savedC.c_str());
    std::locale::global(previous);
}

} // namespace
