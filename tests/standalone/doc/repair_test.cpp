// Opening files whose page tree is lost or unusable: a new tree made of the surviving page
// objects, in a known order, saved as a full rewrite that qpdf accepts; a clear error when no
// page object survives.
#include <fstream>

#include <qpdf/QPDF.hh>

#include "tests/standalone/doc/DocFixture.h"
#include "tests/support/RawPdf.h"
#include "tests/support/corpus.h"

namespace qztest
{
namespace
{

// A content stream the pages share.
std::string Content()
{
    const std::string data = "0 0 m 50 50 l S";
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A page whose media box width tells it apart (no width: no /MediaBox).
std::string Page(int parent, int width, const std::string& extra = "")
{
    std::string s = "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /Contents 99 0 R";
    if (width) s += " /MediaBox [0 0 " + std::to_string(width) + " 100]";
    return s + extra + " >>";
}

struct RepairCase {
    const char* name;
    std::vector<std::pair<int, std::string>> objects; // catalog is object 1
    std::vector<double> widths;                       // the pages' widths, in page order
    std::vector<LONG> rotations;                      // empty: all 0
    bool repaired;                                    // a new tree was made
};

std::vector<RepairCase> Cases()
{
    const std::string catalogTo20 = "<< /Type /Catalog /Pages 20 0 R >>";
    const std::string catalogTo2 = "<< /Type /Catalog /Pages 2 0 R >>";
    return {
        // /Pages names an object the file does not have: object-number order.
        {"danglingTree",
         {{1, catalogTo20}, {5, Page(20, 500)}, {3, Page(20, 300)}, {4, Page(20, 400)}},
         {300, 400, 500},
         {},
         true},
        // /Pages names a number, not a dictionary.
        {"treeNotADictionary",
         {{1, catalogTo2}, {2, "42"}, {4, Page(2, 400)}, {3, Page(2, 300)}},
         {300, 400},
         {},
         true},
        // The linearization dictionary names the first page.
        {"linearizedFirstPage",
         {{9, "<< /Linearized 1 /O 7 /N 3 >>"},
          {1, catalogTo20},
          {3, Page(20, 300)},
          {7, Page(20, 700)},
          {5, Page(20, 500)}},
         {700, 300, 500},
         {},
         true},
        // An intermediate node survives: its /Kids order holds, and what its pages inherited
        // from it (media box, rotation) is now on the pages.
        {"survivingNode",
         {{1, catalogTo20},
          {10, "<< /Type /Pages /Parent 20 0 R /Kids [5 0 R 4 0 R] /Count 2"
               " /MediaBox [0 0 250 100] /Rotate 90 >>"},
          {4, Page(10, 0)},
          {5, Page(10, 500)},
          {3, Page(20, 300)}},
         {300, 500, 250},
         {0, 90, 90},
         true},
        // The linearized first page leads even where a surviving node lists it later.
        {"linearizedFirstPageUnderANode",
         {{9, "<< /Linearized 1 /O 7 /N 3 >>"},
          {1, catalogTo20},
          {10, "<< /Type /Pages /Parent 20 0 R /Kids [4 0 R 7 0 R] /Count 2 >>"},
          {4, Page(10, 400)},
          {7, Page(10, 700)},
          {3, Page(20, 300)}},
         {700, 400, 300},
         {},
         true},
        // A tree that walks to no page while page objects exist.
        {"emptyTreeWithPageObjects",
         {{1, catalogTo2}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {3, Page(2, 300)}},
         {300},
         {},
         true},
        // Nothing to rebuild from: an empty document stays one.
        {"emptyTreeNoPageObjects",
         {{1, catalogTo2}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}},
         {},
         {},
         false},
    };
}

std::vector<double> Widths(IQZK_Document* doc)
{
    std::vector<double> w;
    for (LONG i = 0, n = PageCount(doc); i < n; ++i) {
        double box[4] = {0, 0, 0, 0};
        EXPECT_EQ(PageAt(doc, i)->GetBox(QZK_BOX_MEDIA, box), S_OK);
        w.push_back(box[2] - box[0]);
    }
    return w;
}

// Every page of the tree in path points back at its parent (here: the one root).
void ExpectParentsPointAtTheTree(const std::filesystem::path& path)
{
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(path.string().c_str());
    QPDFObjectHandle root = q.getRoot().getKey("/Pages");
    ASSERT_TRUE(root.isIndirect());
    for (QPDFObjectHandle page : q.getAllPages()) {
        QPDFObjectHandle parent = page.getKey("/Parent");
        ASSERT_TRUE(parent.isIndirect());
        EXPECT_EQ(parent.getObjGen(), root.getObjGen());
    }
    EXPECT_EQ(root.getKey("/Count").getIntValueAsInt(), int(q.getAllPages().size()));
}

TEST(PageTreeRepair, PageObjectsMakeANewTreeInAKnownOrder)
{
    TestDir dir;
    for (RepairCase c : Cases()) {
        SCOPED_TRACE(c.name);
        c.objects.push_back({99, Content()});
        const std::string bytes = AssembleRawPdf(c.objects, 1);
        const auto input = dir / (std::string(c.name) + ".pdf");
        std::ofstream(input, std::ios::binary) << bytes;

        Opened o = OpenPdf(input);
        ASSERT_EQ(o.hr, S_OK) << o.message;
        EXPECT_EQ(Widths(o.doc.get()), c.widths);
        for (std::size_t i = 0; i < c.rotations.size(); ++i) {
            LONG r = -1;
            EXPECT_EQ(PageAt(o.doc.get(), LONG(i))->GetRotation(&r), S_OK);
            EXPECT_EQ(r, c.rotations[i]) << "page " << i;
        }
        ComPtr<IQZS_Document> cos;
        ASSERT_EQ(o.doc->GetCosDocument(cos.put()), S_OK);
        int flags = 0;
        ASSERT_EQ(cos->GetSaveFlags(&flags), S_OK);
        EXPECT_EQ((flags & QZS_SAVE_REPAIRED) != 0, c.repaired) << "flags " << flags;

        const auto saved = dir / (std::string(c.name) + "-saved.pdf");
        ASSERT_EQ(o.doc->SaveToFile(Bstr(std::string_view(saved.string())).get(), nullptr,
                                    QZK_SAVE_DEFAULT),
                  S_OK)
            << qzhost::LastErrorMessage();
        ProgramResult check = QpdfCheck(saved);
        EXPECT_EQ(check.status, 0) << check.output;
        ExpectParentsPointAtTheTree(saved);
        Opened again = OpenPdf(saved);
        ASSERT_EQ(again.hr, S_OK) << again.message;
        EXPECT_EQ(Widths(again.doc.get()), c.widths);
        o.doc->Close(0);
        EXPECT_EQ(ReadFileBytes(input), bytes) << "the input is never modified";
    }
}

// Without a single page object there is nothing to repair from: the clear error stays.
TEST(PageTreeRepair, NoPageObjectsIsAClearError)
{
    TestDir dir;
    struct {
        const char* name;
        std::vector<std::pair<int, std::string>> objects;
    } cases[] = {
        {"danglingTree", {{1, "<< /Type /Catalog /Pages 20 0 R >>"}}},
        {"noPagesKey", {{1, "<< /Type /Catalog >>"}, {2, "<< /Type /Pages /Kids [] >>"}}},
        {"pageTypeOnAStream",
         {{1, "<< /Type /Catalog /Pages 20 0 R >>"},
          {2, "<< /Type /Page /Length 0 >>\nstream\n\nendstream"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = AssembleRawPdf(c.objects, 1);
        const auto input = dir / (std::string(c.name) + ".pdf");
        std::ofstream(input, std::ios::binary) << bytes;
        Opened o = OpenPdf(input);
        EXPECT_EQ(o.hr, E_BAD_PDF);
        EXPECT_FALSE(o.doc);
        EXPECT_NE(o.message.find("damaged beyond repair: it has no page tree"), std::string::npos)
            << o.message;
        EXPECT_EQ(ReadFileBytes(input), bytes);
    }
}

// The corpus file whose main cross-reference section and page tree are lost (objects 79 to
// 174 are gone with them, and one of the four pages its linearization data counts): the three
// page objects that survive open as its pages, the linearized first page first, and the file
// saves to one qpdf accepts.
TEST(PageTreeRepair, CorpusFileWithoutItsPageTreeOpensWithItsSurvivingPages)
{
    QZ_REQUIRE_CORPUS();
    const auto file = CorpusDir() / "unreadablemetadata.pdf";
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string before = ReadFileBytes(file);
    Opened o = OpenPdf(file);
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ASSERT_EQ(PageCount(o.doc.get()), 3);
    // The pages' art boxes tell them apart: objects 178 (the linearized first page), 1, 43.
    const double artLeft[] = {28.5, 21.9771, 26.7744};
    for (LONG i = 0; i < 3; ++i) {
        double art[4], media[4];
        ASSERT_EQ(PageAt(o.doc.get(), i)->GetBox(QZK_BOX_ART, art), S_OK);
        EXPECT_NEAR(art[0], artLeft[i], 1e-3) << "page " << i;
        ASSERT_EQ(PageAt(o.doc.get(), i)->GetBox(QZK_BOX_MEDIA, media), S_OK);
        EXPECT_NEAR(media[2], 596.276, 1e-3);
        EXPECT_NEAR(media[3], 841.89, 1e-3);
    }
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(o.doc->GetCosDocument(cos.put()), S_OK);
    int flags = 0;
    ASSERT_EQ(cos->GetSaveFlags(&flags), S_OK);
    EXPECT_NE(flags & QZS_SAVE_REPAIRED, 0);

    TestDir dir;
    const auto saved = dir / "saved.pdf";
    ASSERT_EQ(o.doc->SaveToFile(Bstr(std::string_view(saved.string())).get(), nullptr,
                                QZK_SAVE_CLASSIC_XREF),
              S_OK)
        << qzhost::LastErrorMessage();
    ProgramResult check = QpdfCheck(saved);
    EXPECT_EQ(check.status, 0) << check.output;
    ExpectParentsPointAtTheTree(saved);
    Opened again = OpenPdf(saved);
    ASSERT_EQ(again.hr, S_OK) << again.message;
    EXPECT_EQ(PageCount(again.doc.get()), 3);
    o.doc->Close(0);
    EXPECT_EQ(ReadFileBytes(file), before) << "the input is never modified";
}

} // namespace
} // namespace qztest
