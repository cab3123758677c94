// Rectangle arrays and box inheritance over real objects of the stand-in structure library.
#include <gtest/gtest.h>

#include <memory>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/CConfig.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "standalone/cos/Cos.h"

namespace
{

class Boxes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegisterPdfNameAtoms(qzs::StructureLibrary().get()), S_OK);
        pdf = std::make_shared<QPDF>();
        pdf->emptyPDF();
        doc = qzs::MakeDocument(pdf);
    }
    // An indirect dictionary parsed from PDF syntax.
    QPDFObjectHandle Dict(const char* text)
    {
        return pdf->makeIndirectObject(QPDFObjectHandle::parse(text));
    }
    ComPtr<IQZS_Object> W(QPDFObjectHandle h) { return qzs::Wrap(doc.get(), h); }
    static std::string Text(IQZS_Object* o)
    {
        return o ? qzs::Unwrap(o).unparse() : std::string("none");
    }

    std::shared_ptr<QPDF> pdf;
    ComPtr<IQZS_Document> doc;
};

} // namespace

TEST_F(Boxes, ReadRectArray)
{
    PDFRect r{1, 2, 3, 4};
    EXPECT_FALSE(ReadRectArray(W(QPDFObjectHandle::parse("[0 0 612 792 5]")).get(), &r));
    EXPECT_EQ(r.x0, 1);
    EXPECT_EQ(r.y1, 4);
    EXPECT_FALSE(ReadRectArray(W(QPDFObjectHandle::parse("<< /A 1 >>")).get(), &r));
    EXPECT_FALSE(ReadRectArray(nullptr, &r));
    EXPECT_TRUE(ReadRectArray(W(QPDFObjectHandle::parse("[0 0 612 792]")).get(), &r));
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 0);
    EXPECT_EQ(r.x1, 612);
    EXPECT_EQ(r.y1, 792);
    // Not normalised; items that are no numbers read as 0.
    EXPECT_TRUE(ReadRectArray(W(QPDFObjectHandle::parse("[10.5 20 /X 5]")).get(), &r));
    EXPECT_EQ(r.x0, 10.5);
    EXPECT_EQ(r.x1, 0);
    EXPECT_EQ(r.y1, 5);
}

TEST_F(Boxes, SetRectArrayNormalises)
{
    CConfig context;
    context.qzs = qzs::StructureLibrary();
    QPDFObjectHandle page = Dict("<< /Type /Page >>");
    ASSERT_TRUE(SetRectArray(W(page).get(), doc.get(), &context, PdfNameAtom("CropBox"),
                             PDFRect{100, 200, 0, 0}));
    QPDFObjectHandle box = page.getKey("/CropBox");
    ASSERT_TRUE(box.isArray());
    ASSERT_EQ(box.getArrayNItems(), 4);
    const double want[4] = {0, 0, 100, 200};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(box.getArrayItem(i).getNumericValue(), want[i]);
    // Without a structure library nothing is written.
    CConfig bare;
    EXPECT_FALSE(SetRectArray(W(page).get(), doc.get(), &bare, PdfNameAtom("MediaBox"),
                              PDFRect{0, 0, 1, 1}));
    EXPECT_FALSE(page.hasKey("/MediaBox"));
}

TEST_F(Boxes, OwnValueAndInheritance)
{
    QPDFObjectHandle root = Dict("<< /Type /Pages /MediaBox [0 0 612 792] /TrimBox [1 1 2 2] >>");
    QPDFObjectHandle mid = Dict("<< /Type /Pages >>");
    mid.replaceKey("/Parent", root);
    QPDFObjectHandle page = Dict("<< /Type /Page /CropBox [0 0 300.5 400] >>");
    page.replaceKey("/Parent", mid);

    struct Case {
        const char* key;
        const char* want;
    } cases[] = {
        {"MediaBox", "[ 0 0 612 792 ]"},  // two levels up
        {"CropBox", "[ 0 0 300.5 400 ]"}, // its own
        {"TrimBox", "none"},              // never inherited
        {"BBox", "none"},                 // inherited, but nobody has one
    };
    for (const Case& c : cases) {
        ATOM32 key = qzs::Atom(c.key);
        EXPECT_EQ(Text(GetPageBox(W(page).get(), key).get()), c.want) << c.key;
    }
    EXPECT_EQ(GetPageBox(nullptr, PdfNameAtom("MediaBox")).get(), nullptr);
}

// An own value that is an array but not of four numbers is no box, and nothing is inherited.
TEST_F(Boxes, MalformedOwnArrayStopsInheritance)
{
    QPDFObjectHandle parent = Dict("<< /Type /Pages /MediaBox [0 0 612 792] >>");
    for (const char* own : {"[0 0 612]", "[0 0 612 /X]", "[0 0 612 792 1]", "[0 0 (a) 1]"}) {
        QPDFObjectHandle page = Dict("<< /Type /Page >>");
        page.replaceKey("/MediaBox", QPDFObjectHandle::parse(own));
        page.replaceKey("/Parent", parent);
        EXPECT_EQ(Text(GetPageBox(W(page).get(), PdfNameAtom("MediaBox")).get()), "none") << own;
    }
    // An own value that is not an array is passed over and the parent's is found.
    QPDFObjectHandle page = Dict("<< /Type /Page /MediaBox 5 >>");
    page.replaceKey("/Parent", parent);
    EXPECT_EQ(Text(GetPageBox(W(page).get(), PdfNameAtom("MediaBox")).get()), "[ 0 0 612 792 ]");
    // The first ancestor value is returned as it is, whatever it holds.
    QPDFObjectHandle odd = Dict("<< /Type /Pages /MediaBox (not a box) >>");
    QPDFObjectHandle child = Dict("<< /Type /Page >>");
    child.replaceKey("/Parent", odd);
    EXPECT_EQ(Text(GetPageBox(W(child).get(), PdfNameAtom("MediaBox")).get()), "(not a box)");
}

// Loops in the page tree end the walk without a value instead of running for ever.
TEST_F(Boxes, LoopInParentChainEnds)
{
    // page -> a -> b -> a ...
    QPDFObjectHandle a = Dict("<< /Type /Pages >>");
    QPDFObjectHandle b = Dict("<< /Type /Pages >>");
    a.replaceKey("/Parent", b);
    b.replaceKey("/Parent", a);
    QPDFObjectHandle page = Dict("<< /Type /Page >>");
    page.replaceKey("/Parent", a);
    EXPECT_EQ(GetPageBox(W(page).get(), PdfNameAtom("MediaBox")).get(), nullptr);

    // a node that is its own parent
    QPDFObjectHandle self = Dict("<< /Type /Pages >>");
    self.replaceKey("/Parent", self);
    QPDFObjectHandle page2 = Dict("<< /Type /Page >>");
    page2.replaceKey("/Parent", self);
    EXPECT_EQ(GetPageBox(W(page2).get(), PdfNameAtom("CropBox")).get(), nullptr);

    // a page that is its own parent
    QPDFObjectHandle page3 = Dict("<< /Type /Page >>");
    page3.replaceKey("/Parent", page3);
    EXPECT_EQ(GetPageBox(W(page3).get(), PdfNameAtom("MediaBox")).get(), nullptr);

    // a loop further up, below a node that has the value: the value is found first
    QPDFObjectHandle top = Dict("<< /Type /Pages /MediaBox [0 0 10 10] >>");
    top.replaceKey("/Parent", a);
    QPDFObjectHandle page4 = Dict("<< /Type /Page >>");
    page4.replaceKey("/Parent", top);
    EXPECT_EQ(Text(GetPageBox(W(page4).get(), PdfNameAtom("MediaBox")).get()), "[ 0 0 10 10 ]");

    // a parent that is no dictionary
    QPDFObjectHandle page5 = Dict("<< /Type /Page /Parent [1 2] >>");
    EXPECT_EQ(GetPageBox(W(page5).get(), PdfNameAtom("MediaBox")).get(), nullptr);
}
