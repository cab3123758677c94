// pdfa-convert end to end: the corpus file that embeds a PNG (no Subtype, no "UF", no Params)
// under each rule, and an external stream whose file lies beside the input, which the run's
// temporary working copy must still find.
#include <gtest/gtest.h>

#include <fstream>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include "tests/cli/CliSupport.h"
#include "tests/docstruct/DocStructFixture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"

namespace
{

namespace fs = std::filesystem;

// Convert fills this by position, so the order of the members matters. An exit code of -1 marks an
// outcome that no run has filled.
struct Outcome {
    int exitCode = -1;
    std::string log;
    bool written = false;
};

// Runs the tool as a process of its own, so a test sees just its exit code, its output and the
// file system. Whether the output was written is asked after the process has ended and means only
// that something exists at that path. Each call therefore needs a path that no earlier run wrote
// to.
Outcome Convert(const fs::path& input, const std::string& target, const fs::path& output)
{
    clitest::Result r =
        clitest::RunProcess({QZ_CLI_PATH, "--to", target, input.string(), output.string()});
    return {r.exitCode, r.output, fs::exists(output)};
}

// The English text of a message of the module's table.
std::string TextOf(const char* name)
{
    Bstr text;
    std::u16string wide = qz::Utf8ToUtf16(name);
    EXPECT_EQ(dstest::App()->GetStringByName(wide.c_str(), text.put()), S_OK) << name;
    // An empty text would be found at position 0 of any log, and the searches for a message would
    // then pass without proving anything.
    EXPECT_FALSE(text.empty()) << name;
    return text.utf8();
}

// Returns the data with its filters undone. The string is built from pointer and size, so zero
// bytes in a binary file do not cut it short.
std::string Data(QPDFObjectHandle stream)
{
    std::shared_ptr<Buffer> b = stream.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

TEST(EmbeddedFilesEndToEnd, AttachmentUnderEachRule)
{
    QZ_REQUIRE_CORPUS();
    const fs::path input = qztest::CorpusDir() / "with-attachment.pdf";
    ASSERT_TRUE(fs::exists(input));
    // Taken before the first run and compared after the last, so one check covers all four
    // conversions.
    const std::string before = qztest::ReadFileBytes(input);
    qztest::TestDir dir;

    // Part 1 allows no embedded files; part 2 only PDF/A files.  Nothing is written.
    for (const auto& [target, message] : std::vector<std::pair<std::string, const char*>>{
             {"pdfa-1b", "pdfa.msg.err.used_embedded_files"},
             {"pdfa-2b", "pdfa.msg.err.embed_file_not_PDF"}}) {
        SCOPED_TRACE(target);
        Outcome o = Convert(input, target, dir / (target + ".pdf"));
        EXPECT_EQ(o.exitCode, 1) << o.log;
        EXPECT_NE(o.log.find(TextOf(message)), std::string::npos) << o.log;
        EXPECT_FALSE(o.written);
    }

    // Part 3 keeps the file and describes it.
    {
        const fs::path out = dir / "pdfa-3b.pdf";
        Outcome o = Convert(input, "pdfa-3b", out);
        ASSERT_EQ(o.exitCode, 0) << o.log;
        // qpdf exits with 3 for mere warnings and 2 for errors, so 0 demands a file with neither.
        EXPECT_EQ(clitest::RunProcess({"qpdf", "--check", out.string()}).exitCode, 0);
        QPDF pdf;
        pdf.processFile(out.c_str());
        // A name tree leaf alternates keys and values: two items are one file, with its name at
        // index 0 and its specification at index 1.
        QPDFObjectHandle names =
            pdf.getRoot().getKey("/Names").getKey("/EmbeddedFiles").getKey("/Names");
        ASSERT_TRUE(names.isArray());
        ASSERT_EQ(names.getArrayNItems(), 2);
        QPDFObjectHandle spec = names.getArrayItem(1);
        // Direct objects all report the object number 0 0, so the comparison with the AF entry
        // below means something only when the specification is indirect.
        ASSERT_TRUE(spec.isIndirect());
        EXPECT_EQ(spec.getKey("/AFRelationship").unparse(), "/Source");
        EXPECT_EQ(spec.getKey("/UF").getUTF8Value(), "image.png");
        QPDFObjectHandle af = pdf.getRoot().getKey("/AF");
        ASSERT_TRUE(af.isArray());
        ASSERT_EQ(af.getArrayNItems(), 1);
        EXPECT_EQ(af.getArrayItem(0).getObjGen(), spec.getObjGen());
        QPDFObjectHandle file = spec.getKey("/EF").getKey("/F");
        EXPECT_EQ(file.getDict().getKey("/Subtype").getName(), "/application/octet-stream");
        // The PNG signature starts with the byte 0x89; the three letters follow at positions 1 to
        // 3.
        EXPECT_EQ(Data(file).substr(1, 3), "PNG");
    }

    // PDF/X-1a removes it.
    {
        const fs::path out = dir / "pdfx-1a.pdf";
        Outcome o = Convert(input, "pdfx-1a", out);
        ASSERT_EQ(o.exitCode, 0) << o.log;
        QPDF pdf;
        pdf.processFile(out.c_str());
        QPDFObjectHandle names = pdf.getRoot().getKey("/Names");
        // Passes both when the whole Names dictionary is gone and when it stays for other trees
        // without this key.
        EXPECT_FALSE(names.isDictionary() && names.hasKey("/EmbeddedFiles"));
        // Dropping the key from the catalog is not enough: the file's stream must not remain
        // anywhere in the output, even unreferenced.
        for (QPDFObjectHandle object : pdf.getAllObjects())
            if (object.isStream()) {
                EXPECT_NE(object.getDict().getKey("/Type").unparse(), "/EmbeddedFile");
            }
    }
    EXPECT_EQ(qztest::ReadFileBytes(input), before) << "the input is never modified";
}

TEST(EmbeddedFilesEndToEnd, ExternalStreamBesideTheInputIsEmbedded)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    b.AddPage();
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&b.Pdf(), std::string());
    s.getDict().replaceKey("/F", QPDFObjectHandle::newString("data.bin"));
    b.Root().replaceKey("/Probe", s);
    qztest::PdfBuilder::Write w;
    w.streamsAsGiven = true;
    const fs::path input = b.WriteTo(dir / "in.pdf", w);
    std::ofstream(dir / "data.bin", std::ios::binary) << "beside the input";

    const fs::path out = dir / "out.pdf";
    Outcome o = Convert(input, "pdfa-2b", out);
    ASSERT_EQ(o.exitCode, 0) << o.log;
    QPDF pdf;
    pdf.processFile(out.c_str());
    QPDFObjectHandle probe = pdf.getRoot().getKey("/Probe");
    // With F left in place, a reader would go on looking for the external file and ignore the
    // bytes now in the stream.
    EXPECT_FALSE(probe.getDict().hasKey("/F"));
    EXPECT_EQ(Data(probe), "beside the input");

    // A name that leaves the folder fails the run, and nothing is written.
    qztest::PdfBuilder outside;
    outside.AddPage();
    QPDFObjectHandle t = QPDFObjectHandle::newStream(&outside.Pdf(), std::string());
    t.getDict().replaceKey("/F", QPDFObjectHandle::newString("../data.bin"));
    outside.Root().replaceKey("/Probe", t);
    fs::create_directories(dir / "sub");
    // From sub, the name ../data.bin leads to the file written above, which exists, so the refusal
    // is about the name and not about a missing file.
    const fs::path refusedInput = outside.WriteTo(dir / "sub" / "in.pdf", w);
    const fs::path refusedOut = dir / "refused.pdf";
    Outcome r = Convert(refusedInput, "pdfa-2b", refusedOut);
    EXPECT_EQ(r.exitCode, 1) << r.log;
    EXPECT_NE(r.log.find(TextOf("pdfa.msg.err.used_ext_stream")), std::string::npos) << r.log;
    EXPECT_FALSE(r.written);
}

} // namespace
