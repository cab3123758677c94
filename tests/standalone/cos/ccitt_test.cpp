// CCITT fax decoding of the structure library: Group 4, Group 3 one- and two-dimensional data
// decoded to PDF samples under each decode parameter, the corpus image matching what poppler
// extracts, and cut or damaged data refused instead of returned as a whole image.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "platform/limits.h"
#include "standalone/cos/CosInternal.h"
#include "tests/support/corpus.h"

extern "C" {
#include <mupdf/fitz.h>
}

namespace
{

QPDFObjectHandle FaxStream(QPDF& pdf, const std::string& data, const std::string& parms)
{
    qzs::RegisterStreamFilters();
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
    s.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/CCITTFaxDecode"));
    s.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse(parms));
    return s;
}

// Bits written as '0' and '1' characters (others ignored), packed from the high bit, the last
// byte padded with zeros.
std::string Bits(const std::string& text)
{
    std::string out;
    int n = 0;
    unsigned char cur = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        cur = static_cast<unsigned char>((cur << 1) | (c == '1'));
        if (++n == 8) {
            out.push_back(char(cur));
            n = 0;
            cur = 0;
        }
    }
    if (n) out.push_back(char(cur << (8 - n)));
    return out;
}

// A 1-bit test picture as PDF samples with 0 for black (what MuPDF's encoders take): a diagonal
// band, a box and a stripe pattern, so that every coding mode (pass, horizontal, vertical
// offsets) shows up.
std::string Picture(int columns, int rows)
{
    const int rowBytes = (columns + 7) / 8;
    std::string px(std::size_t(rowBytes) * rows, '\xFF');
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            bool black = (x - y >= 0 && x - y < 5) || (x > 10 && x < 30 && y > 4 && y < 20) ||
                         (y > 24 && (x / 3) % 2 == 0) || ((x * 7 + y * 3) % 11 == 0 && y < 24);
            if (black) px[std::size_t(y) * rowBytes + x / 8] &= char(~(0x80 >> (x % 8)));
        }
    return px;
}

// Samples with the padding bits at the end of each row cleared: they carry no pixel.
std::string Pixels(std::string s, int columns)
{
    const std::size_t rowBytes = std::size_t(columns + 7) / 8;
    const unsigned char keep = static_cast<unsigned char>(0xFF00 >> (((columns - 1) % 8) + 1));
    for (std::size_t i = rowBytes - 1; i < s.size(); i += rowBytes)
        s[i] = char(s[i] & keep);
    return s;
}

std::string Inverted(std::string s)
{
    for (char& c : s)
        c = char(~c);
    return s;
}

// MuPDF's encoders for the fixtures: Group 4 (K -1) and Group 3 1-D (K 0).
std::string Encode(bool group4, const std::string& px, int columns, int rows)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, 0);
    std::string out;
    fz_buffer* buf = nullptr;
    fz_try(ctx)
    {
        buf = group4
                  ? fz_compress_ccitt_fax_g4(ctx, reinterpret_cast<const unsigned char*>(px.data()),
                                             columns, rows)
                  : fz_compress_ccitt_fax_g3(ctx, reinterpret_cast<const unsigned char*>(px.data()),
                                             columns, rows);
        unsigned char* data = nullptr;
        std::size_t n = fz_buffer_storage(ctx, buf, &data);
        out.assign(reinterpret_cast<const char*>(data), n);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx)
    {
        out.clear();
    }
    fz_drop_context(ctx);
    return out;
}

TEST(CosCcitt, DecodesEachCodingUnderItsParameters)
{
    const int columns = 45, rows = 33;
    const std::string px = Picture(columns, rows);
    const std::string g4 = Encode(true, px, columns, rows);
    const std::string g3 = Encode(false, px, columns, rows);
    ASSERT_FALSE(g4.empty());
    ASSERT_FALSE(g3.empty());
    const std::string cols = std::to_string(columns), rs = std::to_string(rows);

    // Hand-coded rows of 8 pixels, 3 white, 2 black, 3 white (samples 0xE7 with 0 black):
    // one-dimensional codes white 3 = 1000, black 2 = 11; EOL = 000000000001.
    const std::string row1d = "1000 11 1000";
    const std::string eol = "000000000001";
    struct Case {
        const char* what;
        std::string data;
        std::string parms;
        std::string samples;
        int columns = 45;
    } cases[] = {
        {"Group 4", g4, "<< /K -1 /Columns " + cols + " /Rows " + rs + " >>", px},
        {"Group 4 BlackIs1", g4,
         "<< /K -1 /Columns " + cols + " /Rows " + rs + " /BlackIs1 true >>", Inverted(px)},
        {"Group 4 without Rows", g4, "<< /K -1 /Columns " + cols + " >>", px},
        {"Group 3 1-D", g3, "<< /K 0 /Columns " + cols + " /Rows " + rs + " >>", px},
        {"Group 3 1-D packed", Bits(row1d + row1d), "<< /Columns 8 /Rows 2 /EndOfBlock false >>",
         "\xE7\xE7", 8},
        {"Group 3 1-D EncodedByteAlign", Bits(row1d + "000000" + row1d),
         "<< /Columns 8 /Rows 2 /EncodedByteAlign true /EndOfBlock false >>", "\xE7\xE7", 8},
        {"Group 3 1-D EndOfLine", Bits(eol + row1d + eol + row1d),
         "<< /Columns 8 /Rows 2 /EndOfLine true /EndOfBlock false >>", "\xE7\xE7", 8},
        // K > 0: each EOL is followed by a tag bit, 1 for a one-dimensional row, 0 for a
        // two-dimensional one; the second row repeats the first with three V0 codes.
        {"Group 3 2-D", Bits(eol + "1" + row1d + eol + "0" + "111"),
         "<< /K 2 /Columns 8 /Rows 2 /EndOfLine true /EndOfBlock false >>", "\xE7\xE7", 8},
        {"Group 3 2-D BlackIs1", Bits(eol + "1" + row1d + eol + "0" + "111"),
         "<< /K 2 /Columns 8 /Rows 2 /EndOfLine true /EndOfBlock false /BlackIs1 true >>",
         "\x18\x18", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QPDF pdf;
        pdf.emptyPDF();
        std::string out;
        ASSERT_NO_THROW(out = qzs::ReadStreamData(FaxStream(pdf, c.data, c.parms), true))
            << qzhost::LastErrorMessage();
        EXPECT_EQ(out.size(), c.samples.size());
        EXPECT_EQ(Pixels(out, c.columns), Pixels(c.samples, c.columns));
    }
}

// The abbreviation of inline images, in a chain after another filter.
TEST(CosCcitt, AbbreviatedNameInAChainDecodes)
{
    const int columns = 45, rows = 33;
    const std::string px = Picture(columns, rows);
    const std::string g4 = Encode(true, px, columns, rows);
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle s = FaxStream(pdf, "", "null");
    // Hex-encode the data by hand so that the first stage has work to do.
    std::string hex;
    for (unsigned char c : g4) {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    s.replaceStreamData(hex + ">", QPDFObjectHandle::parse("[ /AHx /CCF ]"),
                        QPDFObjectHandle::parse("[ null << /K -1 /Columns 45 /Rows 33 >> ]"));
    std::string out;
    ASSERT_NO_THROW(out = qzs::ReadStreamData(s, true)) << qzhost::LastErrorMessage();
    EXPECT_EQ(Pixels(out, columns), Pixels(px, columns));
}

TEST(CosCcitt, CutOrDamagedDataIsRefusedUnlessDamagedRowsAllowIt)
{
    const int columns = 45, rows = 33;
    const std::string px = Picture(columns, rows);
    const std::string g4 = Encode(true, px, columns, rows);
    ASSERT_GT(g4.size(), 8u);
    const std::string parms = "<< /K -1 /Columns 45 /Rows 33 >>";
    for (const std::string& bad : {g4.substr(0, g4.size() / 2), g4.substr(0, 3),
                                   std::string("\x01\x02", 2), std::string(16, '\0')}) {
        QPDF pdf;
        pdf.emptyPDF();
        try {
            qzs::ReadStreamData(FaxStream(pdf, bad, parms), true);
            ADD_FAILURE() << bad.size() << " bytes decoded as a whole image";
        } catch (const qzhost::HostError& e) {
            EXPECT_EQ(e.code(), E_FAIL);
            EXPECT_NE(std::string(e.what()).find("CCITT fax data cannot be decoded"),
                      std::string::npos)
                << e.what();
        }
    }
    {
        // Without /Rows, the end-of-block marker tells a whole image from one cut short.
        QPDF pdf;
        pdf.emptyPDF();
        EXPECT_THROW(
            qzs::ReadStreamData(
                FaxStream(pdf, g4.substr(0, g4.size() - 4), "<< /K -1 /Columns 45 >>"), true),
            qzhost::HostError);
    }
    {
        // Rows past the data are allowed as white rows when the parameters tolerate that many.
        QPDF pdf;
        pdf.emptyPDF();
        std::string out;
        ASSERT_NO_THROW(
            out = qzs::ReadStreamData(
                FaxStream(pdf, g4.substr(0, g4.size() / 2),
                          "<< /K -1 /Columns 45 /Rows 33 /DamagedRowsBeforeError 33 >>"),
                true))
            << qzhost::LastErrorMessage();
        EXPECT_EQ(out.size(), px.size());
    }
    {
        // A picture whose samples would pass the decoded-stream limit is refused up front.
        QPDF pdf;
        pdf.emptyPDF();
        const std::string huge = "<< /K -1 /Columns 1000000 /Rows " +
                                 std::to_string(qz::limits::kMaxDecodedStreamBytes / 1000) + " >>";
        EXPECT_THROW(qzs::ReadStreamData(FaxStream(pdf, g4, huge), true), qzhost::HostError);
    }
}

// The corpus image decodes to Columns x Rows samples equal to what pdfimages extracts (a PBM
// file, where 1 is black).
TEST(CosCcitt, CorpusImageMatchesPdfimages)
{
    QZ_REQUIRE_CORPUS();
    const auto file = qztest::CorpusDir() / "imagemagick-CCITTFaxDecode.pdf";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
    if (std::system("pdfimages -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdfimages not installed";
    qzs::RegisterStreamFilters();
    QPDF pdf;
    pdf.processFile(file.string().c_str());
    int decoded = 0;
    for (auto& obj : pdf.getAllObjects()) {
        if (!obj.isStream()) continue;
        QPDFObjectHandle dict = obj.getDict();
        if (dict.getKey("/Filter").unparse().find("CCITTFaxDecode") == std::string::npos) continue;
        QPDFObjectHandle parms = dict.getKey("/DecodeParms");
        if (parms.isArray()) parms = parms.getArrayItem(0);
        const long long columns = parms.getKey("/Columns").getIntValue();
        const long long rows = parms.getKey("/Rows").getIntValue();
        std::string out;
        ASSERT_NO_THROW(out = qzs::ReadStreamData(obj, true)) << qzhost::LastErrorMessage();
        EXPECT_EQ(out.size(), std::size_t((columns + 7) / 8 * rows));
        ++decoded;
    }
    EXPECT_GE(decoded, 1);
    // The page's one image, the one pdfimages extracts.
    QPDFObjectHandle xobjects =
        QPDFObjectHandle(pdf.getAllPages().at(0)).getKey("/Resources").getKey("/XObject");
    ASSERT_TRUE(xobjects.isDictionary());
    std::string ours;
    long long width = 0;
    for (auto& [key, image] : xobjects.ditems())
        if (image.isStream() && image.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
            ASSERT_TRUE(ours.empty());
            ASSERT_NO_THROW(ours = qzs::ReadStreamData(image, true)) << qzhost::LastErrorMessage();
            width = image.getDict().getKey("/Width").getIntValue();
        }
    ASSERT_FALSE(ours.empty());

    const auto dir =
        std::filesystem::temp_directory_path() / ("qz-ccitt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cmd = "pdfimages '" + file.string() + "' '" + (dir / "img").string() + "'";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(dir / "img-000.pbm", std::ios::binary);
    std::string pbm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove_all(dir);
    ASSERT_EQ(rc, 0);
    // "P4\n<width> <height>\n" then the rows; the image's colour space is DeviceGray, where
    // a 0 sample is black.
    std::size_t at = pbm.find('\n');
    ASSERT_NE(at, std::string::npos);
    at = pbm.find('\n', at + 1);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(pbm.substr(0, at), "P4\n" + std::to_string(width) + " " +
                                     std::to_string(ours.size() / ((width + 7) / 8)));
    EXPECT_EQ(Pixels(Inverted(ours), int(width)), Pixels(pbm.substr(at + 1), int(width)));
}

} // namespace
