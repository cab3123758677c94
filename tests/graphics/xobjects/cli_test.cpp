// End to end: pdfa-convert to PDF/A-1b over a file whose images and XObjects break the image
// rules (JPEG 2000 without colour space or depth, interpolation, alternate images, OPI, a
// PostScript XObject); the output passes qpdf --check, draws what the input drew, and the
// PDF/A-1b validator no longer finds the image rules it found in the input.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <filesystem>
#include <set>
#include <string>

#include "tests/cli/CliSupport.h"
#include "tests/graphics/xobjects/XObjectFixture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"

namespace
{

namespace fs = std::filesystem;
using clitest::Result;
using clitest::RunProcess;

fs::path Validator()
{
    // The validator lies in a directory beside the source tree and may be absent, so the tests
    // look for it before they run it.
    return fs::path(QZ_SOURCE_DIR) / ".." / "shared" / "tools" / "pdfa-validate";
}

// The rule codes the validator reports for a file (its lines "  code : text").
std::set<std::string> FailedRules(const fs::path& file, std::string* output)
{
    // The full text also goes back through output, so that a failed expectation can print what the
    // validator said.
    Result r = RunProcess({Validator().string(), file.string()});
    *output = r.output;
    std::set<std::string> codes;
    std::size_t at = 0;
    while (at < r.output.size()) {
        std::size_t end = r.output.find('\n', at);
        // A last line without a newline ends at the end of the text; at then moves past the size
        // and the loop stops.
        if (end == std::string::npos) end = r.output.size();
        std::string line = r.output.substr(at, end - at);
        at = end + 1;
        std::size_t first = line.find_first_not_of(' ');
        // Blank lines and lines that do not begin with a digit after their indent hold no code.
        // The cast matters because isdigit is undefined for negative char values.
        if (first == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[first])))
            continue;
        // For "  2.3.2 : text", first is 2 and the next space is at 7, so five characters,
        // "2.3.2", are kept. A code reported several times is stored once.
        codes.insert(line.substr(first, line.find_first_of(" :", first) - first));
    }
    return codes;
}

fs::path Fixture(const fs::path& dir)
{
    qztest::PdfBuilder b;
    const std::string jpx = xotest::EncodeJpx(8, 6, 3, 8, OPJ_CLRSPC_SRGB, [](int c, int x, int y) {
        return xotest::Pattern(8, c, x, y);
    });
    // Makes a stream owned by the builder's document and copies the parsed keys into the
    // dictionary the stream already has.
    auto stream = [&](const std::string& dict, const std::string& data) {
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&b.Pdf(), data);
        QPDFObjectHandle d = QPDFObjectHandle::parse(dict);
        for (const std::string& k : d.getKeys())
            s.getDict().replaceKey(k, d.getKey(k));
        return s;
    };
    // The dictionary has neither /ColorSpace nor /BitsPerComponent. PDF allows that for JPXDecode,
    // where the data itself gives them, so the converter has to work them out.
    QPDFObjectHandle jpeg2000 =
        stream("<< /Type /XObject /Subtype /Image /Width 8 /Height 6 /Filter /JPXDecode >>", jpx);
    std::string rgb;
    // 48 bytes for 4 x 4 RGB pixels, rising by 5 to 47 * 5 = 235, so no value wraps round.
    for (int i = 0; i < 4 * 4 * 3; ++i)
        rgb += char(i * 5);
    QPDFObjectHandle alternate = stream("<< /Type /XObject /Subtype /Image /Width 4 /Height 4 "
                                        "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                                        rgb);
    // This image breaks several rules at once: /Interpolate and /OPI are set here, and /Alternates
    // is added below with a second image that holds the same samples.
    QPDFObjectHandle image = stream("<< /Type /XObject /Subtype /Image /Width 4 /Height 4 "
                                    "/ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                    "/Interpolate true /OPI << /2.0 << /Type /OPI >> >> >>",
                                    rgb);
    QPDFObjectHandle alternates = QPDFObjectHandle::newArray();
    QPDFObjectHandle entry = QPDFObjectHandle::newDictionary();
    entry.replaceKey("/Image", alternate);
    alternates.appendItem(entry);
    image.getDict().replaceKey("/Alternates", alternates);
    // The PostScript XObject is drawn by the page too (/P0 Do), so the converter meets it in the
    // content as well as in the resources.
    QPDFObjectHandle ps = stream("<< /Type /XObject /Subtype /PS >>", "0 0 moveto\n");
    QPDFObjectHandle page = b.AddPage({0, 0, 300, 200}, "q 100 0 0 100 20 50 cm /J0 Do Q "
                                                        "q 8 0 0 8 160 50 cm /I0 Do Q /P0 Do\n");
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/J0", jpeg2000);
    xobjects.replaceKey("/I0", image);
    xobjects.replaceKey("/P0", ps);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    qztest::PdfBuilder::Write options;
    options.streamsAsGiven = true;
    return b.WriteTo(dir / "images.pdf", options);
}

TEST(XObjectsEndToEnd, PdfA1bOutputLosesTheImageRulesItBroke)
{
    qztest::TestDir dir;
    const fs::path in = Fixture(dir.path());
    const fs::path out = dir / "out.pdf";
    Result r = RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", in.string(), out.string()});
    // Everything below reads out.pdf, so a failed conversion ends the test here.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // qpdf exits with 0 only if it has neither errors nor warnings, so a file it merely warns
    // about fails as well.
    Result check = RunProcess({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.exitCode, 0) << check.output;

    QPDF q;
    q.processFile(out.string().c_str());
    // Goes through all objects of the file, not just those the page uses, so a forbidden stream
    // left behind unreferenced is found too.
    for (auto& object : q.getAllObjects()) {
        if (!object.isStream()) continue;
        QPDFObjectHandle d = object.getDict();
        // /Filter may be missing, a name or an array; searching its unparsed text covers the three
        // forms.
        EXPECT_EQ(d.getKey("/Filter").unparse().find("JPX"), std::string::npos);
        EXPECT_FALSE(d.hasKey("/Alternates"));
        EXPECT_FALSE(d.hasKey("/OPI"));
        // The key may stay with the value false; only true is forbidden.
        EXPECT_FALSE(d.getKey("/Interpolate").isBool() && d.getKey("/Interpolate").getBoolValue());
        if (d.getKey("/Subtype").unparse() == "/Image") {
            // A stencil mask has no colour space of its own, so /ImageMask stands in for it. The
            // bit depth is required of both kinds.
            EXPECT_TRUE(d.hasKey("/ColorSpace") || d.getKey("/ImageMask").isBool());
            EXPECT_TRUE(d.getKey("/BitsPerComponent").isInteger());
        }
    }
    // The page draws the two images and nothing else.
    EXPECT_LT(clitest::MeanDifference(clitest::Render(in, dir.path(), "a", 36).at(0),
                                      clitest::Render(out, dir.path(), "b", 36).at(0)),
              4.0);

    // The skip comes this late so that the checks above, which need no validator, still run on a
    // machine without it.
    if (!fs::exists(Validator()) || RunProcess({"sh", "-c", "command -v java"}).exitCode != 0)
        GTEST_SKIP() << "the PDF/A validator is not installed";
    std::string before, after;
    // The input is validated too: an empty result for the output means something only if the same
    // validator finds the rules broken before.
    const std::set<std::string> found = FailedRules(in, &before);
    const std::set<std::string> left = FailedRules(out, &after);
    // Forbidden keys (2.3) and forbidden values (2.3.2) among them.
    EXPECT_TRUE(found.count("2.3") && found.count("2.3.2")) << before;
    EXPECT_TRUE(left.empty()) << after;
}

// A DeviceCMYK inline image under the default sRGB intent: converted in the content, so the
// output breaks no colour rule.
TEST(XObjectsEndToEnd, PdfA1bConvertsACmykInlineImage)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    // Four CMYK pixels of 4 bytes make 16 bytes: nearly pure cyan, magenta and yellow, then a mix.
    // The low values are 0x01 and not 0x00, because a zero byte would end the string literal early
    // when it is turned into a string.
    b.AddPage({0, 0, 200, 200}, "q 100 0 0 100 50 50 cm BI /W 2 /H 2 /CS /CMYK /BPC 8 ID "
                                "\xff\x01\x01\x01\x01\xff\x01\x01\x01\x01\xff\x01"
                                "\x20\x40\x60\x10 EI Q\n");
    const fs::path in = b.WriteTo(dir / "in.pdf");
    const fs::path out = dir / "out.pdf";
    Result r = RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", in.string(), out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Result check = RunProcess({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_LT(clitest::MeanDifference(clitest::Render(in, dir.path(), "a", 36).at(0),
                                      clitest::Render(out, dir.path(), "b", 36).at(0)),
              8.0);

    if (!fs::exists(Validator()) || RunProcess({"sh", "-c", "command -v java"}).exitCode != 0)
        GTEST_SKIP() << "the PDF/A validator is not installed";
    std::string before, after;
    const std::set<std::string> found = FailedRules(in, &before);
    const std::set<std::string> left = FailedRules(out, &after);
    // Keeps 2.4 itself and its subrules such as 2.4.3. The dot in the prefix keeps out a code like
    // 2.40.
    auto colourRules = [](const std::set<std::string>& codes) {
        std::set<std::string> colour;
        for (const std::string& c : codes)
            if (c == "2.4" || c.rfind("2.4.", 0) == 0) colour.insert(c);
        return colour;
    };
    EXPECT_FALSE(colourRules(found).empty()) << before;
    EXPECT_TRUE(colourRules(left).empty()) << after;
    // Goes further than the colour rules: the validator must also end with exit code 0 for the
    // whole file.
    Result valid = RunProcess({Validator().string(), out.string()});
    EXPECT_EQ(valid.exitCode, 0) << valid.output;
}

// The family a colour space's colours are in: "rgb", "gray", "cmyk" or "other".
std::string Family(QPDFObjectHandle space)
{
    // Only the three device names count as a family; another name, such as /Pattern, gives
    // "other".
    if (space.isName()) {
        const std::string n = space.getName();
        return n == "/DeviceRGB"    ? "rgb"
               : n == "/DeviceGray" ? "gray"
               : n == "/DeviceCMYK" ? "cmyk"
                                    : "other";
    }
    if (!space.isArray() || space.getArrayNItems() < 2) return "other";
    const std::string kind = space.getArrayItem(0).getName();
    // An indexed space has the family of its base, item 1: a palette over an ICC profile with
    // three components is "rgb".
    if (kind == "/Indexed") return Family(space.getArrayItem(1));
    if (kind == "/ICCBased") {
        // The number of components in the profile stream's dictionary decides the family; the
        // profile itself is not read.
        const long long n = space.getArrayItem(1).getDict().getKey("/N").getIntValueAsInt();
        return n == 3 ? "rgb" : n == 1 ? "gray" : n == 4 ? "cmyk" : "other";
    }
    if (kind == "/CalRGB") return "rgb";
    if (kind == "/CalGray") return "gray";
    // Item 2 is the alternate space, so [/Separation /Spot /DeviceCMYK f] counts as "cmyk"
    // although its own colour is a single tint.
    if (kind == "/Separation" || kind == "/DeviceN") return Family(space.getArrayItem(2));
    return "other";
}

TEST(XObjectsEndToEnd, CorpusImagesEndInTheIntentsFamily)
{
    if (qztest::CorpusDir().empty()) GTEST_SKIP() << "the shared corpus is absent";
    qztest::TestDir dir;
    for (const char* name :
         {"cmyk-image.pdf", "grayscale-image.pdf", "imagemagick-images.pdf", "imagemagick-lzw.pdf",
          "imagemagick-ASCII85Decode.pdf", "imagemagick-CCITTFaxDecode.pdf",
          "GeoTopo-komprimiert.pdf", "google-doc-document.pdf"}) {
        SCOPED_TRACE(name);
        const fs::path in = qztest::CorpusDir() / name;
        const fs::path out = dir / name;
        // The default target: PDF/A-2b with the sRGB intent.
        Result r = RunProcess({QZ_CLI_PATH, "--quiet", in.string(), out.string()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        QPDF q;
        q.processFile(out.string().c_str());
        int images = 0;
        for (QPDFObjectHandle page : q.getAllPages()) {
            QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
            if (!xobjects.isDictionary()) continue;
            for (const std::string& key : xobjects.getKeys()) {
                QPDFObjectHandle d = xobjects.getKey(key).getDict();
                // Form XObjects and stencil masks are passed over, as neither has an image colour
                // space to judge.
                if (d.getKey("/Subtype").unparse() != "/Image" || d.getKey("/ImageMask").isBool())
                    continue;
                // An image used on two pages counts twice, which does no harm: the total only has
                // to be above zero.
                ++images;
                const std::string family = Family(d.getKey("/ColorSpace"));
                // Gray is accepted beside RGB under the sRGB intent; "cmyk" and "other" fail.
                EXPECT_TRUE(family == "rgb" || family == "gray")
                    << key << ": " << d.getKey("/ColorSpace").unparse();
            }
        }
        // Without this, a file in which the loops found no image would pass with nothing checked.
        EXPECT_GT(images, 0);
    }
}
} // namespace
