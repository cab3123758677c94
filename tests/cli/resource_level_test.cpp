// pdfa-convert end to end on a file whose graphics state carries what PDF/A forbids and whose
// page draws an image through a zero matrix: the output passes qpdf's check, its graphics
// state and content are repaired, and the independent validator no longer finds the transfer
// function it finds in the input.
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"
#include "tests/support/fonts.h"

namespace
{

using clitest::RunProcess;

// The validator's text for a transfer function in a graphics state (rule 2.3).
constexpr const char* kTransferRule = "No TR key expected in Extended graphics state";

std::filesystem::path Fixture(const qztest::TestDir& dir)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page =
        b.AddPage({0, 0, 200, 200}, "/GS1 gs 0 0 50 50 re f\nq 0 0 0 0 10 10 cm /Im1 Do Q\n");
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&b.Pdf(), std::string(1, '\x80'));
    QPDFObjectHandle d = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width 1 "
                                                 "/Height 1 /ColorSpace /DeviceGray "
                                                 "/BitsPerComponent 8 >>");
    for (const std::string& k : d.getKeys())
        image.getDict().replaceKey(k, d.getKey(k));
    QPDFObjectHandle resources = QPDFObjectHandle::parse(
        "<< /ExtGState << /GS1 << /Type /ExtGState /TR /Identity /HTP [0 0] /RI /Colorful "
        "/HT << /HalftoneType 1 /HalftoneName (Round) /Frequency 60 /Angle 45 /SpotFunction "
        "/Round >> >> >> /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/Im1", image);
    page.replaceKey("/Resources", resources);
    return b.WriteTo(dir / "in.pdf");
}

// The decoded content streams of a page, one after the other.
std::string ContentOf(QPDFObjectHandle page)
{
    std::string out;
    for (QPDFObjectHandle stream : page.getKey("/Contents").wrapInArray().getArrayAsVector()) {
        std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_all);
        out.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        out += "\n";
    }
    return out;
}

TEST(ResourceLevelEndToEnd, Pdfa1bOutputLosesTheForbiddenGraphicsStateKeys)
{
    QZ_REQUIRE_CORPUS();
    QZ_REQUIRE_PINNED_FONTS();
    const std::filesystem::path validator =
        qztest::CorpusDir().parent_path() / "tools" / "pdfa-validate";
    ASSERT_TRUE(std::filesystem::exists(validator)) << validator;
    qztest::TestDir dir, tmp;
    const std::filesystem::path in = Fixture(dir);
    const std::filesystem::path out = dir / "out.pdf";

    const clitest::Result before = RunProcess({validator.string(), in.string()});
    ASSERT_NE(before.output.find(kTransferRule), std::string::npos) << before.output;

    const clitest::Result r =
        RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", in.string(), out.string()},
                   {"TMPDIR=" + tmp.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(tmp.Files().empty());
    const clitest::Result check = RunProcess({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.exitCode, 0) << check.output;

    QPDF pdf;
    pdf.processFile(out.string().c_str());
    QPDFObjectHandle page = pdf.getAllPages().at(0);
    QPDFObjectHandle gs = page.getKey("/Resources").getKey("/ExtGState").getKey("/GS1");
    EXPECT_EQ(gs.unparseResolved(),
              QPDFObjectHandle::parse("<< /Type /ExtGState /RI "
                                      "/RelativeColorimetric /HT << /HalftoneType "
                                      "1 /Frequency 60 /Angle 45 /SpotFunction "
                                      "/Round >> >>")
                  .unparse());
    const std::string content = ContentOf(page);
    EXPECT_EQ(content.find("Do"), std::string::npos) << content;
    EXPECT_NE(content.find("re"), std::string::npos) << content;

    const clitest::Result after = RunProcess({validator.string(), out.string()});
    EXPECT_EQ(after.output.find(kTransferRule), std::string::npos) << after.output;
    EXPECT_EQ(after.output.find("2.3 :"), std::string::npos) << after.output;
}

// A halftone type PDF/A-2 and later forbid fails their runs (the file would not conform), with
// no output; where the type is no rule of the standard the finding is recorded and the run goes
// on.
TEST(ResourceLevelEndToEnd, ForbiddenHalftoneTypeFailsThePartsThatForbidIt)
{
    QZ_REQUIRE_PINNED_FONTS();
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "/GS1 gs 0 0 50 50 re f\n");
    page.replaceKey("/Resources",
                    QPDFObjectHandle::parse("<< /ExtGState << /GS1 << /HT << /HalftoneType 6 "
                                            "/Width 1 /Height 1 >> >> >> >>"));
    const std::filesystem::path in = b.WriteTo(dir / "in.pdf");
    const struct {
        const char* target;
        int exitCode;
    } cases[] = {{"pdfa-1b", 0}, {"pdfa-2b", 1}, {"pdfa-4", 1}, {"pdfx-3", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::filesystem::path out = dir / (std::string(c.target) + ".pdf");
        const clitest::Result r =
            RunProcess({QZ_CLI_PATH, "--quiet", "--to", c.target, in.string(), out.string()});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_EQ(std::filesystem::exists(out), c.exitCode == 0);
    }
}

} // namespace
