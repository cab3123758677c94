// End to end: pdfa-convert --to pdfa-1b of files whose vector content paints in DeviceCMYK or in
// a Separation over DeviceCMYK (no images, no text) converts those colours to the output
// intent's RGB model: the independent PDF/A-1b validator, which finds the colour rules (2.4.x)
// broken in the CMYK input, finds none of them broken in its output, and the Separation paints
// through a Separation over DeviceRGB.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"

namespace
{

namespace fs = std::filesystem;
using clitest::Result;
using clitest::RunProcess;

fs::path Validator()
{
    return fs::path(QZ_SOURCE_DIR) / ".." / "shared" / "tools" / "pdfa-validate";
}

// The codes of the colour rules (2.4.x) the validator reports broken in file.
std::set<std::string> ColourRulesBroken(const fs::path& file)
{
    Result v = RunProcess({Validator().string(), file.string()});
    std::set<std::string> codes;
    std::istringstream lines(v.output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("2.4", 0) == 0) codes.insert(line.substr(0, line.find(' ')));
    return codes;
}

std::string PageContent(const fs::path& file)
{
    QPDF pdf;
    pdf.processFile(file.string().c_str());
    QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
    std::string text;
    for (QPDFObjectHandle stream : page.getPageContents()) {
        std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_all);
        text.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return text;
}

fs::path Convert(const fs::path& in)
{
    const fs::path out = in.parent_path() / ("a1b-" + in.filename().string());
    Result r = RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", in.string(), out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return out;
}

class VectorColourCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!fs::exists(Validator()) || RunProcess({"sh", "-c", "command -v java"}).exitCode != 0)
            GTEST_SKIP() << "the PDF/A validator is not installed";
    }
    qztest::TestDir dir;
};

TEST_F(VectorColourCli, CmykPathsPassThePdfA1bColourRules)
{
    qztest::PdfBuilder b;
    b.AddPage({0, 0, 200, 200}, "0 0 0 1 k 10 10 50 50 re f\n"
                                "1 0 0 0 K 2 w 70 10 50 50 re S\n"
                                "0.5 0.5 0 0 k 0 0 1 0 K 10 70 50 50 re B\n");
    const fs::path in = b.WriteTo(dir / "cmyk.pdf");
    ASSERT_FALSE(ColourRulesBroken(in).empty()) << "the input breaks colour rules";

    const fs::path out = Convert(in);
    EXPECT_EQ(ColourRulesBroken(out), std::set<std::string>());
    // No CMYK operator is left in the page; what paints now is the output intent's RGB.
    const std::string content = PageContent(out);
    EXPECT_EQ(content.find(" k\n"), std::string::npos) << content;
    EXPECT_EQ(content.find(" K\n"), std::string::npos) << content;
    EXPECT_NE(content.find("/DeviceRGB cs"), std::string::npos) << content;
    EXPECT_NE(content.find("/DeviceRGB CS"), std::string::npos) << content;
}

TEST_F(VectorColourCli, SeparationOverCmykPaintsThroughASeparationOverRgb)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "/Sp cs 1 scn 10 70 50 50 re f\n");
    page.replaceKey("/Resources",
                    QPDFObjectHandle::parse(
                        "<< /ColorSpace << /Sp [/Separation /Spot /DeviceCMYK << /FunctionType 2 "
                        "/Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.6 1 0] /N 1 >>] >> >>"));
    const fs::path in = b.WriteTo(dir / "separation.pdf");
    ASSERT_FALSE(ColourRulesBroken(in).empty()) << "the input breaks colour rules";
    const fs::path out = Convert(in);
    // The original space is no longer named by the content, and the save drops it.
    EXPECT_EQ(ColourRulesBroken(out), std::set<std::string>());
    QPDF pdf;
    pdf.processFile(out.string().c_str());
    QPDFPageObjectHelper converted = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
    const std::string content = PageContent(out);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(content, m, std::regex("/(\\w+) cs\\s+1 scn"))) << content;
    QPDFObjectHandle space = converted.getObjectHandle()
                                 .getKey("/Resources")
                                 .getKey("/ColorSpace")
                                 .getKey("/" + m[1].str());
    ASSERT_TRUE(space.isArray()) << content;
    EXPECT_EQ(space.getArrayItem(0).unparse(), "/Separation");
    EXPECT_EQ(space.getArrayItem(1).unparse(), "/Spot");
    EXPECT_EQ(space.getArrayItem(2).unparse(), "/DeviceRGB");
}

} // namespace
