// pdfa-convert end to end: every corpus file converted to a file that qpdf accepts, with the
// header version and file identifier of the target, that renders like its input; the password
// file, cancellation by the console monitor and by Ctrl-C, usage errors, targets, and the print
// profile the build makes as a PDF/X output intent.
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cctype>

#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"

namespace clitest
{
namespace
{

using qztest::TestDir;

// Mean gray-level difference a page may show between input and output (0 to 255) at the
// comparison's 20 dpi: anti-aliasing of re-encoded content stays far below it, a lost image,
// a changed page size or a blank page far above.
constexpr double kPageTolerance = 2.0;
// Files whose images change colour family in the conversion (to the sRGB intent of the default
// target), with the difference that leaves between pdftoppm's rendering of the input, which
// shows DeviceCMYK without a profile, and the output, converted through the CMYK and sRGB
// profiles; a lost or blank image still differs far more.
struct ConvertedColours {
    const char* file;
    double tolerance;
};
constexpr ConvertedColours kConvertedColours[] = {{"cmyk-image.pdf", 24.0}};

double PageToleranceOf(const std::filesystem::path& file)
{
    for (const ConvertedColours& c : kConvertedColours)
        if (file.filename() == c.file) return c.tolerance;
    return kPageTolerance;
}

struct FileFacts {
    bool opens = false; // qpdf opens it with an empty password
    bool passwordRequired = false;
    std::size_t pages = 0;
    std::string version; // header version as qpdf reads it
    std::string idFirst, idSecond;
    bool hasId = false;
};

FileFacts Facts(const std::filesystem::path& p)
{
    FileFacts f;
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(p.string().c_str());
        f.opens = true;
        f.pages = q.getAllPages().size();
        f.version = q.getPDFVersion();
        QPDFObjectHandle id = q.getTrailer().getKey("/ID");
        if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString() &&
            id.getArrayItem(1).isString()) {
            f.hasId = true;
            f.idFirst = id.getArrayItem(0).getStringValue();
            f.idSecond = id.getArrayItem(1).getStringValue();
        }
    } catch (const QPDFExc& e) {
        f.passwordRequired = e.getErrorCode() == qpdf_e_password;
    } catch (const std::exception&) {
    }
    return f;
}

// The pages of a file whose page tree qpdf's repair does not give back, as a file pdftoppm
// renders: its page objects (indirect dictionaries of /Type /Page), the one its linearization
// dictionary names first and the others in object-number order, copied into a new document.
// The page objects of such files have no usable /Parent, so nothing is inherited.
std::filesystem::path PagesOfPageObjects(const std::filesystem::path& input,
                                         const std::filesystem::path& out)
{
    QPDF in;
    in.setSuppressWarnings(true);
    const std::string name = input.string(); // qpdf keeps the name for its messages
    in.processFile(name.c_str());
    std::vector<QPDFObjectHandle> pages;
    int first = -1;
    for (QPDFObjectHandle& h : in.getAllObjects()) {
        if (!h.isDictionary()) continue;
        if (h.getKey("/Type").isNameAndEquals("/Page")) pages.push_back(h);
        if (h.getKey("/Linearized").isNumber() && h.getKey("/O").isInteger())
            first = h.getKey("/O").getIntValueAsInt();
    }
    std::stable_sort(pages.begin(), pages.end(), [first](auto& a, auto& b) {
        if ((a.getObjectID() == first) != (b.getObjectID() == first))
            return a.getObjectID() == first;
        return a.getObjGen() < b.getObjGen();
    });
    QPDF ref;
    ref.emptyPDF();
    ref.getRoot().replaceKey("/Pages", ref.makeIndirectObject(QPDFObjectHandle::parse(
                                           "<< /Type /Pages /Kids [] /Count 0 >>")));
    for (QPDFObjectHandle& page : pages)
        ref.addPage(ref.copyForeignObject(page), false);
    const std::string outName = out.string(); // the writer keeps the name until it writes
    QPDFWriter w(ref, outName.c_str());
    w.write();
    return out;
}

std::string Cli()
{
    return QZ_CLI_PATH;
}

Result Convert(const std::vector<std::string>& args, const std::filesystem::path& tmp)
{
    std::vector<std::string> argv{Cli(), "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {"TMPDIR=" + tmp.string()});
}

std::string Sanitized(const std::filesystem::path& p)
{
    std::string s = p.stem().string();
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

class CorpusConversion : public ::testing::TestWithParam<std::filesystem::path>
{
};

TEST_P(CorpusConversion, ConvertsToACheckedFileThatLooksLikeItsInput)
{
    const std::filesystem::path input = GetParam();
    TestDir dir, tmp;
    const std::string before = qztest::ReadFileBytes(input);
    const FileFacts in = Facts(input);
    const std::filesystem::path out = dir / "out.pdf";

    Result r = Convert({input.string(), out.string()}, tmp.path());
    EXPECT_EQ(qztest::ReadFileBytes(input), before) << "the input is never modified";
    EXPECT_TRUE(tmp.Files().empty()) << "no temporary file is left";

    if (in.passwordRequired) {
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_NE(r.output.find("password required"), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(out));
        return;
    }
    ASSERT_TRUE(in.opens) << "qpdf itself cannot read this corpus file";
    // What the output must look like: the input, or, when qpdf's repair gives no page tree
    // (its page tree is lost, page objects survive), the pages those page objects make.
    std::filesystem::path reference = input;
    std::size_t pages = in.pages;
    if (in.pages == 0) {
        reference = PagesOfPageObjects(input, dir / "reference.pdf");
        pages = Facts(reference).pages;
        ASSERT_GT(pages, 0u) << "the file has page objects to convert";
    }
    if (input.filename() == "with-attachment.pdf") {
        // It embeds a PNG, which PDF/A-2 (the default target) does not allow.
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("Some of embedded files are not PDF files"), std::string::npos)
            << r.output;
        EXPECT_FALSE(std::filesystem::exists(out));
        return;
    }
    if (input.filename() == "unreadablemetadata.pdf") {
        // The damage took its font dictionaries with it: its text names fonts that no longer
        // exist, which no conforming file may keep, so the font converter fails the run.
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("Font object is invalid"), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(out));
        return;
    }
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(std::filesystem::exists(out));

    Result check = RunProcess({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.exitCode, 0) << check.output;

    const FileFacts o = Facts(out);
    ASSERT_TRUE(o.opens);
    EXPECT_EQ(o.version, "1.7") << "PDF/A-2 files are written as PDF 1.7";
    EXPECT_EQ(qztest::ReadFileBytes(out).substr(0, 8), "%PDF-1.7");
    ASSERT_TRUE(o.hasId) << "the converted file has a file identifier";
    EXPECT_FALSE(o.idFirst.empty());
    EXPECT_FALSE(o.idSecond.empty());
    if (in.hasId && !in.idFirst.empty()) {
        EXPECT_EQ(o.idFirst, in.idFirst) << "the document keeps its permanent identifier";
        if (!in.idSecond.empty()) {
            EXPECT_EQ(o.idSecond, in.idSecond);
        }
    }
    EXPECT_EQ(o.pages, pages);

    std::vector<Page> a = Render(reference, dir.path(), "in", 20);
    std::vector<Page> b = Render(out, dir.path(), "out", 20);
    ASSERT_EQ(a.size(), pages) << "pdftoppm renders every input page";
    ASSERT_EQ(b.size(), a.size()) << "every page is still there";
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        ASSERT_EQ(b[i].width, a[i].width) << "the page size is kept";
        ASSERT_EQ(b[i].height, a[i].height);
        EXPECT_LE(MeanDifference(a[i], b[i]), PageToleranceOf(input));
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusConversion, ::testing::ValuesIn(qztest::CorpusFiles()),
                         [](const auto& info) { return Sanitized(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusConversion);

TEST(CorpusPresent, OrSkipped)
{
    QZ_REQUIRE_CORPUS();
    EXPECT_GE(qztest::CorpusFiles().size(), 31u);
}

std::filesystem::path Sample()
{
    return qztest::DataDir() / "sample.pdf";
}

// The sample with an empty EmbeddedFiles tree, which PDF/A-4f requires.
std::filesystem::path SampleWithEmbeddedFilesTree(const std::filesystem::path& path)
{
    QPDF pdf;
    pdf.processFile(Sample().c_str());
    QPDFObjectHandle names = QPDFObjectHandle::parse("<< /EmbeddedFiles << /Names [] >> >>");
    pdf.getRoot().replaceKey("/Names", names);
    QPDFWriter w(pdf, path.c_str());
    w.write();
    return path;
}

TEST(Targets, HeaderVersionByTarget)
{
    struct {
        const char* target;
        const char* header;
    } cases[] = {
        {"pdfa-1a", "%PDF-1.4"}, {"pdfa-1b", "%PDF-1.4"}, {"pdfa-2a", "%PDF-1.7"},
        {"2u", "%PDF-1.7"},      {"pdfa-3b", "%PDF-1.7"}, {"pdfa-4", "%PDF-2.0"},
        {"pdfa-4e", "%PDF-2.0"}, {"4f", "%PDF-2.0"},      {"pdfx-1a", nullptr},
        {"pdfx-3", nullptr},     {"pdfx-4", nullptr},
    };
    TestDir dir, tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::filesystem::path out = dir / (std::string(c.target) + ".pdf");
        const std::filesystem::path input = std::string(c.target) == "4f"
                                                ? SampleWithEmbeddedFilesTree(dir / "4f-in.pdf")
                                                : Sample();
        Result r = Convert({"--to", c.target, input.string(), out.string()}, tmp.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(RunProcess({"qpdf", "--check", out.string()}).exitCode, 0);
        if (c.header) {
            EXPECT_EQ(qztest::ReadFileBytes(out).substr(0, 8), c.header);
        }
        EXPECT_TRUE(tmp.Files().empty());
    }
}

TEST(Options, ReachTheConversion)
{
    // Each option converts; a value the settings reader raises is refused at the command line.
    TestDir dir, tmp;
    std::vector<std::vector<std::string>> sets = {
        {"--profile", "sRGB IEC61966-2.1", "--dpi", "150", "--no-subset", "--remove-alternates",
         "--no-rasterize"},
        {"--to", "pdfx-4", "--remove-print-area-annots", "--dpi", "600"},
    };
    int n = 0;
    for (auto args : sets) {
        const std::filesystem::path out = dir / ("o" + std::to_string(n++) + ".pdf");
        args.push_back(Sample().string());
        args.push_back(out.string());
        Result r = Convert(args, tmp.path());
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(std::filesystem::exists(out));
    }
}

TEST(PrintProfile, Fogra39IsTheOutputIntentOfAPdfx4Run)
{
    // The profile the build made from the FOGRA39 measurements is the one "--profile FOGRA39"
    // names: its bytes become the output intent's destination profile.
    const std::string built = qztest::ReadFileBytes(QZ_FOGRA39_PROFILE);
    ASSERT_GT(built.size(), 128u);
    TestDir dir, tmp;
    qztest::PdfBuilder b;
    b.AddPage({0, 0, 200, 200}, "0 0 1 rg 10 10 50 50 re f\n");
    const std::filesystem::path in = b.WriteTo(dir / "in.pdf");
    const std::string before = qztest::ReadFileBytes(in);
    const std::filesystem::path out = dir / "out.pdf";
    Result r =
        Convert({"--to", "pdfx-4", "--profile", "FOGRA39", in.string(), out.string()}, tmp.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(qztest::ReadFileBytes(in), before);

    QPDF q;
    q.processFile(out.string().c_str());
    QPDFObjectHandle intents = q.getRoot().getKey("/OutputIntents");
    ASSERT_TRUE(intents.isArray());
    ASSERT_EQ(intents.getArrayNItems(), 1);
    QPDFObjectHandle intent = intents.getArrayItem(0);
    EXPECT_TRUE(intent.getKey("/S").isNameAndEquals("/GTS_PDFX"));
    EXPECT_EQ(intent.getKey("/OutputConditionIdentifier").getUTF8Value(), "Custom");
    EXPECT_EQ(intent.getKey("/Info").getUTF8Value(),
              "FOGRA39 (built from the free characterisation data)");
    QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
    ASSERT_TRUE(profile.isStream());
    EXPECT_EQ(profile.getDict().getKey("/N").getIntValue(), 4);
    std::shared_ptr<Buffer> data = profile.getStreamData(qpdf_dl_all);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
              built);
    EXPECT_TRUE(tmp.Files().empty());
}

TEST(Options, ProfileNamesAreCheckedAgainstTheInstalledProfiles)
{
    TestDir dir, tmp;
    const std::string out = (dir / "out.pdf").string();
    // The defaults' names and any part of an installed profile's name convert.
    struct {
        const char* target;
        const char* profile;
    } accepted[] = {
        {"pdfa-1b", "sRGB"},
        {"pdfx-1a", "SWOP"},
        {"pdfa-2b", "IEC61966"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.profile);
        Result r =
            Convert({"--to", c.target, "--profile", c.profile, Sample().string(), out}, tmp.path());
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::filesystem::remove(out);
    }
    // A name that matches nothing is refused before the run, naming what is installed.
    Result r = Convert({"--profile", "NoSuchProfile", Sample().string(), out}, tmp.path());
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("\"NoSuchProfile\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n  sRGB IEC61966-2.1\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("warning:"), std::string::npos) << "no run: " << r.output;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(tmp.Files().empty());
}

TEST(Options, RasterOptionsPrintNoNote)
{
    TestDir dir, tmp;
    const std::string out = (dir / "out.pdf").string();
    const std::vector<std::vector<std::string>> cases = {
        {"--dpi", "150"}, {"--no-rasterize"}, {"--quiet", "--dpi", "150", "--no-rasterize"}};
    for (const auto& args : cases) {
        std::vector<std::string> argv{Cli()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(Sample().string());
        argv.push_back(out);
        Result r = RunProcess(argv, {"TMPDIR=" + tmp.path().string()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("note:"), std::string::npos) << r.output;
    }
}

TEST(Usage, Errors)
{
    TestDir dir, tmp;
    const std::string out = (dir / "out.pdf").string();
    const std::string notPdf = (dir / "text.pdf").string();
    {
        std::ofstream(notPdf) << "this is not a PDF file\n";
    }
    struct {
        const char* name;
        std::vector<std::string> args;
        int exit;
    } cases[] = {
        {"no arguments", {}, 2},
        {"one file", {Sample().string()}, 2},
        {"unknown target", {"--to", "pdfa-5b", Sample().string(), out}, 2},
        {"PDF/A-1 has no level u", {"--to", "pdfa-1u", Sample().string(), out}, 2},
        {"dpi too low", {"--dpi", "10", Sample().string(), out}, 2},
        {"dpi not a number", {"--dpi", "300x", Sample().string(), out}, 2},
        {"PDF/X option for PDF/A", {"--remove-print-area-annots", Sample().string(), out}, 2},
        {"PDF/A option for PDF/X",
         {"--to", "pdfx-3", "--remove-alternates", Sample().string(), out},
         2},
        {"unknown option", {"--fast", Sample().string(), out}, 2},
        {"profile that matches none", {"--profile", "NoSuchProfile", Sample().string(), out}, 2},
        {"output is the input", {Sample().string(), Sample().string()}, 2},
        {"output folder missing", {Sample().string(), (dir / "no/such/out.pdf").string()}, 2},
        {"missing input", {(dir / "missing.pdf").string(), out}, 3},
        {"input is not a PDF", {notPdf, out}, 3},
        {"plug-in that is not one", {"--plugin", notPdf, Sample().string(), out}, 1},
    };
    const std::string sampleBytes = qztest::ReadFileBytes(Sample());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Convert(c.args, tmp.path());
        EXPECT_EQ(r.exitCode, c.exit) << r.output;
        EXPECT_NE(r.output.find("pdfa-convert:"), std::string::npos) << "a message says why";
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_TRUE(tmp.Files().empty());
    }
    EXPECT_EQ(qztest::ReadFileBytes(Sample()), sampleBytes);
    Result help = RunProcess({Cli(), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--to TARGET"), std::string::npos);
}

TEST(Cancellation, ByTheConsoleMonitorAndByCtrlC)
{
    TestDir dir, tmp;
    const std::filesystem::path input =
        qztest::CorpusDir().empty() ? Sample() : qztest::CorpusDir() / "pdflatex-4-pages.pdf";
    const std::filesystem::path out = dir / "out.pdf";
    // An older file under the output name stays as it was.
    {
        std::ofstream(out) << "previous contents";
    }
    struct {
        const char* name;
        std::vector<std::string> hook;
    } cases[] = {
        {"monitor at the first poll", {"--test-cancel-after-polls", "0"}},
        {"monitor after some polls", {"--test-cancel-after-polls", "3"}},
        {"Ctrl-C", {"--test-interrupt-after-polls", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.hook;
        args.push_back(input.string());
        args.push_back(out.string());
        Result r = Convert(args, tmp.path());
        EXPECT_EQ(r.signal, 0) << "the interrupt is handled, not fatal";
        EXPECT_EQ(r.exitCode, 130) << r.output;
        EXPECT_EQ(qztest::ReadFileBytes(out), "previous contents");
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.pdf"}) << "nothing beside it";
        EXPECT_TRUE(tmp.Files().empty());
    }
    // Without a hook the same file converts and replaces the older one.
    Result r = Convert({input.string(), out.string()}, tmp.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(qztest::ReadFileBytes(out).substr(0, 5), "%PDF-");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.pdf"});
}

TEST(RefusedDocuments, FailWithTheTreesMessageAndNoOutput)
{
    TestDir dir, tmp;
    qztest::PdfBuilder xfa;
    xfa.AddPage();
    QPDFObjectHandle stream =
        xfa.Pdf().makeIndirectObject(QPDFObjectHandle::newStream(&xfa.Pdf(), "<xdp:xdp/>"));
    xfa.Root().replaceKey(
        "/AcroForm",
        QPDFObjectHandle::parse(&xfa.Pdf(), "<< /Fields [] /XFA [(t) " +
                                                std::to_string(stream.getObjectID()) + " 0 R] >>"));
    const std::filesystem::path in = xfa.WriteTo(dir / "xfa.pdf");
    const std::string before = qztest::ReadFileBytes(in);
    for (const char* target : {"pdfa-2b", "pdfx-4"}) {
        SCOPED_TRACE(target);
        const std::filesystem::path out = dir / "out.pdf";
        Result r = Convert({"--to", target, in.string(), out.string()}, tmp.path());
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("\"" + in.string() + "\": conversion failed: "), std::string::npos)
            << "the failure names the input: " << r.output;
        EXPECT_NE(r.output.find("XFA"), std::string::npos) << "the refusal is named: " << r.output;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_TRUE(tmp.Files().empty());
        EXPECT_EQ(qztest::ReadFileBytes(in), before);
    }
}

TEST(PasswordFile, BuiltEncryptedWithAUserPassword)
{
    TestDir dir, tmp;
    qztest::PdfBuilder b;
    b.AddPage();
    qztest::PdfBuilder::Write w;
    w.userPassword = "secret";
    w.ownerPassword = "owner";
    const std::filesystem::path in = b.WriteTo(dir / "locked.pdf", w);
    Result r = Convert({in.string(), (dir / "out.pdf").string()}, tmp.path());
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("password required"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
}

} // namespace
} // namespace clitest
