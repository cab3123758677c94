// JPEG 2000 decoding of the structure library: losslessly coded fixtures made here with openjp2
// (so the decoded samples must equal the coded ones), the opacity channel kept out of the
// samples, subsampled and deep channels, the "JPXAnalyze" judgement, and damaged or cut data
// refused with an error.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openjpeg.h>
#include <qpdf/QPDF.hh>

#include "standalone/cos/CosInternal.h"
#include "tests/standalone/cos/CosFixture.h"

namespace
{

using namespace costest;

struct Plane {
    int prec = 8;
    int dx = 1, dy = 1;
    bool alpha = false;
    bool sgnd = false;
};

// The coded value of plane c at its own sample position (x, y): a pattern that uses the whole
// range of the precision.
int Value(const Plane& p, int c, int x, int y)
{
    long long range = 1LL << p.prec;
    long long v = (x * 37LL + y * 101LL + c * 53LL + x * y * 7LL) % range;
    return int(p.sgnd ? v - range / 2 : v);
}

struct Sink {
    std::string bytes;
    std::size_t pos = 0;
};

OPJ_SIZE_T WriteOut(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* s = static_cast<Sink*>(user);
    if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
    std::memcpy(s->bytes.data() + s->pos, buffer, n);
    s->pos += n;
    return n;
}
OPJ_OFF_T SkipOut(OPJ_OFF_T n, void* user)
{
    auto* s = static_cast<Sink*>(user);
    s->pos += std::size_t(n);
    if (s->pos > s->bytes.size()) s->bytes.resize(s->pos);
    return n;
}
OPJ_BOOL SeekOut(OPJ_OFF_T pos, void* user)
{
    static_cast<Sink*>(user)->pos = std::size_t(pos);
    return OPJ_TRUE;
}

// A lossless (reversible wavelet, no component transform) JP2 file or bare codestream.
std::string EncodeJpx(int w, int h, const std::vector<Plane>& planes, OPJ_COLOR_SPACE space,
                      bool jp2)
{
    std::vector<opj_image_cmptparm_t> parms(planes.size());
    for (std::size_t c = 0; c < planes.size(); ++c) {
        std::memset(&parms[c], 0, sizeof parms[c]);
        parms[c].dx = OPJ_UINT32(planes[c].dx);
        parms[c].dy = OPJ_UINT32(planes[c].dy);
        parms[c].w = OPJ_UINT32((w + planes[c].dx - 1) / planes[c].dx);
        parms[c].h = OPJ_UINT32((h + planes[c].dy - 1) / planes[c].dy);
        parms[c].prec = OPJ_UINT32(planes[c].prec);
        parms[c].sgnd = planes[c].sgnd ? 1 : 0;
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(planes.size()), parms.data(), space);
    EXPECT_NE(image, nullptr);
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    for (std::size_t c = 0; c < planes.size(); ++c) {
        opj_image_comp_t& comp = image->comps[c];
        comp.alpha = planes[c].alpha ? 1 : 0;
        for (OPJ_UINT32 y = 0; y < comp.h; ++y)
            for (OPJ_UINT32 x = 0; x < comp.w; ++x)
                comp.data[y * comp.w + x] = Value(planes[c], int(c), int(x), int(y));
    }
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.numresolution = 2;
    cp.tcp_mct = 0;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    EXPECT_TRUE(opj_setup_encoder(codec, &cp, image));
    Sink sink;
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, WriteOut);
    opj_stream_set_skip_function(stream, SkipOut);
    opj_stream_set_seek_function(stream, SeekOut);
    bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
              opj_end_compress(codec, stream);
    EXPECT_TRUE(ok);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return sink.bytes;
}

// The samples the coded planes stand for: the given colour planes interleaved at the image's
// grid (subsampled planes repeated), signed values moved up by half the range, bits per
// component each (values scaled when the plane's precision differs), rows padded to bytes.
std::string Expected(int w, int h, const std::vector<Plane>& planes, const std::vector<int>& color,
                     int bits)
{
    std::size_t rowBytes = (std::size_t(w) * color.size() * std::size_t(bits) + 7) / 8;
    std::string out(rowBytes * std::size_t(h), '\0');
    for (int y = 0; y < h; ++y) {
        std::size_t bit = 0;
        for (int x = 0; x < w; ++x)
            for (int c : color) {
                const Plane& p = planes[std::size_t(c)];
                long long v = Value(p, c, x / p.dx, y / p.dy);
                if (p.sgnd) v += 1LL << (p.prec - 1);
                if (p.prec != bits)
                    v = (v * ((1LL << bits) - 1) * 2 + ((1LL << p.prec) - 1)) /
                        (2 * ((1LL << p.prec) - 1));
                unsigned char* row = reinterpret_cast<unsigned char*>(out.data()) + rowBytes * y;
                if (bits == 16) {
                    row[bit / 8] = static_cast<unsigned char>(v >> 8);
                    row[bit / 8 + 1] = static_cast<unsigned char>(v);
                } else if (bits == 8) {
                    row[bit / 8] = static_cast<unsigned char>(v);
                } else {
                    row[bit / 8] |= static_cast<unsigned char>(v << (8 - bits - bit % 8));
                }
                bit += std::size_t(bits);
            }
    }
    return out;
}

QPDFObjectHandle JpxStream(QPDF& pdf, const std::string& data, const std::string& dictEntries)
{
    qzs::RegisterStreamFilters();
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
    QPDFObjectHandle d =
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image " + dictEntries + " >>");
    for (auto& k : d.getKeys())
        s.getDict().replaceKey(k, d.getKey(k));
    if (s.getDict().getKey("/Filter").isNull())
        s.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/JPXDecode"));
    return s;
}

const Plane p8{}, p16{16}, p12{12}, alpha8{8, 1, 1, true}, half8{8, 2, 2};

TEST(CosJpx, DecodedSamplesAreTheCodedOnes)
{
    struct Case {
        const char* what;
        int w, h;
        std::vector<Plane> planes;
        OPJ_COLOR_SPACE space;
        bool jp2;
        std::string dict;       // entries of the image dictionary besides /Filter
        std::vector<int> color; // the planes that make the samples
        int bits;
    } cases[] = {
        {"RGB", 13, 7, {p8, p8, p8}, OPJ_CLRSPC_SRGB, true, "/ColorSpace /DeviceRGB", {0, 1, 2}, 8},
        {"RGB without /ColorSpace", 13, 7, {p8, p8, p8}, OPJ_CLRSPC_SRGB, true, "", {0, 1, 2}, 8},
        {"gray codestream", 9, 11, {p8}, OPJ_CLRSPC_GRAY, false, "/ColorSpace /DeviceGray", {0}, 8},
        {"gray 16-bit", 10, 6, {p16}, OPJ_CLRSPC_GRAY, true, "", {0}, 16},
        {"gray 12-bit scaled to 16", 5, 4, {p12}, OPJ_CLRSPC_GRAY, true, "", {0}, 16},
        {"RGB with opacity, SMaskInData 1",
         8,
         5,
         {p8, p8, p8, alpha8},
         OPJ_CLRSPC_SRGB,
         true,
         "/SMaskInData 1",
         {0, 1, 2},
         8},
        {"gray with opacity, SMaskInData 0",
         8,
         5,
         {p8, alpha8},
         OPJ_CLRSPC_GRAY,
         true,
         "/ColorSpace /DeviceGray /SMaskInData 0",
         {0},
         8},
        {"codestream of 4 channels, SMaskInData 1",
         6,
         3,
         {p8, p8, p8, p8},
         OPJ_CLRSPC_UNSPECIFIED,
         false,
         "/SMaskInData 1",
         {0, 1, 2},
         8},
        {"codestream of 4 channels as CMYK",
         6,
         3,
         {p8, p8, p8, p8},
         OPJ_CLRSPC_UNSPECIFIED,
         false,
         "/ColorSpace /DeviceCMYK",
         {0, 1, 2, 3},
         8},
        {"subsampled chroma planes",
         11,
         9,
         {p8, half8, half8},
         OPJ_CLRSPC_SRGB,
         true,
         "",
         {0, 1, 2},
         8},
        {"signed gray", 7, 7, {Plane{8, 1, 1, false, true}}, OPJ_CLRSPC_GRAY, true, "", {0}, 8},
        {"indexed: the indices",
         7,
         3,
         {p8},
         OPJ_CLRSPC_GRAY,
         true,
         "/ColorSpace [ /Indexed /DeviceRGB 255 <" + std::string(768 * 2, '0') + "> ]",
         {0},
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string code = EncodeJpx(c.w, c.h, c.planes, c.space, c.jp2);
        ASSERT_FALSE(code.empty());
        QPDF pdf;
        pdf.emptyPDF();
        std::string out;
        ASSERT_NO_THROW(out = qzs::ReadStreamData(JpxStream(pdf, code, c.dict), true))
            << qzhost::LastErrorMessage();
        EXPECT_TRUE(out == Expected(c.w, c.h, c.planes, c.color, c.bits))
            << out.size() << " bytes decoded";
    }
}

// A JPEG 2000 stage after another filter is decoded after it; a JPEG 2000 stage before another
// filter is refused when the decoder is made for reading.
TEST(CosJpx, ChainsEndWithTheJpegStage)
{
    Doc d;
    const std::string code = EncodeJpx(4, 4, {p8}, OPJ_CLRSPC_GRAY, true);
    std::string hex;
    for (unsigned char ch : code) {
        static const char* digits = "0123456789abcdef";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    QPDFObjectHandle s = JpxStream(*d.pdf, hex + ">", "/Filter [ /AHx /JPXDecode ]");
    EXPECT_TRUE(qzs::ReadStreamData(s, true) == Expected(4, 4, {p8}, {0}, 8));

    QPDFObjectHandle wrong = JpxStream(*d.pdf, code, "/Filter [ /JPXDecode /FlateDecode ]");
    ComPtr<IQZS_StreamDecoder> dec;
    EXPECT_EQ(qzs::Wrap(d.doc.get(), wrong)->GetDecoder(4, QZS_DECODE_ALL, dec.put()), E_NOTIMPL);
    EXPECT_NE(qzhost::LastErrorMessage().find("not its last filter"), std::string::npos);
}

// Cut, damaged and foreign data: reading decoded fails with an error naming the stream and
// JPEG 2000; the raw data still reads, and the judgement says the data is not to be kept (it
// decodes the data to know).
TEST(CosJpx, DamagedDataIsRefused)
{
    const std::string code = EncodeJpx(32, 32, {p8, p8, p8}, OPJ_CLRSPC_SRGB, true);
    const std::string j2k = EncodeJpx(32, 32, {p8}, OPJ_CLRSPC_GRAY, false);
    // The length of the first tile-part header (SOT, FF90) is fixed; a wrong one is damage.
    std::string badTile = code;
    std::size_t sot = badTile.find("\xFF\x90");
    ASSERT_NE(sot, std::string::npos);
    badTile[sot + 3] = char(3);
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"cut in half", code.substr(0, code.size() / 2)},
        {"cut before its end marker", code.substr(0, code.size() - 2)},
        {"codestream cut in half", j2k.substr(0, j2k.size() / 2)},
        {"headers only", code.substr(0, 40)},
        {"damaged tile header", badTile},
        {"not JPEG 2000", "\x01\x02 plain bytes"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Doc d;
        auto s = qzs::Wrap(d.doc.get(), JpxStream(*d.pdf, c.data, ""));
        auto block = NewBlock();
        EXPECT_EQ(s->ReadData(block.get(), QZS_DECODE_ALL, 0), E_FAIL);
        const std::string message = qzhost::LastErrorMessage();
        EXPECT_NE(message.find("JPEG 2000 data of stream"), std::string::npos) << message;
        EXPECT_EQ(BlockText(block.get()), "");

        auto raw = NewBlock();
        EXPECT_EQ(s->ReadData(raw.get(), QZS_DECODE_RAW, 0), S_OK);
        EXPECT_TRUE(BlockText(raw.get()) == c.data);

        ComPtr<IQZS_StreamDecoder> dec;
        ASSERT_EQ(s->GetDecoder(0, QZS_DECODE_ALL, dec.put()), S_OK);
        ComPtr<IAUX_Cab> cab;
        ASSERT_EQ(Aux()->CreateCab(cab.put()), S_OK);
        ASSERT_EQ(dec->GetParams(cab.get(), -1), S_OK);
        ComPtr<IAUX_CabNode> root;
        ASSERT_EQ(cab->GetRoot(root.put()), S_OK);
        LONG analyse = -1;
        EXPECT_EQ(root->GetInt(u"JPXAnalyze", -1, &analyse), S_OK);
        EXPECT_EQ(analyse, 1);
    }
}

// "JPXAnalyze" bit 0: set for data whose colour channels are not 1, 3 or 4 or differ in depth,
// clear for ordinary gray, RGB (also with opacity) and CMYK data, whatever the file claims.
TEST(CosJpx, AnalyzeJudgesTheChannels)
{
    struct Case {
        const char* what;
        std::vector<Plane> planes;
        OPJ_COLOR_SPACE space;
        bool jp2;
        std::string dict;
        int analyse;
    } cases[] = {
        {"gray", {p8}, OPJ_CLRSPC_GRAY, true, "", 0},
        {"RGB", {p8, p8, p8}, OPJ_CLRSPC_SRGB, true, "", 0},
        {"RGB with opacity", {p8, p8, p8, alpha8}, OPJ_CLRSPC_SRGB, true, "/SMaskInData 1", 0},
        {"CMYK codestream", {p8, p8, p8, p8}, OPJ_CLRSPC_UNSPECIFIED, false, "", 0},
        {"two channels", {p8, p8}, OPJ_CLRSPC_UNSPECIFIED, false, "", 1},
        {"five channels", {p8, p8, p8, p8, p8}, OPJ_CLRSPC_UNSPECIFIED, false, "", 1},
        {"depths differ", {p16, p8, p8}, OPJ_CLRSPC_SRGB, true, "", 1},
        {"the file's own entry does not decide",
         {p8, p8},
         OPJ_CLRSPC_UNSPECIFIED,
         false,
         "/DecodeParms << /JPXAnalyze 0 >>",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Doc d;
        auto s = qzs::Wrap(d.doc.get(),
                           JpxStream(*d.pdf, EncodeJpx(6, 6, c.planes, c.space, c.jp2), c.dict));
        ComPtr<IQZS_StreamDecoder> dec;
        ASSERT_EQ(s->GetDecoder(0, QZS_DECODE_ALL, dec.put()), S_OK);
        ComPtr<IAUX_Cab> cab;
        ASSERT_EQ(Aux()->CreateCab(cab.put()), S_OK);
        ASSERT_EQ(dec->GetParams(cab.get(), -1), S_OK);
        ComPtr<IAUX_CabNode> root;
        ASSERT_EQ(cab->GetRoot(root.put()), S_OK);
        LONG analyse = -1;
        EXPECT_EQ(root->GetInt(u"JPXAnalyze", -1, &analyse), S_OK);
        EXPECT_EQ(analyse, c.analyse);
    }
}

// A codestream that claims a huge image is refused before the decoder allocates its planes.
TEST(CosJpx, HugeImageIsRefusedByTheLimit)
{
    std::string code = EncodeJpx(16, 16, {p8}, OPJ_CLRSPC_GRAY, false);
    // The SIZ segment follows SOC (FF4F): after its marker, length and capabilities come the
    // image size at offsets 8 and 12 and the tile size at 24 and 28; one tile of 2^31 x 2^31.
    ASSERT_EQ(static_cast<unsigned char>(code[2]), 0xFF);
    ASSERT_EQ(static_cast<unsigned char>(code[3]), 0x51);
    for (int k : {8, 12, 24, 28}) {
        code[std::size_t(k)] = char(0x7F);
        code[std::size_t(k) + 1] = char(0xFF);
    }
    Doc d;
    auto s = qzs::Wrap(d.doc.get(), JpxStream(*d.pdf, code, "/ColorSpace /DeviceGray"));
    auto block = NewBlock();
    EXPECT_EQ(s->ReadData(block.get(), QZS_DECODE_ALL, 0), E_OUTOFMEMORY)
        << qzhost::LastErrorMessage();
    EXPECT_EQ(BlockText(block.get()), "");
}

} // namespace
