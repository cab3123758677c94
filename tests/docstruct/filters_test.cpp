// Stream filters: LZW (and, in PDF/X-1a and PDF/X-3, JBIG2) streams re-encoded with Flate to the
// same decoded bytes; unreadable filter chains per part; damaged data left as it was.
#include "DocStructFixture.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_String.hh>

#include "docstruct/CFilterConverter.h"
#include "tests/support/Encoders.h"

using dstest::Parse;

namespace
{

// The length comes from the buffer, not from a terminating zero, so binary data with NUL bytes in
// it compares in full. The pointer must not be null.
std::string Bytes(const std::shared_ptr<Buffer>& b)
{
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}
// The level qpdf_dl_all undoes lossy filters too, so a DCT stream comes back as samples and not as
// JPEG data. qpdf throws when it cannot decode the chain, so streams with unknown or damaged
// filters are compared by their raw data instead.
std::string Decoded(QPDFObjectHandle stream)
{
    return Bytes(stream.getStreamData(qpdf_dl_all));
}
// The text keeps the slash and shows the shape: a lone name gives "/LZWDecode", a chain gives an
// array, and a missing key gives "null". Equality with "/FlateDecode" therefore also proves that
// no other filter is left.
std::string FilterOf(QPDFObjectHandle stream)
{
    return stream.getDict().getKey("/Filter").unparse();
}

// A content stream long enough for LZW codes of every width.
std::string LongContent()
{
    std::string s;
    // For i = 100 this adds "3 200 m 100 0 l S". The differing moduli keep the lines from
    // repeating soon, so the code table keeps growing.
    for (int i = 0; i < 600; ++i)
        s += std::to_string(i % 97) + " " + std::to_string((i * 7) % 500) + " m " +
             std::to_string((i * 13) % 600) + " " + std::to_string(i % 50) + " l S\n";
    return s;
}

// 8-bit gray samples with some structure.
std::string GraySamples(int w, int h)
{
    std::string s;
    // Rows run from top to bottom with one byte per sample and no padding, w * h bytes in all.
    // Values wrap at 256: x = 63, y = 47 gives 252 + 94 = 346, stored as 90.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.push_back(char((x * 4 + y * 2) & 0xFF));
    return s;
}

std::string Jpeg(const std::string& samples, int w, int h)
{
    std::string out;
    Pl_String sink("jpeg", nullptr, out);
    Pl_DCT dct("dct", &sink, JDIMENSION(w), JDIMENSION(h), 1, JCS_GRAYSCALE);
    dct.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
    // The JPEG is complete in out only after finish(), so it has to come before the return.
    dct.finish();
    return out;
}

// Each test builds its streams with the builder, opens the result, picks a profile where it
// matters, runs the converter and then reads the streams back from the opened document, not
// through the builder's handles.
class Filters : public dstest::DocStructTest
{
protected:
    // An indirect stream of raw data with this /Filter and /DecodeParms.
    QPDFObjectHandle Stream(const std::string& raw, const std::string& filter,
                            const std::string& dict = "<< >>")
    {
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&B().Pdf(), raw);
        QPDFObjectHandle d = Parse(dict);
        for (auto& k : d.getKeys())
            s.getDict().replaceKey(k, d.getKey(k));
        // Set after the copied keys, so the filter argument wins over a /Filter in dict.
        s.getDict().replaceKey("/Filter", Parse(filter));
        return s;
    }
    // Puts the streams under the catalog's /Probe, in this order (the file keeps it).
    void Probe(std::vector<QPDFObjectHandle> streams)
    {
        // Being reachable from the catalog keeps the streams in the written file, and the array
        // index identifies each one after opening, whatever its object number.
        B().Root().replaceKey("/Probe", QPDFObjectHandle::newArray(streams));
    }
    QPDFObjectHandle Probed(int i) { return Root().getKey("/Probe").getArrayItem(i); }
    bool RunFilters()
    {
        CFilterConverter conv(&context, 104);
        return Run(conv);
    }
    // Joins the parameter texts of the first entry for this id, for example
    // "LZWDecode|FlateDecode". There must be at least one entry, so it is called where a message
    // is expected.
    std::string Params(ATOM32 id)
    {
        const auto& e = report->GetEntries().at(id).front();
        std::string s;
        for (auto& [n, p] : e.parameters)
            s += (s.empty() ? "" : "|") + qz::Utf16ToUtf8(p.text);
        return s;
    }

    // Held by pointer so that a loop can start each case with an empty document. Stream handles
    // from the old builder are not to be used after it is replaced.
    std::unique_ptr<qztest::PdfBuilder> bpp = std::make_unique<qztest::PdfBuilder>();
    qztest::PdfBuilder& B() { return *bpp; }
};

// Checks the test encoder against qpdf's own decoder, since the other tests rest on its output.
// The inputs cover no data, a single byte, long mixed data and a run of 20000 equal bytes, where a
// code can refer to the table entry the decoder is just about to add.
TEST_F(Filters, LzwEncoderRoundTripsThroughQpdf)
{
    for (const std::string& data : {std::string(), std::string("a"), LongContent(),
                                    GraySamples(300, 200), std::string(20000, 'x')}) {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, qztest::LzwEncode(data));
        s.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/LZWDecode"));
        EXPECT_EQ(Decoded(s), data) << data.size();
    }
}

TEST_F(Filters, LzwContentAndImageBecomeFlateWithTheSameBytes)
{
    const std::string content = LongContent();
    const std::string samples = GraySamples(64, 48);
    const std::string jpeg = Jpeg(samples, 64, 48);
    QPDFObjectHandle page = B().AddPage();
    QPDFObjectHandle contents = Stream(qztest::LzwEncode(content), "/LZWDecode");
    page.replaceKey("/Contents", contents);
    QPDFObjectHandle image =
        Stream(qztest::LzwEncode(samples), "/LZWDecode",
               "<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceGray "
               "/BitsPerComponent 8 >>");
    // The JPEG is wrapped in LZW, and /DecodeParms has one item per filter, with null for DCT.
    QPDFObjectHandle chained =
        Stream(qztest::LzwEncode(jpeg), "[/LZWDecode /DCTDecode]",
               "<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceGray "
               "/BitsPerComponent 8 /DecodeParms [<< /EarlyChange 1 >> null] >>");
    // A stream with no filter at all, to show that the converter does not compress what was
    // uncompressed.
    QPDFObjectHandle flate = Stream("", "null");
    flate.replaceStreamData("untouched", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    Probe({image, chained, flate});
    Open(B());
    // JPEG is lossy, so the decoded image cannot be expected to equal samples. It is recorded
    // before the run, and only its size, 64 * 48 = 3072 bytes, is compared with the original.
    const std::string chainedBefore = Decoded(Probed(1)); // the JPEG decoded by qpdf

    EXPECT_TRUE(RunFilters());
    QPDFObjectHandle openedPage = pdf()->getAllPages().at(0);
    QPDFObjectHandle c = openedPage.getKey("/Contents");
    EXPECT_EQ(FilterOf(c), "/FlateDecode");
    EXPECT_EQ(Decoded(c), content);
    EXPECT_EQ(FilterOf(Probed(0)), "/FlateDecode");
    EXPECT_EQ(Decoded(Probed(0)), samples);
    EXPECT_EQ(FilterOf(Probed(1)), "/FlateDecode");
    // The old parameters belonged to the removed filters; left behind, they would be read as
    // parameters for Flate.
    EXPECT_FALSE(Probed(1).getDict().hasKey("/DecodeParms"));
    EXPECT_EQ(Decoded(Probed(1)), chainedBefore);
    EXPECT_EQ(chainedBefore.size(), samples.size());
    EXPECT_EQ(Decoded(Probed(2)), "untouched");
    EXPECT_TRUE(Probed(2).getDict().getKey("/Filter").isNull());

    // Three streams, one entry whose locations count them.
    const ATOM32 fix = StringId("pdfa.msg.err.substitute_filter");
    EXPECT_EQ(report->GetEntries().at(fix).size(), 1u);
    // The page contents, the image and the chained image count; the unfiltered stream does not.
    EXPECT_EQ(Count(fix), 3);
    EXPECT_EQ(Params(fix), "LZWDecode|FlateDecode");
    EXPECT_EQ(Text(fix), "LZWDecode was substituted for FlateDecode");

    // The saved file decodes the same.
    auto out = Save("flate.pdf");
    // Read with a separate QPDF object, so the result depends on the bytes on disk and not on the
    // converted document in memory.
    QPDF check;
    check.processFile(out.string().c_str());
    QPDFObjectHandle savedPage = check.getAllPages().at(0);
    EXPECT_EQ(Decoded(savedPage.getKey("/Contents")), content);
}

struct Jbig2Case {
    const char* run;
    bool reencoded;
};

TEST_F(Filters, Jbig2PerRun)
{
    // Eight entries go with /Height 8 below. At 1 bit per pixel a row of 32 pixels fills exactly 4
    // bytes, so there are no padding bits to differ.
    const std::vector<bool> bar = {false, true, true, true, false, false, true, false};
    const std::string samples = qztest::Jbig2BarSamples(32, bar);
    const Jbig2Case cases[] = {
        {"A2", false}, {"A1", false}, {"X1a", true}, {"X3", true}, {"X4", false}};
    for (const Jbig2Case& c : cases) {
        SCOPED_TRACE(c.run);
        bpp = std::make_unique<qztest::PdfBuilder>();
        report = std::make_unique<ConversionReport>(dstest::App());
        // The context holds a plain pointer, and replacing the report destroyed the object it
        // pointed to, so it must be set again before the run. The new report also makes the counts
        // start at zero for each case.
        context.report = report.get();
        B().AddPage();
        Probe({Stream(qztest::Jbig2BarImage(32, bar), "/JBIG2Decode",
                      "<< /Type /XObject /Subtype /Image /Width 32 /Height 8 "
                      "/ColorSpace /DeviceGray /BitsPerComponent 1 >>")});
        Open(B());
        const std::string run = c.run;
        // PdfX takes its own numbers: X1a is 1, X3 is 2, and any other name, here X4, ends up as
        // 3.
        if (run == "A2")
            PdfA(2);
        else if (run == "A1")
            PdfA(1);
        else
            PdfX(run == "X1a" ? 1 : run == "X3" ? 2 : 3);
        EXPECT_TRUE(RunFilters());
        EXPECT_EQ(FilterOf(Probed(0)), c.reencoded ? "/FlateDecode" : "/JBIG2Decode");
        // In the cases that keep the filter this decodes JBIG2 itself, so qpdf needs a JBIG2
        // decoder here even when the converter changes nothing.
        EXPECT_EQ(Decoded(Probed(0)), samples);
        const ATOM32 fix = StringId("pdfa.msg.err.substitute_filter");
        EXPECT_EQ(Count(fix), c.reencoded ? 1 : 0);
        if (c.reencoded) {
            EXPECT_EQ(Params(fix), "JBIG2Decode|FlateDecode");
        }
    }
}

// A filter the host does not know: an error that stops the walk from part 2 on; kept without a
// message in part 1.  CCITT data, which the converter keeps as it is, and JPX data, which the host
// cannot decode yet, pass.
TEST_F(Filters, UnreadableChainsPerPart)
{
    for (int part : {1, 2, 4}) {
        SCOPED_TRACE(part);
        bpp = std::make_unique<qztest::PdfBuilder>();
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        B().AddPage();
        // A braced list is evaluated from left to right, so the streams are created in array
        // order. The LZW stream comes last on purpose: its filter afterwards tells whether the
        // walk got past /SecretDecode.
        Probe({Stream("\x00\x01", "/CCITTFaxDecode", "<< /DecodeParms << /K -1 /Columns 8 >> >>"),
               Stream("jpx", "/JPXDecode"), Stream("odd", "/SecretDecode"),
               Stream(qztest::LzwEncode("later"), "/LZWDecode")});
        Open(B());
        PdfA(part);
        EXPECT_EQ(RunFilters(), part == 1);
        EXPECT_EQ(FilterOf(Probed(0)), "/CCITTFaxDecode");
        EXPECT_EQ(FilterOf(Probed(1)), "/JPXDecode");
        EXPECT_EQ(FilterOf(Probed(2)), "/SecretDecode");
        // Compared raw, because qpdf has no way to decode this filter.
        EXPECT_EQ(Bytes(Probed(2).getRawStreamData()), "odd");
        const ATOM32 err = StringId("pdfa.msg.err.used_fiter_invalid");
        EXPECT_EQ(Count(err), part == 1 ? 0 : 1);
        // The walk stopped at the unknown filter from part 2 on; in part 1 it went on.
        EXPECT_EQ(FilterOf(Probed(3)), part == 1 ? "/FlateDecode" : "/LZWDecode");
        if (part != 1) {
            EXPECT_EQ(Text(err), "Document uses unknown compression type");
        }
    }
}

// LZW data that cannot be decoded to its end is not replaced by what was read of it.
TEST_F(Filters, DamagedLzwDataStaysAsItWas)
{
    std::string damaged = qztest::LzwEncode(LongContent());
    // The first half still decodes to plausible content, which is what makes a partial result
    // tempting to keep. The 40 bytes added next are 320 one bits, so the decoder meets codes of
    // all ones, 4095 at a width of 12 bits.
    damaged.resize(damaged.size() / 2);
    damaged += std::string(40, '\xFF'); // codes beyond the table
    for (int part : {1, 2}) {
        SCOPED_TRACE(part);
        bpp = std::make_unique<qztest::PdfBuilder>();
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        B().AddPage();
        Probe({Stream(damaged, "/LZWDecode")});
        Open(B());
        PdfA(part);
        // Undecodable data is treated like an unknown filter: part 1 goes on without a message,
        // part 2 reports one error and fails.
        EXPECT_EQ(RunFilters(), part == 1);
        EXPECT_EQ(FilterOf(Probed(0)), "/LZWDecode");
        EXPECT_EQ(Bytes(Probed(0).getRawStreamData()), damaged);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.substitute_filter")), 0);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.used_fiter_invalid")), part == 1 ? 0 : 1);
    }
}

TEST_F(Filters, FilterNames)
{
    CFilterConverter conv(&context, 104);
    // The converter is used directly here and not through RunFilters, so Init is called by hand
    // before the names are asked for.
    conv.Init();
    EXPECT_EQ(qz::Utf16ToUtf8(conv.FilterName(PdfNameAtom("CCITTFaxDecode")).text),
              "CCITTFaxDecode");
    EXPECT_EQ(qz::Utf16ToUtf8(conv.FilterName(PdfNameAtom("Crypt")).text), "Crypt");
    EXPECT_EQ(qz::Utf16ToUtf8(conv.FilterName(qzs::Atom("MyOwnFilter")).text), "MyOwnFilter");
    // A null argument is refused with false.
    EXPECT_FALSE(conv.Convert(nullptr));
}

// `pdftoppm` of page 1 (gray, 50 dpi) as bytes.
std::string Render(const std::filesystem::path& file, const std::filesystem::path& dir)
{
    // The name derives from the input's stem, so the renderings of "x.pdf" and "out-x.pdf" can
    // share a directory without overwriting each other.
    const std::filesystem::path stem = dir / (file.stem().string() + "-render");
    // With -singlefile no page number is added to the name, and -gray selects the .pgm extension,
    // so the output path is known. The single quotes hold only for paths that contain none
    // themselves.
    const std::string cmd = "pdftoppm -r 50 -gray -f 1 -l 1 -singlefile '" + file.string() + "' '" +
                            stem.string() + "' 2>/dev/null";
    // A failed run gives an empty string, which the caller has to rule out before comparing.
    if (std::system(cmd.c_str()) != 0) return "";
    return qztest::ReadFileBytes(stem.string() + ".pgm");
}

// The corpus files with LZW and CCITT streams convert at part 2: LZW becomes Flate, CCITT stays,
// and the pages render the same.
TEST_F(Filters, CorpusLzwAndCcitt)
{
    QZ_REQUIRE_CORPUS();
    for (const char* name : {"imagemagick-lzw.pdf", "imagemagick-CCITTFaxDecode.pdf"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path in = qztest::CorpusDir() / name;
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        Open(in);
        PdfA(2, 1);
        EXPECT_TRUE(RunFilters());
        int lzwLeft = 0, ccitt = 0;
        for (QPDFObjectHandle o : pdf()->getAllObjects()) {
            if (!o.isStream()) continue;
            const std::string f = FilterOf(o);
            // A substring search also finds the filter inside an array, such as [/LZWDecode
            // /DCTDecode].
            if (f.find("LZW") != std::string::npos) ++lzwLeft;
            if (f.find("CCITT") != std::string::npos) ++ccitt;
        }
        EXPECT_EQ(lzwLeft, 0);
        // What to expect follows from the file name: only the LZW file may report a substitution.
        const bool isLzw = std::string(name).find("lzw") != std::string::npos;
        EXPECT_EQ(Count(StringId("pdfa.msg.err.substitute_filter")) > 0, isLzw);
        if (!isLzw) {
            // Without this the CCITT case would also pass if its streams had been re-encoded or
            // the file had none.
            EXPECT_GT(ccitt, 0);
        }
        auto out = Save(std::string("out-") + name);
        // qpdf --check exits with zero only when it finds neither errors nor warnings.
        EXPECT_EQ(std::system(("qpdf --check '" + out.string() + "' >/dev/null 2>&1").c_str()), 0);
        const std::string before = Render(in, dir.path()), after = Render(out, dir.path());
        // Two failed renderings would compare equal, so the first must be shown to have worked.
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(before, after);
    }
}

} // namespace
