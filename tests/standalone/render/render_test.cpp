// The stand-in's page renderer: formats, placement, visibility callbacks, optional content,
// cancellation and refused requests, against pixels the fixtures put at known places and
// against pdftoppm.
#include <set>

#include <lcms2.h>

#include "host/IQZK_Content.h"
#include "platform/coclass.h"
#include "standalone/app/Progress.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/ColorManagement.h"
#include "tests/standalone/doc/DocFixture.h"
#include "tests/support/PageRaster.h"

namespace qztest
{
namespace
{

using Path = std::vector<std::uint32_t>;

// Hides the listed paths and records every path it is asked about.
class HidePaths : public cCoClassUnknownT<HidePaths, IQZK_CIVisibilityCallback>
{
public:
    // The set holds whole paths, and only an exact match is hidden: {0, 0} stands for a form's use
    // itself, {0, 0, 0} for the first element inside it.
    explicit HidePaths(std::set<Path> hidden) : hidden_(std::move(hidden)) {}
    HRESULT IsVisible(const std::uint32_t* path, std::uint32_t count, void*,
                      VARIANT_BOOL* visible) override
    {
        // The path comes as a pointer and a count, so it is copied into a vector, which can be
        // looked up in the set and kept in asked after the call returns.
        Path p(path, path + count);
        asked.push_back(p);
        *visible = hidden_.count(p) ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    std::vector<Path> asked;

private:
    std::set<Path> hidden_;
};

// Gives one fixed answer for whatever annotation it is asked about, and counts the questions so
// that a test can tell an obeyed answer from a callback that was not consulted.
class AnnotsAnswer : public cCoClassUnknownT<AnnotsAnswer, IQZK_AnnotsVisibilityCallback>
{
public:
    explicit AnnotsAnswer(LONG answer) : answer_(answer) {}
    HRESULT GetVisibility(IQZK_Page*, IQZK_Annotation*, LONG, LONG* visibility) override
    {
        ++calls;
        *visibility = answer_;
        return S_OK;
    }
    int calls = 0;

private:
    LONG answer_;
};

// One drawn raster with its result code. Rows are packed without padding, n bytes to a pixel, and
// hr starts as a failure so that a Pixels nobody drew into does not pass for a good one.
struct Pixels {
    HRESULT hr = E_FAIL;
    int width = 0, height = 0, n = 1;
    std::vector<BYTE> data;
    // Rows count from the top, unlike PDF coordinates, and nothing checks the range: x must be
    // below width and y below height. With width 400 and n 3, pixel (20, 180) starts at byte (180
    // * 400 + 20) * 3 = 216060.
    const BYTE* At(int x, int y) const { return &data[(std::size_t(y) * width + x) * n]; }
};

// The whole page (media box from 0, 0 to pageW, pageH) at dpi.
Pixels Draw(IQZK_Page* page, LONG format, double pageW, double pageH, double dpi = 72,
            IQZK_OCContext* context = nullptr, IProgressMon* progress = nullptr, BYTE fill = 0)
{
    // Pixels per point: 1 at 72 dpi, 2 at 144 dpi.
    const double s = dpi / 72;
    Pixels p;
    // The conversion cuts fractions off, so page sizes and dpi should give whole pixels; 200 x 100
    // points at 144 dpi gives 400 x 200.
    p.width = int(pageW * s), p.height = int(pageH * s);
    p.n = format == 0 ? 1 : format == 1 ? 3 : 4;
    // The fill shows through wherever the renderer writes nothing. The cancellation test relies on
    // this by passing a value that is neither black nor white.
    p.data.assign(std::size_t(p.width) * p.height * p.n, fill);
    const LONG area[4] = {0, 0, p.width, p.height};
    // PDF's y axis points up and the raster's points down, so y is negated and moved by the page
    // height. At 144 dpi on a page 100 points high, y = 100 lands on row 0 and y = 25 on -2 * 25 +
    // 200 = 150.
    const double m[6] = {s, 0, 0, -s, 0, pageH * s};
    p.hr = page->DrawToBuffer(p.data.data(), p.width * p.n, format, area, m, nullptr, context,
                              progress);
    return p;
}

// A new context for each draw keeps callbacks and layer states of one case out of the next. The
// check is an EXPECT because GoogleTest's ASSERT macros work only in functions that return void.
ComPtr<IQZK_OCContext> NewContext()
{
    ComPtr<IQZK_OCContext> oc;
    EXPECT_EQ(qzk::CreateCoreLibrary()->CreateOCContext(oc.put()), S_OK);
    return oc;
}

// A 200 x 100 page: a black rectangle from (50, 25) to (150, 75), a red square in the lower left
// corner (0, 0)-(20, 20).
const char* kShapes = "0 g 50 25 100 50 re f 1 0 0 rg 0 0 20 20 re f\n";

TEST(RenderTest, FilledRectangleInEachFormat)
{
    TestDir dir;
    PdfBuilder b;
    b.AddPage({0, 0, 200, 100}, kShapes);
    Opened o = OpenPdf(b.WriteTo(dir / "shapes.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> page = PageAt(o.doc.get(), 0);
    struct Case {
        LONG format;
        std::vector<BYTE> black, white, red; // in the format's byte order
    };
    // Colour bytes are in the order blue, green, red, so pure red has its 255 in the third byte.
    // In format 5 a fourth byte holds the coverage, and bare paper is zero in all four bytes
    // instead of white.
    const Case cases[] = {
        {0, {0}, {255}, {76}}, // red as gray: 0.3 of full
        {1, {0, 0, 0}, {255, 255, 255}, {0, 0, 255}},
        {5, {0, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        Pixels p = Draw(page.get(), c.format, 200, 100, 144);
        ASSERT_EQ(p.hr, S_OK) << qzhost::LastErrorMessage();
        auto expect = [&](int x, int y, const std::vector<BYTE>& want, int tolerance) {
            for (int k = 0; k < p.n; ++k)
                EXPECT_NEAR(int(p.At(x, y)[k]), int(want[k]), tolerance)
                    << "pixel " << x << "," << y << " byte " << k;
        };
        // 144 dpi: (50, 25)-(150, 75) in points is x 100..300, y 50..150 from the top.
        expect(200, 100, c.black, 0);
        // The probes keep two or three pixels away from the edges at x 100 and 300 and y 50 and
        // 150, so smoothing at an edge cannot upset the exact comparison, while a shift of a few
        // pixels still fails.
        expect(102, 52, c.black, 0);
        expect(297, 147, c.black, 0);
        expect(97, 100, c.white, 0);
        expect(200, 47, c.white, 0);
        expect(303, 100, c.white, 0);
        // The 20 point square covers x 0..40 and y 160..200 here, so this is its middle. The
        // tolerance of 2 leaves room for rounding in the conversion of red to gray.
        expect(20, 180, c.red, 2);
    }
}

// Under a CMYK output intent a page painted in CMYK is drawn through the intent's profile, as
// the colours of a converted document were made through it; a page painted mostly in RGB, and
// any page of a document without such an intent, is drawn as before (CMYK by formula).
TEST(RenderTest, CmykPagesOfACmykIntentAreDrawnThroughItsProfile)
{
    // The same profile bytes serve twice: for the expected colour computed below and as the output
    // intent embedded in the test file. The two must agree, or the comparison would say nothing
    // about the renderer.
    const std::vector<BYTE> profile = qzk::DefaultProfileBytes(QZK_FAMILY_CMYK);
    const std::vector<BYTE> srgb = qzk::DefaultProfileBytes(QZK_FAMILY_RGB);
    ASSERT_FALSE(profile.empty());
    ASSERT_FALSE(srgb.empty());
    // What the profile makes of C 0.2 M 0.7 Y 0.1 K 0.1 in the default RGB profile.
    BYTE through[3] = {0, 0, 0};
    {
        cmsHPROFILE c = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
        cmsHPROFILE r = cmsOpenProfileFromMem(srgb.data(), cmsUInt32Number(srgb.size()));
        ASSERT_TRUE(c && r);
        // The output order is blue, green, red, like the renderer's formats 1 and 5, so the result
        // can be compared byte by byte without swapping.
        cmsHTRANSFORM t = cmsCreateTransform(c, TYPE_CMYK_8, r, TYPE_BGR_8,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        // The content's colour as bytes: 0.2 * 255 = 51, 0.7 * 255 = 178.5 taken as 179, and 0.1 *
        // 255 = 25.5 taken as 25. The tolerance of 2 in the comparison absorbs such rounding.
        const BYTE cmyk[4] = {51, 179, 25, 25};
        cmsDoTransform(t, cmyk, through, 1);
        cmsDeleteTransform(t);
        cmsCloseProfile(c);
        cmsCloseProfile(r);
    }
    // By formula (blue, green, red): R = 1 - min(1, C + K) and so on.
    const BYTE formula[3] = {204, 51, 178};
    // Red and green together must differ by more than 20 between the two results. If they were
    // nearly equal, a page drawn the wrong way would still pass within the tolerance.
    ASSERT_GT(std::abs(int(through[2]) - int(formula[2])) +
                  std::abs(int(through[1]) - int(formula[1])),
              20)
        << "the profile must tell the two roads apart";

    // Paints the lower left quarter of the 200 x 200 page and leaves the rest as paper, so one
    // draw gives both a colour probe and a paper probe.
    const std::string cmykSquare = "0.2 0.7 0.1 0.1 k 0 0 100 100 re f\n";
    struct Case {
        const char* name;
        bool intent;
        std::string content;
        bool throughProfile;
    };
    // The last page sets an RGB colour three times and a CMYK colour once, yet the CMYK square
    // covers far more area. Expecting the formula there means that painted area is not what makes
    // a page count as CMYK.
    const Case cases[] = {
        {"CMYK page, CMYK intent", true, cmykSquare, true},
        {"CMYK page, no intent", false, cmykSquare, false},
        {"mostly RGB page, CMYK intent", true,
         "1 0 0 rg 0 100 10 10 re f 0 1 0 rg 10 100 10 10 re f 0 0 1 RG 0 0 m 5 5 l S\n" +
             cmykSquare,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        PdfBuilder b;
        b.AddPage({0, 0, 200, 200}, c.content);
        if (c.intent) {
            QPDFObjectHandle icc =
                QPDFObjectHandle::newStream(&b.Pdf(), std::string(profile.begin(), profile.end()));
            // A profile stream in a PDF must state its number of colour components, four for CMYK.
            icc.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(4));
            QPDFObjectHandle intent = QPDFObjectHandle::parse(
                "<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (test) >>");
            intent.replaceKey("/DestOutputProfile", icc);
            b.Root().replaceKey("/OutputIntents", QPDFObjectHandle::newArray({intent}));
        }
        Opened o = OpenPdf(b.WriteTo(dir / "cmyk.pdf"));
        ASSERT_EQ(o.hr, S_OK) << o.message;
        ComPtr<IQZK_Page> page = PageAt(o.doc.get(), 0);
        // Gray is left out because the expected colours have three components.
        for (LONG format : {1, 5}) {
            SCOPED_TRACE("format " + std::to_string(format));
            Pixels p = Draw(page.get(), format, 200, 200);
            ASSERT_EQ(p.hr, S_OK) << qzhost::LastErrorMessage();
            // Row 150 from the top is 50 points above the bottom, inside the square. The paper
            // probe at (150, 50) lies outside it and also clear of the small RGB shapes, which
            // stay within x 0..20.
            const BYTE* px = p.At(50, 150);
            const BYTE* want = c.throughProfile ? through : formula;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(int(px[k]), int(want[k]), 2) << "byte " << k;
            if (format == 5) {
                EXPECT_EQ(px[3], 255);
                EXPECT_EQ(p.At(150, 50)[3], 0) << "paper stays uncovered";
            } else {
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(p.At(150, 50)[k], 255) << "paper stays white";
            }
        }
    }
}

TEST(RenderTest, MatchesPdftoppmInEachFormat)
{
    TestDir dir;
    PdfBuilder b;
    QPDFObjectHandle page =
        b.AddPage({0, 0, 300, 200},
                  "0.2 0.6 0.9 rg 10 10 120 80 re f 0.9 0.1 0.1 RG 4 w 150 20 m 290 180 l S "
                  "0 0.5 0 rg 200 100 m 260 100 260 160 200 160 c 140 160 140 100 200 100 c f "
                  "0.5 g BT /F1 36 Tf 20 130 Td (Render) Tj ET\n");
    // The font is named but not embedded, so both renderers have to supply Helvetica themselves.
    page.replaceKey("/Resources",
                    QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 "
                                            "/BaseFont /Helvetica >> >> >>"));
    const auto file = b.WriteTo(dir / "mixed.pdf");
    Opened o = OpenPdf(file);
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> p = PageAt(o.doc.get(), 0);
    for (LONG format : {0, 1, 5}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const bool gray = format == 0;
        PageRaster want = RenderWithPdftoppm(file, 72, gray);
        ASSERT_GT(want.width, 0) << "pdftoppm failed";
        Pixels got = Draw(p.get(), format, 300, 200);
        ASSERT_EQ(got.hr, S_OK) << qzhost::LastErrorMessage();
        // As red, green, blue (or gray) on white paper.
        PageRaster mine{got.width, got.height, gray ? 1 : 3, {}};
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x) {
                const BYTE* px = got.At(x, y);
                // Format 5 leaves the paper uncovered while pdftoppm paints it white, so the pixel
                // is first laid over white. A bare pixel with value 0 and alpha 0 gives (0 + 255 *
                // 255 + 127) / 255 = 255; the 127 rounds to nearest.
                const int alpha = format == 5 ? px[3] : 255;
                // Runs backwards because the drawn bytes are blue, green, red and the reference
                // raster is red, green, blue. Gray has one channel, so the loop runs once.
                for (int c = mine.channels - 1; c >= 0; --c)
                    mine.pixels.push_back(
                        BYTE((px[gray ? 0 : c] * alpha + 255 * (255 - alpha) + 127) / 255));
            }
        const double diff = MeanDiffOutsideEdges(mine, want);
        // Without this lower bound a negative result would slip through the upper limit as a good
        // match.
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, 3.0);
    }
}

TEST(RenderTest, HiddenElementIsNotDrawnAndPathsStartWithThePageNumber)
{
    TestDir dir;
    PdfBuilder b;
    // The first page only makes the tested page number 1, so a path that wrongly started with 0
    // would be noticed.
    b.AddPage({0, 0, 200, 100}, "0 g 0 0 10 10 re f\n");
    b.AddPage({0, 0, 200, 100}, "/Span << /MCID 0 >> BDC " + std::string(kShapes) + "EMC\n");
    Opened o = OpenPdf(b.WriteTo(dir / "two.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> page = PageAt(o.doc.get(), 1);
    // Elements of page 1: the marked-content begin, the rectangle, the square, the end.
    ComPtr<HidePaths> hide = MakeCom<HidePaths, HidePaths>(std::set<Path>{{1, 1}});
    ComPtr<IQZK_OCContext> oc = NewContext();
    ASSERT_EQ(oc->SetCIVisibilityCallback(hide.get()), S_OK);
    Pixels p = Draw(page.get(), 0, 200, 100, 72, oc.get());
    ASSERT_EQ(p.hr, S_OK) << qzhost::LastErrorMessage();
    // At 72 dpi a pixel is a point: (100, 50) is the middle of the rectangle, and (10, 90) is 10
    // points above the bottom, in the red square, whose gray of about 76 is below 128.
    EXPECT_EQ(p.At(100, 50)[0], 255) << "the hidden rectangle was drawn";
    EXPECT_LT(p.At(10, 90)[0], 128) << "the square beside it was not drawn";
    EXPECT_EQ(hide->asked, (std::vector<Path>{{1, 1}, {1, 2}}))
        << "marked content is never asked about, painting elements are, from the page number";
}

TEST(RenderTest, HiddenAnnotationIsNotDrawn)
{
    TestDir dir;
    PdfBuilder b;
    // The page has no content of its own, so black pixels can come only from the annotation's
    // appearance. Its 100 x 100 box fills the right half of the page.
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 100}, "");
    QPDFObjectHandle annot = b.AddAnnotation(page, "/Square", {100, 0, 200, 100});
    QPDFObjectHandle ap = QPDFObjectHandle::newStream(&b.Pdf(), "0 g 0 0 100 100 re f");
    ap.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    ap.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    ap.getDict().replaceKey("/BBox", PdfBuilder::Numbers({0, 0, 100, 100}));
    QPDFObjectHandle apDict = QPDFObjectHandle::newDictionary();
    apDict.replaceKey("/N", ap);
    annot.replaceKey("/AP", apDict);
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));
    Opened o = OpenPdf(b.WriteTo(dir / "annot.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> p = PageAt(o.doc.get(), 0);
    // The two answers must have opposite effects on the same page: 0 leaves the annotation drawn,
    // 2 hides it. A new callback object in each round lets the count of calls start from zero.
    for (LONG answer : {0, 2}) {
        SCOPED_TRACE("answer " + std::to_string(answer));
        ComPtr<AnnotsAnswer> annots = MakeCom<AnnotsAnswer, AnnotsAnswer>(answer);
        ComPtr<IQZK_OCContext> oc = NewContext();
        ASSERT_EQ(oc->SetAnnotsVisibilityCallback(annots.get()), S_OK);
        Pixels px = Draw(p.get(), 0, 200, 100, 72, oc.get());
        ASSERT_EQ(px.hr, S_OK) << qzhost::LastErrorMessage();
        EXPECT_EQ(annots->calls, 1);
        EXPECT_EQ(px.At(150, 50)[0], answer == 2 ? 255 : 0);
    }
}

TEST(RenderTest, FormDrawnTwiceWithOneUseHiddenShowsTheOther)
{
    TestDir dir;
    PdfBuilder b;
    // Both uses share one form object, placed at x 10..90 and x 110..190. Their paths are {0, 0}
    // and {0, 1}: the q, cm and Q operators around them take no number.
    QPDFObjectHandle page =
        b.AddPage({0, 0, 200, 100}, "q 1 0 0 1 10 10 cm /F Do Q q 1 0 0 1 110 10 cm /F Do Q\n");
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&b.Pdf(), "0 g 0 0 80 80 re f");
    form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/BBox", PdfBuilder::Numbers({0, 0, 80, 80}));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/F", form);
    QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
    res.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", res);
    Opened o = OpenPdf(b.WriteTo(dir / "twice.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> p = PageAt(o.doc.get(), 0);
    // A path names a use, not the form object, so hiding something in one use must leave the other
    // one black. The probes at x 50 and x 150 are the middles of the two uses.
    struct Case {
        std::set<Path> hidden;
        BYTE left, right;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{{0, 1, 0}}, 0, 255}, // the rectangle inside the second use
        {{{0, 0, 0}}, 255, 0}, // the rectangle inside the first use
        {{{0, 0}}, 255, 0},    // the first use itself
    };
    for (const Case& c : cases) {
        ComPtr<HidePaths> hide = MakeCom<HidePaths, HidePaths>(c.hidden);
        ComPtr<IQZK_OCContext> oc = NewContext();
        ASSERT_EQ(oc->SetCIVisibilityCallback(hide.get()), S_OK);
        Pixels px = Draw(p.get(), 0, 200, 100, 72, oc.get());
        ASSERT_EQ(px.hr, S_OK) << qzhost::LastErrorMessage();
        EXPECT_EQ(px.At(50, 50)[0], c.left);
        EXPECT_EQ(px.At(150, 50)[0], c.right);
    }
}

TEST(RenderTest, OptionalContentFollowsTheContext)
{
    TestDir dir;
    PdfBuilder b;
    // The group has to be an indirect object: the page's properties and the document's list of
    // groups must refer to one and the same group, not to two equal copies.
    QPDFObjectHandle group =
        b.Pdf().makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (L) >>"));
    QPDFObjectHandle page =
        b.AddPage({0, 0, 200, 100}, "/OC /L BDC 0 g 0 0 100 100 re f EMC 0 g 100 0 100 100 re f\n");
    QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
    props.replaceKey("/L", group);
    QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
    res.replaceKey("/Properties", props);
    page.replaceKey("/Resources", res);
    QPDFObjectHandle ocp = QPDFObjectHandle::newDictionary();
    ocp.replaceKey("/OCGs", QPDFObjectHandle::newArray({group}));
    // Layers are on by default, so the white left half in the round with state 0 can come only
    // from the context.
    ocp.replaceKey("/D", QPDFObjectHandle::parse("<< /BaseState /ON >>"));
    b.Root().replaceKey("/OCProperties", ocp);
    Opened o = OpenPdf(b.WriteTo(dir / "oc.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> p = PageAt(o.doc.get(), 0);
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(o.doc->GetCosDocument(cos.put()), S_OK);
    // The group is fetched anew from the opened document, since the handle made above belongs to
    // the builder's document and not to the one being drawn.
    ComPtr<IQZS_Object> g = qzs::Wrap(
        cos.get(),
        qzs::QpdfOf(cos.get())->getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayItem(0));
    for (LONG state : {1, 0}) {
        ComPtr<IQZK_OCContext> oc = NewContext();
        ASSERT_EQ(oc->SetVisible(o.doc.get(), g.get(), state), S_OK);
        Pixels px = Draw(p.get(), 0, 200, 100, 72, oc.get());
        ASSERT_EQ(px.hr, S_OK) << qzhost::LastErrorMessage();
        EXPECT_EQ(px.At(50, 50)[0], state ? 0 : 255);
        // The right half is painted after EMC, outside the group, and so must stay black in both
        // states.
        EXPECT_EQ(px.At(150, 50)[0], 0);
    }
}

TEST(RenderTest, CancellationStopsTheRender)
{
    TestDir dir;
    PdfBuilder b;
    // Large enough, at 2048 x 1024 pixels, that the renderer works in more than one band. On a
    // page that fits in one band, there would be no later rows for the cancellation to spare.
    b.AddPage({0, 0, 2048, 1024}, "");
    Opened o = OpenPdf(b.WriteTo(dir / "large.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> p = PageAt(o.doc.get(), 0);
    ComPtr<qzhost::ConsoleProgress> monitor = qzhost::CreateConsoleProgress();
    // Not cancelled before the page is interpreted, cancelled before the second band of rows.
    monitor->SetCancelAfterPolls(1);
    // The fill 0x7F differs from the white of the empty page, so a row that was drawn can be told
    // from one that was left alone.
    Pixels px = Draw(p.get(), 0, 2048, 1024, 72, nullptr, monitor.get(), 0x7F);
    EXPECT_EQ(px.hr, E_CANCELLED);
    EXPECT_EQ(px.At(0, 0)[0], 255) << "the first band is drawn";
    EXPECT_EQ(px.At(0, 1023)[0], 0x7F) << "rows after the cancellation are not touched";

    // Now the first poll already reports the cancellation. Draw makes a new buffer, so the 0x7F
    // found in row 0 is this call's fill and not a remainder of the first draw.
    monitor->SetCancelAfterPolls(0);
    px = Draw(p.get(), 0, 2048, 1024, 72, nullptr, monitor.get(), 0x7F);
    EXPECT_EQ(px.hr, E_CANCELLED);
    EXPECT_EQ(px.At(0, 0)[0], 0x7F) << "nothing is drawn once cancelled before the start";
}

TEST(RenderTest, RefusesBadRequests)
{
    TestDir dir;
    PdfBuilder b;
    b.AddPage({0, 0, 200, 100}, kShapes);
    Opened o = OpenPdf(b.WriteTo(dir / "shapes.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> p = PageAt(o.doc.get(), 0);
    // Just enough for 8 x 8 gray pixels. Larger requests below must be refused before any pixel is
    // written, as they would run past these 64 bytes.
    std::vector<BYTE> buffer(64, 0x11);
    const double m[6] = {1, 0, 0, -1, 0, 100};
    struct Case {
        const char* what;
        LONG stride, format;
        LONG area[4];
        HRESULT want;
    };
    // Each request is wrong in one respect. For the short stride, a row of 8 pixels in format 1
    // needs 8 * 3 = 24 bytes and is given 8.
    const Case cases[] = {
        {"unknown format", 8, 2, {0, 0, 8, 8}, E_INVALIDARG},
        {"empty area", 8, 0, {0, 0, 0, 8}, E_INVALIDARG},
        {"reversed area", 8, 0, {0, 8, 8, 0}, E_INVALIDARG},
        {"stride shorter than a row", 8, 1, {0, 0, 8, 8}, E_INVALIDARG},
        // 100000 x 100000 gray pixels: 10 GB, far over the bound (and over 32 bits).
        {"area over the raster bound", 100000, 0, {0, 0, 100000, 100000}, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p->DrawToBuffer(buffer.data(), c.stride, c.format, c.area, m, nullptr, nullptr,
                                  nullptr),
                  c.want)
            << c.what;
        EXPECT_EQ(buffer[0], 0x11) << c.what << ": the buffer was written";
    }
    // Area, stride and format are all valid here, which leaves the null buffer as the only reason
    // for refusal.
    const LONG area[4] = {0, 0, 8, 8};
    EXPECT_EQ(p->DrawToBuffer(nullptr, 8, 0, area, m, nullptr, nullptr, nullptr), E_POINTER);
}

} // namespace
} // namespace qztest
