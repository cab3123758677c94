// Pages: numbering, effective boxes with inheritance (and loops in the tree), rotation, user
// unit, annotations.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "standalone/doc/CoreDocument.h"
#include "standalone/doc/PageTree.h"
#include "tests/standalone/doc/DocFixture.h"

namespace qztest
{
namespace
{

using Box = std::array<double, 4>;

Box GetBox(IQZK_Page* page, LONG type)
{
    Box b{-1, -1, -1, -1};
    EXPECT_EQ(page->GetBox(type, b.data()), S_OK);
    return b;
}

TEST(Pages, NumbersCountFromZeroAndPagesKeepTheirIdentity)
{
    TestDir dir;
    PdfBuilder b;
    for (int i = 0; i < 3; ++i)
        b.AddPage();
    Opened o = OpenPdf(b.WriteTo(dir / "three.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ASSERT_EQ(PageCount(o.doc.get()), 3);
    for (LONG i = 0; i < 3; ++i) {
        LONG n = -1;
        ASSERT_EQ(PageAt(o.doc.get(), i)->GetNumber(&n), S_OK);
        EXPECT_EQ(n, i);
    }
    ComPtr<IQZK_Page> a = PageAt(o.doc.get(), 1), again = PageAt(o.doc.get(), 1);
    EXPECT_EQ(a.As<IUnknown>().get(), again.As<IUnknown>().get());
    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(o.doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> none;
    EXPECT_EQ(pages->GetItem(3, none.put()), E_INVALIDARG);
    EXPECT_EQ(pages->GetItem(-1, none.put()), E_INVALIDARG);
}

// The page list follows edits made to the tree's objects after pages were listed and numbered
// (as the plug-in may make through the object interfaces): each edit, then the list and the
// numbers the document gives.
TEST(Pages, ListAndNumbersFollowEditsOfTheTree)
{
    struct Edit {
        const char* name;
        void (*apply)(QPDF& pdf, QPDFObjectHandle root);
        std::vector<int> order; // the original pages (by index) the list then gives
    };
    const std::vector<Edit> edits = {
        {"kids reversed",
         [](QPDF&, QPDFObjectHandle root) {
             auto kids = root.getKey("/Kids").getArrayAsVector();
             std::reverse(kids.begin(), kids.end());
             root.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
         },
         {2, 1, 0}},
        {"a page taken out",
         [](QPDF&, QPDFObjectHandle root) {
             root.getKey("/Kids").eraseItem(1);
             root.replaceKey("/Count", QPDFObjectHandle::newInteger(2));
         },
         {0, 2}},
        {"two pages under a node of their own",
         [](QPDF& pdf, QPDFObjectHandle root) {
             auto kids = root.getKey("/Kids");
             auto node = pdf.makeIndirectObject(
                 QPDFObjectHandle::parse("<< /Type /Pages /Count 2 /Kids [] >>"));
             node.replaceKey("/Parent", root);
             for (int i : {1, 2}) {
                 node.getKey("/Kids").appendItem(kids.getArrayItem(i));
                 kids.getArrayItem(i).replaceKey("/Parent", node);
             }
             kids.eraseItem(2);
             kids.setArrayItem(1, node);
         },
         {0, 1, 2}},
        {"a page's type removed",
         [](QPDF&, QPDFObjectHandle root) {
             root.getKey("/Kids").getArrayItem(0).removeKey("/Type");
         },
         {0, 1, 2}},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        TestDir dir;
        PdfBuilder b;
        for (int i = 0; i < 3; ++i)
            b.AddPage();
        Opened o = OpenPdf(b.WriteTo(dir / "three.pdf"));
        ASSERT_EQ(o.hr, S_OK) << o.message;
        std::vector<QPDFObjGen> original;
        for (LONG i = 0; i < 3; ++i) {
            LONG n = -1;
            ComPtr<IQZK_Page> page = PageAt(o.doc.get(), i);
            ASSERT_EQ(page->GetNumber(&n), S_OK); // numbering flattens qpdf's view of the tree
            original.push_back(qzk::HandleOf(page.get()).getObjGen());
        }
        QPDF& pdf = qzk::StateOf(o.doc.get())->Pdf();
        edit.apply(pdf, pdf.getRoot().getKey("/Pages"));
        ASSERT_EQ(PageCount(o.doc.get()), LONG(edit.order.size()));
        for (std::size_t i = 0; i < edit.order.size(); ++i) {
            ComPtr<IQZK_Page> page = PageAt(o.doc.get(), LONG(i));
            EXPECT_EQ(qzk::HandleOf(page.get()).getObjGen(), original[edit.order[i]]) << i;
            LONG n = -1;
            ASSERT_EQ(page->GetNumber(&n), S_OK) << i;
            EXPECT_EQ(n, LONG(i));
            if (edit.name == std::string("a page's type removed") && i == 0) {
                QPDFObjectHandle type = qzk::HandleOf(page.get()).getKey("/Type");
                EXPECT_TRUE(type.isName() && type.getName() == "/Page"); // the walk repairs it
            }
        }
    }
}

// Effective boxes: a table of page and parent dictionaries and the box each type gives.
struct BoxCase {
    const char* name;
    const char* parent; // extra entries of the page tree root
    const char* page;   // entries of the page
    Box media, crop, bleed, trim, art;
};

class EffectiveBoxes : public ::testing::TestWithParam<BoxCase>
{
};

TEST_P(EffectiveBoxes, FollowInheritanceAndDefaults)
{
    const BoxCase& c = GetParam();
    TestDir dir;
    PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({});
    for (auto& [k, v] : QPDFObjectHandle::parse(c.parent).ditems())
        b.PagesRoot().replaceKey(k, v);
    for (auto& [k, v] : QPDFObjectHandle::parse(c.page).ditems())
        page.replaceKey(k, v);
    Opened o = OpenPdf(b.WriteTo(dir / "boxes.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> p = PageAt(o.doc.get(), 0);
    EXPECT_EQ(GetBox(p.get(), QZK_BOX_MEDIA), c.media);
    EXPECT_EQ(GetBox(p.get(), QZK_BOX_CROP), c.crop);
    EXPECT_EQ(GetBox(p.get(), QZK_BOX_BLEED), c.bleed);
    EXPECT_EQ(GetBox(p.get(), QZK_BOX_TRIM), c.trim);
    EXPECT_EQ(GetBox(p.get(), QZK_BOX_ART), c.art);
    double r[4];
    EXPECT_EQ(p->GetBox(5, r), E_INVALIDARG);
}

const Box kLetter{0, 0, 612, 792};

INSTANTIATE_TEST_SUITE_P(
    Table, EffectiveBoxes,
    ::testing::Values(
        BoxCase{"ownMedia",
                "<<>>",
                "<< /MediaBox [0 0 200 300] >>",
                {0, 0, 200, 300},
                {0, 0, 200, 300},
                {0, 0, 200, 300},
                {0, 0, 200, 300},
                {0, 0, 200, 300}},
        BoxCase{"mediaFromParent",
                "<< /MediaBox [0 0 500 600] >>",
                "<<>>",
                {0, 0, 500, 600},
                {0, 0, 500, 600},
                {0, 0, 500, 600},
                {0, 0, 500, 600},
                {0, 0, 500, 600}},
        BoxCase{"noMediaAnywhere", "<<>>", "<<>>", kLetter, kLetter, kLetter, kLetter, kLetter},
        BoxCase{"cropFromParentTrimOwn",
                "<< /MediaBox [0 0 500 600] /CropBox [10 10 490 590] >>",
                "<< /TrimBox [20 20 480 580] >>",
                {0, 0, 500, 600},
                {10, 10, 490, 590},
                {10, 10, 490, 590},
                {20, 20, 480, 580},
                {10, 10, 490, 590}},
        // Trim, bleed and art boxes are never inherited.
        BoxCase{"trimNotInherited",
                "<< /MediaBox [0 0 100 100] /TrimBox [1 1 9 9] >>",
                "<<>>",
                {0, 0, 100, 100},
                {0, 0, 100, 100},
                {0, 0, 100, 100},
                {0, 0, 100, 100},
                {0, 0, 100, 100}},
        // Reversed corners are normalised.
        BoxCase{"reversed",
                "<<>>",
                "<< /MediaBox [612 792 0 0] /ArtBox [50 60 10 20] >>",
                kLetter,
                kLetter,
                kLetter,
                kLetter,
                {10, 20, 50, 60}},
        // A box that is not four numbers does not count: the parent's or the default applies.
        BoxCase{"threeNumbers",
                "<< /MediaBox [0 0 400 400] >>",
                "<< /MediaBox [0 0 612] >>",
                {0, 0, 400, 400},
                {0, 0, 400, 400},
                {0, 0, 400, 400},
                {0, 0, 400, 400},
                {0, 0, 400, 400}},
        BoxCase{"nameInBox",
                "<<>>",
                "<< /MediaBox [0 0 300 300] /CropBox [0 /x 1 1] >>",
                {0, 0, 300, 300},
                {0, 0, 300, 300},
                {0, 0, 300, 300},
                {0, 0, 300, 300},
                {0, 0, 300, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

// A /Parent chain that comes back to a node it passed: the walk ends without a value.
TEST(Pages, InheritanceEndsAtALoopInThePageTree)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle a = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
    QPDFObjectHandle bnode = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
    a.replaceKey("/Parent", bnode);
    bnode.replaceKey("/Parent", a);
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
    page.replaceKey("/Parent", a);
    EXPECT_FALSE(qzk::InheritedValue(page, "/MediaBox").isInitialized());
    double box[4];
    ASSERT_TRUE(qzk::EffectiveBox(page, QZK_BOX_MEDIA, box));
    EXPECT_EQ(Box({box[0], box[1], box[2], box[3]}), kLetter);

    // A value above the loop's entry is still found before the walk comes back.
    bnode.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    EXPECT_EQ(qzk::EffectiveRotation(page), 90);

    // A page that is its own parent.
    QPDFObjectHandle self = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
    self.replaceKey("/Parent", self);
    EXPECT_FALSE(qzk::InheritedValue(self, "/CropBox").isInitialized());

    // A chain of direct dictionaries that never ends: bounded by the depth limit.
    QPDFObjectHandle deep = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle cur = deep;
    for (int i = 0; i < 1000; ++i) {
        QPDFObjectHandle next = QPDFObjectHandle::newDictionary();
        cur.replaceKey("/Parent", next);
        cur = next;
    }
    cur.replaceKey("/MediaBox", PdfBuilder::Numbers({0, 0, 1, 1}));
    EXPECT_FALSE(qzk::InheritedValue(deep, "/MediaBox").isInitialized());
}

// The same loop in a file: the document opens (the page list comes from /Kids) and the boxes
// fall back to the default.
TEST(Pages, LoopOfParentsInAFileGivesDefaultBoxes)
{
    TestDir dir;
    PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({});
    QPDFObjectHandle other =
        b.Pdf().makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
    other.replaceKey("/Parent", b.PagesRoot());
    b.PagesRoot().replaceKey("/Parent", other);
    Opened o = OpenPdf(b.WriteTo(dir / "loop.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ASSERT_EQ(PageCount(o.doc.get()), 1);
    EXPECT_EQ(GetBox(PageAt(o.doc.get(), 0).get(), QZK_BOX_CROP), kLetter);
}

// A /Kids loop makes the page list itself endless: the file opens (qpdf repaired it) or is
// refused as damaged, never anything else.
TEST(Pages, KidsLoopOpensRepairedOrIsRefused)
{
    TestDir dir;
    // Written by hand (the root is its own grandchild): qpdf's writer would walk the loop.
    std::string text = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    auto obj = [&](const std::string& body) {
        offsets.push_back(text.size());
        text += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    obj("<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>");
    std::size_t xref = text.size();
    text += "xref\n0 5\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        text += line;
    }
    text += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(dir / "kidsloop.pdf", std::ios::binary) << text;
    Opened o = OpenPdf(dir / "kidsloop.pdf");
    if (o.hr == S_OK) {
        EXPECT_GE(PageCount(o.doc.get()), 1);
    } else {
        EXPECT_EQ(o.hr, E_BAD_PDF);
        EXPECT_FALSE(o.message.empty());
    }
}

TEST(Pages, RotationIsInheritedAndReduced)
{
    struct {
        const char* parent;
        const char* page;
        LONG rotation;
    } cases[] = {
        {"<<>>", "<<>>", 0},
        {"<< /Rotate 90 >>", "<<>>", 90},
        {"<< /Rotate 90 >>", "<< /Rotate 180 >>", 180},
        {"<<>>", "<< /Rotate -90 >>", 270},
        {"<<>>", "<< /Rotate 450 >>", 90},
        {"<<>>", "<< /Rotate 45 >>", 0},
        {"<<>>", "<< /Rotate /Ninety >>", 0},
        {"<<>>", "<< /Rotate 90.0 >>", 90},
    };
    TestDir dir;
    PdfBuilder b;
    for (auto& c : cases) {
        QPDFObjectHandle p = b.AddPage();
        // Each page under its own intermediate node, which carries the parent's entries.
        QPDFObjectHandle node = b.Pdf().makeIndirectObject(QPDFObjectHandle::parse(c.parent));
        node.replaceKey("/Parent", b.PagesRoot());
        p.replaceKey("/Parent", node);
        for (auto& [k, v] : QPDFObjectHandle::parse(c.page).ditems())
            p.replaceKey(k, v);
    }
    // Rotation is read straight from the handles here: qpdf's writer would rebuild the tree.
    int i = 0;
    for (auto& page : b.Pdf().getAllPages()) {
        SCOPED_TRACE(i);
        EXPECT_EQ(qzk::EffectiveRotation(page), cases[i].rotation);
        ++i;
    }
    // And through the interface on a file.
    PdfBuilder f;
    QPDFObjectHandle p = f.AddPage();
    f.PagesRoot().replaceKey("/Rotate", QPDFObjectHandle::newInteger(270));
    Opened o = OpenPdf(f.WriteTo(dir / "rot.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    LONG r = -1;
    ASSERT_EQ(PageAt(o.doc.get(), 0)->GetRotation(&r), S_OK);
    EXPECT_EQ(r, 270);
}

TEST(Pages, UserUnitReadsDefaultsAndWrites)
{
    TestDir dir;
    PdfBuilder b;
    b.AddPage();
    QPDFObjectHandle big = b.AddPage();
    big.replaceKey("/UserUnit", QPDFObjectHandle::newReal(2.5, 2));
    QPDFObjectHandle bad = b.AddPage();
    bad.replaceKey("/UserUnit", QPDFObjectHandle::newInteger(-3));
    Opened o = OpenPdf(b.WriteTo(dir / "units.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    double u = 0;
    ASSERT_EQ(PageAt(o.doc.get(), 0)->GetUserUnit(&u), S_OK);
    EXPECT_EQ(u, 1.0);
    ASSERT_EQ(PageAt(o.doc.get(), 1)->GetUserUnit(&u), S_OK);
    EXPECT_EQ(u, 2.5);
    ASSERT_EQ(PageAt(o.doc.get(), 2)->GetUserUnit(&u), S_OK);
    EXPECT_EQ(u, 1.0);

    ComPtr<IQZK_Page> p = PageAt(o.doc.get(), 1);
    ASSERT_EQ(p->SetUserUnit(4.0), S_OK);
    ASSERT_EQ(p->GetUserUnit(&u), S_OK);
    EXPECT_EQ(u, 4.0);
    EXPECT_EQ(p->SetUserUnit(0.0), E_INVALIDARG);
    ASSERT_EQ(p->SetUserUnit(1.0), S_OK); // removes the entry
    ComPtr<IQZS_Object> dict;
    ASSERT_EQ(p->GetDictionary(dict.put()), S_OK);
    ComPtr<IQZS_Object> entry;
    EXPECT_EQ(dict->GetByName("UserUnit", entry.put()), S_FALSE);
}

TEST(Pages, AnnotationsAreListedReadWrittenAndRemoved)
{
    TestDir dir;
    PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    b.AddAnnotation(page, "/Link", {10, 20, 110, 40});
    b.AddAnnotation(page, "/Text", {300, 300, 200, 200}); // stored reversed
    b.AddAnnotation(page, "/TrapNet", {0, 0, 612, 792});
    Opened o = OpenPdf(b.WriteTo(dir / "annots.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> p = PageAt(o.doc.get(), 0);
    LONG n = 0;
    ASSERT_EQ(p->GetAnnotCount(&n), S_OK);
    ASSERT_EQ(n, 3);

    ComPtr<IQZK_Annotation> a;
    ASSERT_EQ(p->GetAnnot(1, a.put()), S_OK);
    Box r{};
    ASSERT_EQ(a->GetRect(r.data()), S_OK);
    EXPECT_EQ(r, Box({300, 300, 200, 200})); // as stored, not normalised
    ATOM32 subtype = 0;
    ASSERT_EQ(a->GetSubtype(&subtype), S_OK);
    ComPtr<IQZS_Object> dict;
    ASSERT_EQ(a->GetObject(dict.put()), S_OK);
    ComPtr<IQZS_Object> st;
    ASSERT_EQ(dict->GetByName("Subtype", st.put()), S_OK);
    ATOM32 expected = 0;
    ASSERT_EQ(st->GetAtom(0, &expected), S_OK);
    EXPECT_EQ(subtype, expected);

    const double moved[4] = {1.5, 2, 3, 4.25};
    ASSERT_EQ(a->SetRect(moved), S_OK);
    ASSERT_EQ(a->GetRect(r.data()), S_OK);
    EXPECT_EQ(r, Box({1.5, 2, 3, 4.25}));

    // Remove the first; the others move up.
    ASSERT_EQ(p->RemoveAnnots(0, 1), S_OK);
    ASSERT_EQ(p->GetAnnotCount(&n), S_OK);
    EXPECT_EQ(n, 2);
    ComPtr<IQZK_Annotation> first;
    ASSERT_EQ(p->GetAnnot(0, first.put()), S_OK);
    ASSERT_EQ(first->GetRect(r.data()), S_OK);
    EXPECT_EQ(r, Box({1.5, 2, 3, 4.25}));
    EXPECT_EQ(p->RemoveAnnots(1, 2), E_INVALIDARG);
    EXPECT_EQ(p->GetAnnotCount(&n), S_OK);
    EXPECT_EQ(n, 2);
    ComPtr<IQZK_Annotation> none;
    EXPECT_EQ(p->GetAnnot(2, none.put()), E_INVALIDARG);

    // A page without /Annots has none.
    PdfBuilder plain;
    plain.AddPage();
    Opened q = OpenPdf(plain.WriteTo(dir / "plain.pdf"));
    ASSERT_EQ(q.hr, S_OK);
    ASSERT_EQ(PageAt(q.doc.get(), 0)->GetAnnotCount(&n), S_OK);
    EXPECT_EQ(n, 0);
}

// A widget taken off its page leaves the form's field tree: its parent's kids or the form's
// fields lose it, and a parent left without kids goes from the tree too.  Other annotations
// leave the form as it is.
TEST(Pages, RemovedWidgetsLeaveTheFieldTree)
{
    TestDir dir;
    PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    QPDFObjectHandle merged = b.AddAnnotation(page, "/Widget", {0, 0, 10, 10});
    merged.replaceKey("/T", QPDFObjectHandle::newUnicodeString("alone"));
    QPDFObjectHandle parent =
        b.Pdf().makeIndirectObject(QPDFObjectHandle::parse("<< /T (group) /FT /Btn /Kids [] >>"));
    QPDFObjectHandle kid1 = b.AddAnnotation(page, "/Widget", {20, 0, 30, 10});
    QPDFObjectHandle kid2 = b.AddAnnotation(page, "/Widget", {40, 0, 50, 10});
    b.AddAnnotation(page, "/Text", {60, 0, 70, 10});
    for (QPDFObjectHandle kid : {kid1, kid2}) {
        kid.replaceKey("/Parent", parent);
        parent.getKey("/Kids").appendItem(kid);
    }
    QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
    form.replaceKey("/Fields", QPDFObjectHandle::newArray({merged, parent}));
    b.Root().replaceKey("/AcroForm", form);
    Opened o = OpenPdf(b.WriteTo(dir / "fields.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_Page> p = PageAt(o.doc.get(), 0);
    QPDF& pdf = qzk::StateOf(o.doc.get())->Pdf();
    auto fields = [&] {
        std::vector<std::string> names;
        for (QPDFObjectHandle f : pdf.getRoot().getKey("/AcroForm").getKey("/Fields").aitems())
            names.push_back(f.getKey("/T").getUTF8Value());
        return names;
    };
    auto kids = [&] {
        for (QPDFObjectHandle f : pdf.getRoot().getKey("/AcroForm").getKey("/Fields").aitems())
            if (f.getKey("/T").getUTF8Value() == "group") return f.getKey("/Kids").getArrayNItems();
        return -1;
    };

    ASSERT_EQ(p->RemoveAnnots(3, 1), S_OK); // the text annotation
    EXPECT_EQ(fields(), (std::vector<std::string>{"alone", "group"}));
    EXPECT_EQ(kids(), 2);
    ASSERT_EQ(p->RemoveAnnots(1, 1), S_OK); // one kid of two
    EXPECT_EQ(fields(), (std::vector<std::string>{"alone", "group"}));
    EXPECT_EQ(kids(), 1);
    ASSERT_EQ(p->RemoveAnnots(1, 1), S_OK); // the last kid: the group goes
    EXPECT_EQ(fields(), (std::vector<std::string>{"alone"}));
    ASSERT_EQ(p->RemoveAnnots(0, 1), S_OK); // the field that is its own widget
    EXPECT_TRUE(fields().empty());
}

} // namespace
} // namespace qztest
