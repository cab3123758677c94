// The PDF/X annotation converter on small documents built for each case.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "docstruct/AnnotCommon.h"
#include "docstruct/CPDFX_AnnotConverter.h"
#include "platform/limits.h"
#include "tests/docstruct/PageLevelFixture.h"

using dstest::NewStream;
using dstest::Parse;

namespace
{

// Builds small PDFs, runs the PDF/X annotation converter over a page and checks which annotations
// remain, where they lie and what was reported. A page case fills a builder, opens it, picks the
// standard with PdfX and attaches the converter, in that order, before ConvertPage. The checks
// then read the same opened document, so they see the edits without saving. Two cases near the end
// skip the converter and call the coordinate helpers on arrays they build themselves, to reach odd
// items and deep nesting.
class PdfxAnnots : public dstest::PageLevelTest
{
protected:
    CPDFX_AnnotConverter& Converter() { return Attach<CPDFX_AnnotConverter>(204); }
};

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want)
{
    // A length mismatch leaves this helper, so the loop cannot index past the shorter vector. The
    // calling test still goes on with its next check.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6) << i;
}

struct MoveCase {
    int rotation;
    // The rectangle also grows by 0.01 on each side. At rotation 0 the left edge lands at 612 + 30
    // = 642 and the right at 642 + 100.02 = 742.02, while the vertical edges become 99.99 and
    // 150.01.
    std::vector<double> rect; // the new "Rect"
};

class PdfxAnnotMoves : public PdfxAnnots, public ::testing::WithParamInterface<MoveCase>
{
};

// A Line annotation inside the bleed box is moved 30 units beside it, on the side the rotation
// gives, and its line and quadrilaterals move with it.
TEST_P(PdfxAnnotMoves, AnnotationInTheBleedBoxIsMovedOut)
{
    const MoveCase& c = GetParam();
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    // The rotation picks the side in unrotated page coordinates: 0 moves right, 90 up, 180 left,
    // 270 down. At 270 the top edge ends at 0 - 30 = -30.
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(c.rotation));
    page.replaceKey("/BleedBox", Parse("[0 0 612 792]"));
    QPDFObjectHandle line = b.AddAnnotation(page, "/Line", {100, 100, 200, 150});
    line.replaceKey("/L", Parse("[100 100 200 150]"));
    line.replaceKey("/QuadPoints", Parse("[100 150 200 150 100 100 200 100]"));
    Open(b);
    PdfX(2);
    Converter();
    ASSERT_TRUE(ConvertPage());
    ASSERT_EQ(AnnotCount(), 1);
    ExpectNear(Numbers(Annot(0).getKey("/Rect")), c.rect);
    // The shift is measured from the grown rectangle. At rotation 0, dx = 642 - 99.99 = 542.01 and
    // dy = 0; at 90, dx = 0 and dy = 872.02 - 150.01 = 722.01. The line and quadrilaterals shift
    // by this but do not grow.
    const double dx = c.rect[0] - 99.99, dy = c.rect[3] - 150.01;
    ExpectNear(Numbers(Annot(0).getKey("/L")), {100 + dx, 100 + dy, 200 + dx, 150 + dy});
    ExpectNear(Numbers(Annot(0).getKey("/QuadPoints")),
               {100 + dx, 150 + dy, 200 + dx, 150 + dy, 100 + dx, 100 + dy, 200 + dx, 100 + dy});
    // Nothing else needed repair.
    EXPECT_EQ(Findings(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rotations, PdfxAnnotMoves,
                         ::testing::Values(MoveCase{0, {642, 99.99, 742.02, 150.01}},
                                           MoveCase{90, {99.99, 822, 200.01, 872.02}},
                                           MoveCase{180, {-130.02, 99.99, -30, 150.01}},
                                           MoveCase{270, {99.99, -80.02, 200.01, -30}}));

TEST_F(PdfxAnnots, PlacementRules)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    page.replaceKey("/BleedBox", Parse("[0 0 612 792]"));
    b.AddAnnotation(page, "/Square", {700, 100, 800, 150});     // 0 outside: stays
    // Growing takes the left edge from 612.005 to 611.995, just inside the box edge at 612, so the
    // annotation moves and its left edge becomes 642.
    b.AddAnnotation(page, "/Square", {612.005, 100, 700, 150}); // 1 touches once grown
    b.AddAnnotation(page, "/TrapNet", {10, 10, 20, 20});        // 2 belongs to the print
    b.AddAnnotation(page, "/PrinterMark", {10, 10, 20, 20});    // 3 likewise
    // A line has two end points, four numbers. Six numbers get the annotation removed instead of
    // moved.
    b.AddAnnotation(page, "/Line", {10, 10, 20, 20}).replaceKey("/L", Parse("[1 2 3 4 5 6]"));
    // The first Square has this same rectangle and stays, so it is the /AP that gets this one
    // removed.
    b.AddAnnotation(page, "/Square", {700, 100, 800, 150})
        .replaceKey("/AP", Parse("<< /N 1 /D 2 >>"));
    b.AddAnnotation(page, "/Polygon", {10, 10, 20, 20}); // not in PDF/X-3
    Open(b);
    PdfX(2);
    Converter();
    ASSERT_TRUE(ConvertPage());
    ASSERT_EQ(AnnotCount(), 4);
    ExpectNear(Numbers(Annot(0).getKey("/Rect")), {700, 100, 800, 150});
    EXPECT_NEAR(Numbers(Annot(1).getKey("/Rect"))[0], 642, 1e-6);
    ExpectNear(Numbers(Annot(2).getKey("/Rect")), {10, 10, 20, 20});
    ExpectNear(Numbers(Annot(3).getKey("/Rect")), {10, 10, 20, 20});
    // One entry for each removed annotation: the Line, the Square with /AP and the Polygon. Moving
    // an annotation adds no message of this kind.
    EXPECT_EQ(Locations(StringId("pdfa.msg.fix.remove_annot")), (std::vector<int>{-1, -1, -1}));
}

TEST_F(PdfxAnnots, RemoveAnnotsFromPrintableAreaKeepsOnlyTrapNetsAndPrinterMarks)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    b.AddAnnotation(page, "/Square", {700, 100, 800, 150});
    b.AddAnnotation(page, "/TrapNet", {10, 10, 20, 20});
    b.AddAnnotation(page, "/Text", {10, 10, 20, 20});
    b.AddAnnotation(page, "/PrinterMark", {10, 10, 20, 20});
    Open(b);
    PdfX(1);
    // With this setting the position no longer saves an annotation: the Square at x 700 goes,
    // while PlacementRules keeps one with the same rectangle.
    context.settings->removeAnnotsFromPrintableArea = VARIANT_TRUE;
    Converter();
    ASSERT_TRUE(ConvertPage());
    ASSERT_EQ(AnnotCount(), 2);
    EXPECT_EQ(Annot(0).getKey("/Subtype").getName(), "/TrapNet");
    EXPECT_EQ(Annot(1).getKey("/Subtype").getName(), "/PrinterMark");
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_annot")), 2);
}

TEST_F(PdfxAnnots, ActionsAndOptionalContent)
{
    // Standard 2 drops the /Screen annotation and the link's /OC, standard 3 keeps both. The
    // actions go under either.
    for (int standard : {2, 3}) {
        SCOPED_TRACE(standard);
        qztest::PdfBuilder b;
        QPDFObjectHandle page = b.AddPage();
        QPDFObjectHandle a = b.AddAnnotation(page, "/Link", {700, 0, 710, 10});
        a.replaceKey("/A", Parse("<< /S /URI /URI (x) >>"));
        a.replaceKey("/AA", Parse("<< >>"));
        a.replaceKey("/OC", b.Pdf().makeIndirectObject(Parse("<< /Type /OCG /Name (L) >>")));
        b.AddAnnotation(page, "/Screen", {700, 0, 710, 10});
        Open(b);
        level.reset();
        // The fixture lives through both passes, so without a new report the second would also
        // count the first one's message. The assignment destroys the old report, so context.report
        // must be pointed at the new one before converting.
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        PdfX(standard);
        Converter();
        ASSERT_TRUE(ConvertPage());
        ASSERT_EQ(AnnotCount(), standard == 3 ? 2 : 1);
        EXPECT_FALSE(Annot(0).hasKey("/A"));
        EXPECT_FALSE(Annot(0).hasKey("/AA"));
        EXPECT_EQ(Annot(0).hasKey("/OC"), standard == 3);
        // One message covers the whole link although it loses two or three keys. The /Screen
        // annotation adds none.
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.annotPDFX")), 1);
        EXPECT_EQ(Text(StringId("pdfa.msg.fix.annotPDFX")), "Prepared annotation for PDF/X");
    }
}

// Removing the only widget of a radio-button field takes it out of the field's "Kids", and the
// widget and the emptied field out of "Fields"; each page loses only its own annotations.
TEST_F(PdfxAnnots, RemovedWidgetsLeaveTheirFieldsAndTheForm)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle fields = QPDFObjectHandle::newArray();
    b.Root().replaceKey("/AcroForm", QPDFObjectHandle::newDictionary());
    b.Root().getKey("/AcroForm").replaceKey("/Fields", fields);
    for (int i = 0; i < 2; ++i) {
        QPDFObjectHandle page = b.AddPage();
        QPDFObjectHandle radio = b.Pdf().makeIndirectObject(
            Parse("<< /FT /Btn /Ff 32768 /T (r" + std::to_string(i) + ") /Kids [] >>"));
        QPDFObjectHandle w = b.AddAnnotation(page, "/Widget", {10, 10, 20, 20});
        // The widget is not listed in /Fields itself. It is tied to its field by /Parent one way
        // and /Kids the other, and both links have to be right for the removal to reach the field.
        w.replaceKey("/Parent", radio);
        w.replaceKey("/AP", Parse("<< /N << >> /D << >> >>"));
        radio.getKey("/Kids").appendItem(w);
        fields.appendItem(radio);
        // A text field whose widget stays.
        QPDFObjectHandle text = b.AddAnnotation(page, "/Widget", {700, 10, 720, 20});
        text.replaceKey("/FT", Parse("/Tx"));
        text.replaceKey("/T", Parse("(t" + std::to_string(i) + ")"));
        fields.appendItem(text);
    }
    Open(b);
    PdfX(2);
    Converter();
    ASSERT_TRUE(ConvertPage(0));
    EXPECT_EQ(AnnotCount(0), 1);
    EXPECT_EQ(AnnotCount(1), 2);
    QPDFObjectHandle f = Root().getKey("/AcroForm").getKey("/Fields");
    // /Fields was [r0 t0 r1 t1] and is now [t0 r1 t1]: the radio field of the page not yet
    // converted must stay.
    ASSERT_EQ(f.getArrayNItems(), 3);
    EXPECT_EQ(f.getArrayItem(0).getKey("/T").getUTF8Value(), "t0");
    ASSERT_TRUE(ConvertPage(1));
    EXPECT_EQ(AnnotCount(1), 1);
    // The handle was fetched before this second conversion, so a count of 2 also shows that the
    // array was edited in place.
    ASSERT_EQ(f.getArrayNItems(), 2);
    EXPECT_EQ(f.getArrayItem(1).getKey("/T").getUTF8Value(), "t1");
    // The radio fields lost their only widgets.
    for (QPDFObjectHandle o : pdf()->getAllObjects())
        if (o.isDictionary() && o.getKey("/Ff").isInteger()) {
            // The emptied fields can no longer be reached from /Fields, hence the scan over all
            // objects. /Ff tells them from the text fields, which have none.
            EXPECT_EQ(o.getKey("/Kids").getArrayNItems(), 0);
        }
}

TEST_F(PdfxAnnots, AdmittedSubtypesByStandard)
{
    qztest::PdfBuilder b;
    b.AddPage();
    Open(b);
    for (auto [standard, size] : {std::pair{1, 16u}, {2, 16u}, {3, 25u}}) {
        PdfX(standard);
        // The standard has to be chosen before the converter is made and initialised. No page is
        // converted here.
        CPDFX_AnnotConverter c(&context, 204);
        c.Init();
        EXPECT_EQ(c.AdmittedSubtypes().size(), size) << standard;
    }
}

// Coordinate arrays that contain themselves through a reference are shifted once and the walk
// ends.
TEST_F(PdfxAnnots, ShiftCoordinatesEndsOnSelfContainingArrays)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    QPDFObjectHandle ink = b.AddAnnotation(page, "/Ink", {100, 100, 200, 150});
    QPDFObjectHandle inner = b.Pdf().makeIndirectObject(Parse("[100 100 150 150]"));
    inner.appendItem(inner); // [100 100 150 150 <self>]
    QPDFObjectHandle list = QPDFObjectHandle::newArray();
    list.appendItem(inner);
    // The same array is met again in two ways, as a second list entry and inside itself, so a walk
    // that kept no record of visited arrays would shift it repeatedly.
    list.appendItem(inner);
    ink.replaceKey("/InkList", list);
    Open(b);
    PdfX(2);
    Converter();
    ASSERT_TRUE(ConvertPage());
    QPDFObjectHandle shifted = Annot(0).getKey("/InkList").getArrayItem(0);
    // A second shift would give 1184.02 instead of 642.01. The page sets no /BleedBox, yet the
    // shift equals that of the rotation 0 case.
    EXPECT_NEAR(shifted.getArrayItem(0).getNumericValue(), 100 + 542.01, 1e-6);
    EXPECT_NEAR(shifted.getArrayItem(1).getNumericValue(), 100, 1e-6);
    EXPECT_NEAR(shifted.getArrayItem(2).getNumericValue(), 150 + 542.01, 1e-6);
}

TEST_F(PdfxAnnots, ShiftAndScaleCoordinatesSkipWhatIsNoNumber)
{
    qztest::PdfBuilder b;
    b.AddPage();
    Open(b);
    ComPtr<IQZS_Object> array;
    ASSERT_EQ(context.qzs->NewArray(4, cos.get(), 0, array.put()), S_OK);
    const double values[3] = {1, 2, 3};
    ASSERT_EQ(array->InsertReals(0, values, 3, 6), S_OK);
    ASSERT_EQ(array->InsertName(1, PdfNameAtom("Off")), S_OK); // [1 /Off 2 3]
    docstruct::ShiftCoordinates(array.get(), 10, 100);
    double v = 0;
    array->GetItemReal(0, 0, &v);
    EXPECT_EQ(v, 11);
    int type = 0;
    array->GetItemType(1, &type);
    EXPECT_EQ(type, QZS_NAME);
    array->GetItemReal(2, 0, &v);
    // Whether a number is x or y goes by its index, not by how many numbers precede it. Index 2 is
    // even, so 2 + 10 = 12; if the name were not counted, the result would be 102.
    EXPECT_EQ(v, 12);
    array->GetItemReal(3, 0, &v);
    EXPECT_EQ(v, 103);
    docstruct::ScaleCoordinates(array.get(), 0.5);
    array->GetItemReal(3, 0, &v);
    EXPECT_EQ(v, 51.5);
    docstruct::ShiftCoordinates(nullptr, 1, 1); // nothing
}

} // namespace

namespace
{

// Coordinate arrays nested deeper than the coordinate-nesting limit: the numbers down to the
// limit are shifted and the walk goes no deeper (a crafted chain cannot exhaust the stack).
TEST_F(PdfxAnnots, ShiftCoordinatesStopsAtTheNestingLimit)
{
    qztest::PdfBuilder b;
    b.AddPage();
    Open(b);
    // Level 0 is the outermost array, so levels 0 up to the limit are shifted and the four beyond
    // it keep their 1.
    const int levels = qz::limits::kMaxCoordinateNesting + 5;
    ComPtr<IQZS_Object> array;
    // Built from the inside out, since an array must exist before the next one can hold it. The
    // first pass has nothing to hold, so the innermost array is just [1].
    for (int level = levels - 1; level >= 0; --level) {
        ComPtr<IQZS_Object> outer;
        ASSERT_EQ(context.qzs->NewArray(2, cos.get(), 0, outer.put()), S_OK);
        ASSERT_EQ(outer->InsertReal(0, 1, 6), S_OK);
        if (array) ASSERT_EQ(outer->InsertItem(1, array.get(), 0), S_OK);
        array = outer;
    }
    docstruct::ShiftCoordinates(array.get(), 10, 100);
    std::vector<double> firsts;
    for (ComPtr<IQZS_Object> a = array; a;) {
        double v = 0;
        a->GetItemReal(0, 0, &v);
        firsts.push_back(v);
        ComPtr<IQZS_Object> inner;
        int count = 0;
        a->GetCount(&count);
        if (count < 2 || FAILED(a->GetItem(1, inner.put()))) break;
        a = inner;
    }
    // Shows that the whole chain was read, and keeps the loop below from indexing past the end of
    // firsts.
    ASSERT_EQ(firsts.size(), std::size_t(levels));
    for (int level = 0; level < levels; ++level)
        EXPECT_EQ(firsts[std::size_t(level)], level <= qz::limits::kMaxCoordinateNesting ? 11 : 1)
            << "level " << level;
}

} // namespace
