// Content streams that several pages share and that no converter changes stay one shared
// stream in the output, with their data unchanged.  A page whose content a converter edits gets
// a stream of its own, and the pages that share the old one keep drawing it.
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <string>
#include <vector>

#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"

namespace clitest
{
namespace
{
using H = QPDFObjectHandle;
using qztest::TestDir;

std::string Data(H stream)
{
    std::shared_ptr<Buffer> b = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Pages 0 to 3 draw one stream; pages 4 and 5 draw the same two streams.
std::filesystem::path BuildShared(const TestDir& dir)
{
    qztest::PdfBuilder b;
    H first = b.AddPage({0, 0, 200, 200}, "0 0 m 100 100 l S\n");
    for (int i = 1; i < 4; ++i)
        b.AddPage({0, 0, 200, 200}).replaceKey("/Contents", first.getKey("/Contents"));
    H a = H::newStream(&b.Pdf(), "q 1 0 0 1 10 10 cm\n");
    H c = H::newStream(&b.Pdf(), "0 0 50 50 re S Q\n");
    for (int i = 0; i < 2; ++i) {
        H contents = H::newArray();
        contents.appendItem(a);
        contents.appendItem(c);
        b.AddPage({0, 0, 200, 200}).replaceKey("/Contents", contents);
    }
    return b.WriteTo(dir / "shared.pdf");
}

TEST(SharedContent, StreamsNoConverterChangesStayShared)
{
    TestDir dir;
    const std::filesystem::path in = BuildShared(dir);
    for (const char* target : {"pdfa-2b", "pdfa-4", "pdfx-4"}) {
        SCOPED_TRACE(target);
        const std::filesystem::path out = dir / (std::string(target) + ".pdf");
        Result r = RunProcess({QZ_CLI_PATH, "--quiet", "--to", target, in.string(), out.string()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        QPDF q;
        q.processFile(out.string().c_str());
        std::vector<H> pages = q.getAllPages();
        ASSERT_EQ(pages.size(), 6u);
        H shared = pages[0].getKey("/Contents");
        ASSERT_TRUE(shared.isStream());
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(pages[i].getKey("/Contents").getObjGen(), shared.getObjGen()) << "page " << i;
        EXPECT_EQ(Data(shared), "0 0 m 100 100 l S\n");
        std::set<QPDFObjGen> streams;
        for (int i = 4; i < 6; ++i) {
            H contents = pages[i].getKey("/Contents");
            ASSERT_TRUE(contents.isArray()) << "page " << i;
            ASSERT_EQ(contents.getArrayNItems(), 2);
            EXPECT_EQ(Data(contents.getArrayItem(0)) + Data(contents.getArrayItem(1)),
                      "q 1 0 0 1 10 10 cm\n0 0 50 50 re S Q\n");
            streams.insert(contents.getArrayItem(0).getObjGen());
            streams.insert(contents.getArrayItem(1).getObjGen());
        }
        EXPECT_EQ(streams.size(), 2u);
    }
}

// A part-1 run paints a highlight's appearance into its page: that page's content is edited,
// the other page that drew the same stream keeps it.
TEST(SharedContent, AnEditedPageGetsAStreamOfItsOwn)
{
    TestDir dir;
    qztest::PdfBuilder b;
    H first = b.AddPage({0, 0, 200, 200}, "0 0 m 100 100 l S\n");
    H second = b.AddPage({0, 0, 200, 200});
    second.replaceKey("/Contents", first.getKey("/Contents"));
    H appearance = H::newStream(&b.Pdf(), "1 1 0 rg 0 0 20 10 re f\n");
    appearance.getDict().replaceKey("/Type", H::parse("/XObject"));
    appearance.getDict().replaceKey("/Subtype", H::parse("/Form"));
    appearance.getDict().replaceKey("/BBox", H::parse("[0 0 20 10]"));
    H highlight = b.AddAnnotation(second, "/Highlight", {10, 10, 30, 20});
    highlight.replaceKey("/AP", H::newDictionary());
    highlight.getKey("/AP").replaceKey("/N", appearance);
    highlight.replaceKey("/QuadPoints", H::parse("[10 20 30 20 10 10 30 10]"));
    const std::filesystem::path in = b.WriteTo(dir / "in.pdf");
    const std::filesystem::path out = dir / "out.pdf";
    Result r = RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", in.string(), out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    QPDF q;
    q.processFile(out.string().c_str());
    std::vector<H> pages = q.getAllPages();
    ASSERT_EQ(pages.size(), 2u);
    H kept = pages[0].getKey("/Contents");
    H edited = pages[1].getKey("/Contents");
    ASSERT_TRUE(kept.isStream());
    ASSERT_TRUE(edited.isStream());
    EXPECT_NE(kept.getObjGen(), edited.getObjGen());
    EXPECT_EQ(Data(kept), "0 0 m 100 100 l S\n");
    const std::string data = Data(edited);
    EXPECT_NE(data.find("100 100 l"), std::string::npos) << data;
    EXPECT_NE(data.find("Do"), std::string::npos) << "the highlight is not painted:\n" << data;
}

} // namespace
} // namespace clitest
