// Rasterising end to end: pdfa-convert over a form XObject that draws itself and over text of
// a font that cannot be embedded, at two resolutions; the output is read back with qpdf and
// rendered with pdftoppm.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/CliSupport.h"
#include "tests/support/PageRaster.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/fonts.h"

namespace clitest
{
namespace
{
using H = QPDFObjectHandle;
using qztest::TestDir;

// The child process gets tmp as its TMPDIR, so a test can check after the run that tmp.Files() is
// empty and no working files were left behind. Keep tmp apart from the directory with the input,
// output and report, or that check would find those files.
Result Convert(const std::vector<std::string>& args, const std::filesystem::path& tmp)
{
    std::vector<std::string> argv{QZ_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {"TMPDIR=" + tmp.string()});
}

// A page that draws the form F at (20, 20); F paints a black square over its lower left
// quarter and draws itself again with scale (at 50, 50 of its own space).
std::filesystem::path SelfInvokingForm(const TestDir& dir, const std::string& scale = "0.5")
{
    qztest::PdfBuilder b;
    H page = b.AddPage({0, 0, 200, 200}, "q 1 0 0 1 20 20 cm /F Do Q\n");
    // With the default scale of 0.5 the inner use maps the 100 x 100 box to (50, 50)-(100, 100) of
    // the form, clear of the black square. The scale is pasted in as text, so it has to be a valid
    // PDF number.
    H form = H::newStream(&b.Pdf(),
                          "0 g 0 0 50 50 re f q " + scale + " 0 0 " + scale + " 50 50 cm /F Do Q");
    H d = form.getDict();
    d.replaceKey("/Type", H::newName("/XObject"));
    d.replaceKey("/Subtype", H::newName("/Form"));
    d.replaceKey("/BBox", qztest::PdfBuilder::Numbers({0, 0, 100, 100}));
    H xobjects = H::newDictionary();
    xobjects.replaceKey("/F", form);
    H res = H::newDictionary();
    res.replaceKey("/XObject", xobjects);
    // The form and the page share one resource dictionary, so /F names the same stream in both.
    // This entry closes the cycle: without it the inner Do would find no form.
    d.replaceKey("/Resources", res);
    page.replaceKey("/Resources", res);
    return b.WriteTo(dir / "recursive.pdf");
}

// The names a content stream (or array of them) draws with Do.
std::vector<std::string> DrawnNames(H contents)
{
    struct Collect : H::ParserCallbacks {
        std::vector<std::string> names;
        // In a content stream the operand comes before its operator, so the name that Do draws is
        // the object seen just before it. It is updated after the test, or it would hold Do
        // itself.
        H last;
        void handleObject(H o) override
        {
            if (o.isOperator() && o.getOperatorValue() == "Do" && last.isName())
                names.push_back(last.getName());
            last = o;
        }
        void handleEOF() override {}
    } collect;
    H::parseContentStream(contents, &collect);
    return collect.names;
}

// Whether a form XObject that the page draws draws itself again (directly or through other
// forms), following what the contents draw (unused resource entries do not count).
bool DrawsASelfDrawingForm(H page)
{
    // Depth-first walk along the drawn forms. The path holds the forms of the current chain, not
    // every form seen, so a form drawn twice side by side is no cycle. For the fixture, the page's
    // /F puts F in the path, then F's own /F fails to insert and the answer is true.
    std::function<bool(H, H, std::set<QPDFObjGen>&)> visit = [&](H contents, H resources,
                                                                 std::set<QPDFObjGen>& path) {
        // Without resources no name resolves, so nothing is followed. A form is looked up only in
        // its own /Resources, never in those of the page.
        H x = resources.isDictionary() ? resources.getKey("/XObject") : H();
        for (const std::string& name : DrawnNames(contents)) {
            H form = x.isDictionary() ? x.getKey(name) : H();
            if (!form.isStream() || !form.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
                continue;
            if (!path.insert(form.getObjGen()).second) return true;
            const bool found = visit(form, form.getDict().getKey("/Resources"), path);
            // Leaving the form takes it off the chain, so that a sibling may draw it again without
            // counting as a cycle.
            path.erase(form.getObjGen());
            if (found) return true;
        }
        return false;
    };
    std::set<QPDFObjGen> path;
    return visit(page.getKey("/Contents"), page.getKey("/Resources"), path);
}

// The widths of the masked images of the file (the rasterised elements).
std::vector<int> MaskedImageWidths(QPDF& q)
{
    // Only an image whose /Mask is a stream counts; a colour key mask is an array and is passed
    // over. The search covers the whole file, so an image no page draws would count too.
    std::vector<int> widths;
    for (H o : q.getAllObjects())
        if (o.isStream() && o.getDict().getKey("/Subtype").isNameAndEquals("/Image") &&
            o.getDict().getKey("/Mask").isStream())
            widths.push_back(o.getDict().getKey("/Width").getIntValueAsInt());
    return widths;
}

TEST(Rasterising, SelfInvokingFormBecomesAnImageSizedByDpi)
{
    TestDir dir, tmp;
    const std::filesystem::path in = SelfInvokingForm(dir);
    {
        QPDF q;
        q.processFile(in.string().c_str());
        // The fixture must really hold the cycle, otherwise its absence from the output would
        // prove nothing.
        ASSERT_TRUE(DrawsASelfDrawingForm(q.getAllPages().at(0)));
    }
    // The expected width uses integer division: 50 * 150 / 72 gives 104 pixels and 50 * 300 / 72
    // gives 208.
    for (int dpi : {150, 300}) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        const std::filesystem::path out = dir / ("out" + std::to_string(dpi) + ".pdf");
        Result r = Convert({"--to", "pdfa-2b", "--dpi", std::to_string(dpi), "--report",
                            (dir / "report.txt").string(), in.string(), out.string()},
                           tmp.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("no effect"), std::string::npos) << r.output;
        const std::string report = qztest::ReadFileBytes(dir / "report.txt");
        EXPECT_NE(report.find("Invalid form has been rasterized"), std::string::npos) << report;
        EXPECT_EQ(report.find("Document contains invalid XForm"), std::string::npos) << report;

        QPDF q;
        q.processFile(out.string().c_str());
        EXPECT_FALSE(DrawsASelfDrawingForm(q.getAllPages().at(0)));
        // The inner use covers (50, 50)-(100, 100) of the form: 50 points wide.
        EXPECT_EQ(MaskedImageWidths(q), std::vector<int>{50 * dpi / 72});

        // What the form's own content paints is still there, at the same place.
        qztest::PageRaster page = qztest::RenderWithPdftoppm(out, 72, true);
        // At 72 dpi a pixel is a point, and rows count from the top, hence 200 - 45. Page point
        // (45, 45) is (25, 25) of the form, inside the black square; (100, 45) is (80, 25), right
        // of the square and below the inner use, so it stays white.
        ASSERT_GT(page.width, 0);
        EXPECT_EQ(page.At(45, 200 - 45), 0);
        EXPECT_EQ(page.At(100, 200 - 45), 255);
        EXPECT_TRUE(tmp.Files().empty());
    }
}

// No --dpi is passed, so the tool's default applies. At 300 dpi the inner use measures 0.1 * 300 /
// 72, about 0.42 of a pixel, so the run must report a removal instead of a rasterised form and
// leave no masked image.
TEST(Rasterising, SelfInvokingFormBelowAPixelIsRemoved)
{
    TestDir dir, tmp;
    // The inner use covers 0.1 x 0.1 points: less than a pixel at 300 dpi.
    const std::filesystem::path in = SelfInvokingForm(dir, "0.001");
    const std::filesystem::path out = dir / "out.pdf";
    Result r = Convert({"--quiet", "--to", "pdfa-2b", "--report", (dir / "report.txt").string(),
                        in.string(), out.string()},
                       tmp.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string report = qztest::ReadFileBytes(dir / "report.txt");
    EXPECT_NE(report.find("Removed invalid graphic element"), std::string::npos) << report;
    EXPECT_EQ(report.find("Invalid form has been rasterized"), std::string::npos) << report;
    QPDF q;
    q.processFile(out.string().c_str());
    EXPECT_FALSE(DrawsASelfDrawingForm(q.getAllPages().at(0)));
    EXPECT_TRUE(MaskedImageWidths(q).empty());
}

// A page showing text in a font that is not embedded and whose name no font of the pinned
// configuration answers.
std::filesystem::path UnknownFontText(const TestDir& dir)
{
    qztest::PdfBuilder b;
    H page = b.AddPage({0, 0, 300, 100}, "0 g BT /F1 24 Tf 20 40 Td (Rasterised text) Tj ET\n");
    // The test looks for this /BaseFont name in the report, so change both together. The font has
    // no descriptor and so no font program.
    page.replaceKey("/Resources",
                    H::parse("<< /Font << /F1 << /Type /Font /Subtype /TrueType /BaseFont "
                             "/QzNoSuchFamilyAnywhere /FirstChar 32 /LastChar 126 /Widths [" +
                             [] {
                                 // One width for each code from /FirstChar to /LastChar, 95 in
                                 // all. At 24 points a width of 500 advances 12 points, so the 15
                                 // characters run from x = 20 to 200 and stay on the page.
                                 std::string w;
                                 for (int i = 32; i <= 126; ++i)
                                     w += "500 ";
                                 return w;
                             }() +
                             "] /Encoding /WinAnsiEncoding >> >> >>"));
    return b.WriteTo(dir / "unknown-font.pdf");
}

int CountOperator(H contents, const std::string& op)
{
    struct Count : H::ParserCallbacks {
        std::string op;
        int n = 0;
        // The comparison adds 0 or 1. Only the given stream is counted, not the forms it draws.
        void handleObject(H o) override { n += o.isOperator() && o.getOperatorValue() == op; }
        void handleEOF() override {}
    } count;
    count.op = op;
    H::parseContentStream(contents, &count);
    return count.n;
}

TEST(Rasterising, TextOfAFontThatCannotBeEmbedded)
{
    // The fixture relies on the pinned font configuration: where some font answered the name, the
    // run could embed that one and have nothing to rasterise.
    QZ_REQUIRE_PINNED_FONTS();
    TestDir dir, tmp;
    const std::filesystem::path in = UnknownFontText(dir);
    std::vector<int> widths;
    for (int dpi : {150, 300}) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        const std::filesystem::path out = dir / "out.pdf";
        Result r = Convert({"--quiet", "--to", "pdfa-2b", "--dpi", std::to_string(dpi), "--report",
                            (dir / "report.txt").string(), in.string(), out.string()},
                           tmp.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string report = qztest::ReadFileBytes(dir / "report.txt");
        EXPECT_NE(report.find("Text objects of font QzNoSuchFamilyAnywhere were rasterized"),
                  std::string::npos)
            << report;
        EXPECT_EQ(report.find("font program is not embedded"), std::string::npos) << report;
        QPDF q;
        q.processFile(out.string().c_str());
        H page = q.getAllPages().at(0);
        // The text must be gone as text, with a single drawing operator in its place.
        EXPECT_EQ(CountOperator(page.getKey("/Contents"), "Tj"), 0);
        EXPECT_EQ(CountOperator(page.getKey("/Contents"), "Do"), 1);
        std::vector<int> w = MaskedImageWidths(q);
        ASSERT_EQ(w.size(), 1u);
        widths.push_back(w[0]);
        qztest::PageRaster before = qztest::RenderWithPdftoppm(in, 72, true);
        qztest::PageRaster after = qztest::RenderWithPdftoppm(out, 72, true);
        const double diff = qztest::MeanDiffOutsideEdges(after, before);
        // Both bounds are needed, as a negative result would pass the upper one.
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, 3.0);
        EXPECT_TRUE(tmp.Files().empty());
    }
    // Each round either stores a width or ends the test, so both entries exist here. The tolerance
    // covers rounding to whole pixels: 100.6 and 201.2 cut down to 100 and 201, one off the exact
    // double.
    EXPECT_NEAR(widths[1], 2 * widths[0], 1) << "the image's size follows --dpi";
}

// The same input without the fallback: the finding that rasterising keeps out of the report now
// fails the run, and no output file may remain.
TEST(Rasterising, NoRasterizeFailsOnTheUnembeddedFont)
{
    QZ_REQUIRE_PINNED_FONTS();
    TestDir dir, tmp;
    const std::filesystem::path in = UnknownFontText(dir);
    const std::filesystem::path out = dir / "out.pdf";
    Result r =
        Convert({"--no-rasterize", "--to", "pdfa-2b", in.string(), out.string()}, tmp.path());
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("font program is not embedded"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("no effect"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(tmp.Files().empty());
}

} // namespace
} // namespace clitest
