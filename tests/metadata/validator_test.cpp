// End to end: pdfa-convert --to pdfa-1b over corpus files and over small files with the
// metadata faults real files have; an independent PDF/A-1b validator finds no metadata rule
// (7.x) broken, and no Info value differs from the input unless the report says it was
// synchronised.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/cli/CliSupport.h"
#include "tests/metadata/MetadataFixture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"

namespace
{

namespace fs = std::filesystem;
using clitest::Result;
using clitest::RunProcess;

// The tool sits beside the source tree, not inside it, so it can be absent; SetUp looks for it
// before a test relies on it.
fs::path Validator()
{
    return fs::path(QZ_SOURCE_DIR) / ".." / "shared" / "tools" / "pdfa-validate";
}

std::string ReadText(const fs::path& p)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string
    // and no error, which is how the test below notices that the validator wrote no results.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The Info entries of a file, each as its text.
std::map<std::string, std::string> InfoEntries(const fs::path& file)
{
    std::map<std::string, std::string> out;
    QPDF pdf;
    pdf.processFile(file.string().c_str());
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    // A file without an Info dictionary gives an empty map, so as an input it has no values to
    // compare.
    if (!info.isDictionary()) return out;
    for (const std::string& key : info.getKeys()) {
        QPDFObjectHandle v = info.getKey(key);
        // Strings are compared as decoded text, so a value rewritten from PDFDocEncoding to UTF-16
        // counts as unchanged. A value of another type, such as a name, is compared in its PDF
        // syntax.
        out[key] = v.isString() ? v.getUTF8Value() : v.unparse();
    }
    return out;
}

// A one-page file with the given packet (none when empty) and Info dictionary.
fs::path Fixture(const fs::path& dir, const std::string& name, const std::string& packet,
                 const std::string& info)
{
    qztest::PdfBuilder b;
    b.AddPage();
    if (!packet.empty()) {
        // getDict returns a handle to the stream's own dictionary, so the two keys set through it
        // end up in the stream.
        QPDFObjectHandle s = b.Pdf().newStream(packet);
        s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        b.Root().replaceKey("/Metadata", s);
    }
    // PDF wants the trailer's Info to be an indirect reference, so the parsed dictionary becomes
    // an object of its own first. The info text must be valid PDF syntax, or parse throws.
    b.Pdf().getTrailer().replaceKey("/Info",
                                    b.Pdf().makeIndirectObject(QPDFObjectHandle::parse(info)));
    return b.WriteTo(dir / name);
}

class MetadataValidation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // "command -v" exits non-zero when java is not on the PATH. The cheaper file check comes
        // first, so no shell is started when the tool is missing.
        if (!fs::exists(Validator()) || RunProcess({"sh", "-c", "command -v java"}).exitCode != 0)
            GTEST_SKIP() << "the PDF/A validator is not installed";
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("qz-metadata-validation-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // TearDown runs after a skip too, and dir is then still empty because SetUp returned
        // before setting it.
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(MetadataValidation, CorpusAndFaultyFixturesBreakNoMetadataRule)
{
    // The packets built by mdtest::Packet share these prefixes. The bare and broken files spell
    // out their whole packet, because their faults lie in its outer structure.
    const std::string dcxmp = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                              "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                              "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
                              "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
                              "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"";
    std::vector<fs::path> inputs = {
        // An XMP date without seconds, an Info date in Z without its XMP counterpart.
        Fixture(dir, "dates.pdf",
                mdtest::Packet(dcxmp, "<xmp:CreateDate>2022-01-27T20:55+01:00</xmp:CreateDate>"),
                "<< /CreationDate (D:20220127205500+01'00') /ModDate (D:20010222035230Z) >>"),
        // Two creators against one Author.
        Fixture(dir, "creators.pdf",
                mdtest::Packet(dcxmp, "<dc:creator><rdf:Seq><rdf:li>Doe, Jane</rdf:li>"
                                      "<rdf:li>Roe</rdf:li></rdf:Seq></dc:creator>"),
                "<< /Author (Doe) /Title (Two authors) >>"),
        // Wrong array forms and types.
        Fixture(dir, "forms.pdf",
                mdtest::Packet(dcxmp,
                               "<dc:title><rdf:Seq><rdf:li>Forms</rdf:li></rdf:Seq></dc:title>"
                               "<pdf:Keywords><rdf:Bag><rdf:li>k</rdf:li></rdf:Bag></pdf:Keywords>"
                               "<xmpMM:SaveID>2.0</xmpMM:SaveID><xmpMM:History><rdf:Bag>"
                               "<rdf:li rdf:parseType=\"Resource\"><stEvt:action>saved</"
                               "stEvt:action></rdf:li></rdf:Bag></xmpMM:History>"),
                "<< /Title (Forms) /Keywords (k) >>"),
        // A packet with a bare rdf:RDF root, and one that cannot be parsed.
        Fixture(dir, "bare.pdf",
                "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Bare</rdf:li></rdf:Alt>"
                "</dc:title></rdf:Description></rdf:RDF>",
                "<< /Title (Bare) /Producer (maker) >>"),
        Fixture(dir, "broken.pdf", "<x:xmpmeta><rdf:RDF>broken",
                "<< /Title (Broken) /Author (Ann) /CreationDate (D:20200102) >>"),
    };
    // Without a corpus directory the test still runs, on the five small files alone.
    if (!qztest::CorpusDir().empty())
        for (const char* name : {"output_with_metadata_pymupdf.pdf", "annotated_pdf.pdf",
                                 "imagemagick-lzw.pdf", "crazyones-pdfa.pdf", "pdfkit.pdf",
                                 "google-doc-document.pdf", "002-trivial-libre-office-writer.pdf"})
            inputs.push_back(qztest::CorpusDir() / name);

    // Collects one output path per line; the validator takes this list as its input.
    std::ofstream list(dir / "outputs.txt");
    std::vector<std::pair<fs::path, fs::path>> converted;
    for (const fs::path& in : inputs) {
        const fs::path out = dir / ("out-" + in.filename().string());
        const fs::path report = dir / (in.filename().string() + ".report.txt");
        Result r = RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", "--report",
                               report.string(), in.string(), out.string()});
        ASSERT_EQ(r.exitCode, 0) << in << "\n" << r.output;
        list << out.string() << "\n";
        converted.emplace_back(in, out);

        // Info values stay, except those the report names as synchronised.
        const std::string reportText = ReadText(report);
        const auto before = InfoEntries(in), after = InfoEntries(out);
        // The loop runs over the input's entries, so an entry that the output lacks needs a
        // mention in the report just like a changed one. Entries that only the output has are not
        // looked at.
        for (const auto& [key, value] : before) {
            auto found = after.find(key);
            if (found != after.end() && found->second == value) continue;
            // substr(1) drops the slash of the PDF name: for "/Author" the report must contain
            // "Author entry was synchronized".
            EXPECT_NE(reportText.find(key.substr(1) + " entry was synchronized"), std::string::npos)
                << in.filename() << ": " << key << " changed from \"" << value << "\"";
        }
    }
    // The paths may still be in the stream's buffer. Closing writes them out, so the validator
    // started next reads the full list.
    list.close();

    // One run covers the whole list. Its results are read from a file named after the list, and
    // what the process printed serves only as the failure message.
    Result v = RunProcess({Validator().string(), "xml", "group", (dir / "outputs.txt").string()});
    const std::string xml = ReadText(dir / "outputs.txt.preflight.xml");
    ASSERT_FALSE(xml.empty()) << v.output;
    // An output that is absent from the results would show no broken rules and so look like a
    // pass; each one must therefore be named there.
    for (const auto& [in, out] : converted)
        EXPECT_NE(xml.find("name=\"" + out.filename().string() + "\""), std::string::npos)
            << out.filename();
    // Every failed rule, with the file it was found in.
    std::size_t at = 0;
    // Holds the name from the latest preflight element, so a code is credited to the right file
    // only because the name comes before the codes in the XML.
    std::string file;
    while ((at = xml.find('<', at)) != std::string::npos) {
        if (xml.compare(at, 16, "<preflight name=") == 0) {
            // The tag text up to "=" is 16 characters, and one more steps over the opening quote.
            std::size_t b = at + 17;
            file = xml.substr(b, xml.find('"', b) - b);
        } else if (xml.compare(at, 6, "<code>") == 0) {
            // In "<code>7.2</code>" the text starts at at + 6 and the next "<" is at at + 9, which
            // leaves 3 characters, "7.2".
            const std::string code = xml.substr(at + 6, xml.find('<', at + 6) - at - 6);
            // rfind with position 0 can match only at the start, so "7.2" gives 0 and fails, while
            // "1.7.2" gives npos and is passed over.
            EXPECT_NE(code.rfind("7.", 0), 0u) << file << " breaks metadata rule " << code;
        }
        // Steps past the current "<"; otherwise find would return the same place forever.
        ++at;
    }
}

} // namespace
