/*
 * Turns JPEG 2000 data held in memory into packed PDF samples, and judges whether such data can be
 * kept as it is. A Reader picks the codec by the first bytes, feeds it through the memory
 * callbacks and stops after the headers; Describe then chooses the channels and the output depth
 * from the opened image. DecodeJpx tests the sizes on that description before it decodes,
 * describes the image again afterwards and packs the rows from SampleAt. ReadJpxInfo stops at the
 * headers, while JpxAnalyzeFlags runs a full decode and keeps just its description.
 */
#include "standalone/cos/JpxDecode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <openjpeg.h>

#include "platform/limits.h"

namespace qzs
{
namespace
{

// ----------------------------------------------------------------------------- input
struct MemoryInput {
    // Borrowed: the string must outlive the Reader that points at it.
    const std::string* data;
    // Stays between 0 and data->size(). The callbacks below keep it there, so that size minus pos
    // cannot wrap.
    std::size_t pos = 0;
};

OPJ_SIZE_T ReadInput(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* in = static_cast<MemoryInput*>(user);
    std::size_t left = in->data->size() - in->pos;
    if (left == 0) return OPJ_SIZE_T(-1); // the library's end-of-data answer
    // A short read is allowed: with 10 bytes left and 4096 asked for, 10 are copied, and the next
    // call reports the end.
    std::size_t k = std::min<std::size_t>(n, left);
    std::memcpy(buffer, in->data->data() + in->pos, k);
    in->pos += k;
    return k;
}

OPJ_OFF_T SkipInput(OPJ_OFF_T n, void* user)
{
    auto* in = static_cast<MemoryInput*>(user);
    if (n < 0) {
        // A move back stops at the start, and the distance really moved is returned: from position
        // 5, a skip of -8 gives -5.
        std::size_t back = std::min<std::size_t>(std::size_t(-n), in->pos);
        in->pos -= back;
        return -OPJ_OFF_T(back);
    }
    std::size_t k = std::min<std::size_t>(std::size_t(n), in->data->size() - in->pos);
    in->pos += k;
    return OPJ_OFF_T(k);
}

OPJ_BOOL SeekInput(OPJ_OFF_T pos, void* user)
{
    auto* in = static_cast<MemoryInput*>(user);
    // The position just past the last byte is accepted; the next read there reports the end of the
    // data.
    if (pos < 0 || std::uint64_t(pos) > in->data->size()) return OPJ_FALSE;
    in->pos = std::size_t(pos);
    return OPJ_TRUE;
}

void OnMessage(const char* message, void* user)
{
    // The first message alone is kept, and Fail puts it in brackets behind its own text, hence the
    // trimming of line ends.
    auto* first = static_cast<std::string*>(user);
    if (first->empty() && message) {
        *first = message;
        while (!first->empty() && (first->back() == '\n' || first->back() == ' '))
            first->pop_back();
    }
}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// An open decoder over data, its headers read.
struct Reader {
    // The codec and the stream hold plain pointers to error and input, so a Reader must stay where
    // it was built. Members are destroyed in reverse order, so these two must also stay declared
    // ahead of codec and stream.
    MemoryInput input;
    std::string error;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream;
    ImagePtr image;

    Reader(const std::string& data, const JpxOptions& options) : input{&data}
    {
        static const unsigned char jp2Signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
        static const unsigned char codestreamStart[] = {0xFF, 0x4F, 0xFF, 0x51};
        OPJ_CODEC_FORMAT format;
        if (data.size() >= 8 && std::memcmp(data.data(), jp2Signature, 8) == 0)
            format = OPJ_CODEC_JP2;
        else if (data.size() >= 4 && std::memcmp(data.data(), codestreamStart, 4) == 0)
            format = OPJ_CODEC_J2K;
        else
            throw JpxError("the data is neither a JP2 file nor a JPEG 2000 codestream");
        codec.reset(opj_create_decompress(format));
        if (!codec) throw JpxError("no decoder");
        opj_set_error_handler(codec.get(), OnMessage, &error);
        opj_dparameters_t parms;
        opj_set_default_decoder_parameters(&parms);
        // An /Indexed image takes the palette indices as its samples.
        if (options.indexed) parms.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
        if (!opj_setup_decoder(codec.get(), &parms)) Fail("the decoder cannot be set up");
        // Data that ends early is refused instead of decoded into an image with blank parts.
        opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
        stream.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
        if (!stream) throw JpxError("no decoder stream");
        // No free function is given, because input belongs to the Reader and not to the stream.
        opj_stream_set_user_data(stream.get(), &input, nullptr);
        opj_stream_set_user_data_length(stream.get(), data.size());
        opj_stream_set_read_function(stream.get(), ReadInput);
        opj_stream_set_skip_function(stream.get(), SkipInput);
        opj_stream_set_seek_function(stream.get(), SeekInput);
        opj_image_t* raw = nullptr;
        bool ok = opj_read_header(stream.get(), codec.get(), &raw);
        // Ownership is taken before the result is tested, so an image left behind by a failed
        // header read is freed too.
        image.reset(raw);
        if (!ok || !image) Fail("its headers cannot be read");
        if (image->numcomps == 0 || image->x1 <= image->x0 || image->y1 <= image->y0)
            Fail("it describes an empty image");
    }

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw JpxError(what + (error.empty() ? "" : " (" + error + ")"));
    }
};

// 0 means that the space fixes no channel count, as for Icc and Unknown; Describe then goes by the
// channels present.
int ChannelsOf(JpxSpace s)
{
    switch (s) {
    case JpxSpace::Gray:
        return 1;
    case JpxSpace::RGB:
    case JpxSpace::YCC:
        return 3;
    case JpxSpace::CMYK:
        return 4;
    default:
        return 0;
    }
}

// The description of a decoded (or only opened) image; the channel choice follows the
// dictionary's colour space when it has one, else the data's own, else takes every channel
// (all but the last one when /SMaskInData asks for an opacity channel).
JpxInfo Describe(const opj_image_t& im, const JpxOptions& options)
{
    JpxInfo info;
    // The cap keeps the 32-bit unsigned extent within int.
    info.width = int(std::min<OPJ_UINT32>(im.x1 - im.x0, 1u << 30));
    info.height = int(std::min<OPJ_UINT32>(im.y1 - im.y0, 1u << 30));
    switch (im.color_space) {
    case OPJ_CLRSPC_GRAY:
        info.space = JpxSpace::Gray;
        break;
    case OPJ_CLRSPC_SRGB:
        info.space = JpxSpace::RGB;
        break;
    case OPJ_CLRSPC_SYCC:
        info.space = JpxSpace::YCC;
        break;
    case OPJ_CLRSPC_CMYK:
        info.space = JpxSpace::CMYK;
        break;
    default:
        break;
    }
    // A colour space named by the data wins over its profile: the profile is copied only when none
    // of the cases above applied.
    if (im.icc_profile_buf && im.icc_profile_len > 0 && info.space == JpxSpace::Unknown) {
        info.space = JpxSpace::Icc;
        info.iccProfile.assign(reinterpret_cast<const char*>(im.icc_profile_buf),
                               im.icc_profile_len);
    }
    for (OPJ_UINT32 c = 0; c < im.numcomps; ++c) {
        const opj_image_comp_t& comp = im.comps[c];
        JpxComponent jc;
        jc.precision = int(comp.prec);
        jc.isSigned = comp.sgnd != 0;
        // Kept at 1 or more because DecodeJpx divides by it when it estimates the working memory.
        jc.dx = int(std::max<OPJ_UINT32>(comp.dx, 1));
        jc.dy = int(std::max<OPJ_UINT32>(comp.dy, 1));
        jc.opacity = comp.alpha != 0;
        info.components.push_back(jc);
    }
    int n = int(info.components.size());
    // The dictionary's count goes first. A count above the channels present is not an error here:
    // colorChannels simply stays shorter.
    int want = options.colorComponents > 0 ? options.colorComponents : ChannelsOf(info.space);
    for (int c = 0; c < n; ++c) {
        if (info.components[c].opacity) {
            if (info.opacityChannel < 0) info.opacityChannel = c;
        } else {
            info.colorChannels.push_back(c);
        }
    }
    if (want == 0) {
        want = int(info.colorChannels.size());
        // Only an unmarked opacity channel is split off, and never the sole channel. Four channels
        // of unknown space with smaskInData 1 give want 3, and the block below makes channel 3 the
        // opacity.
        if (options.smaskInData > 0 && info.opacityChannel < 0 && want > 1) --want;
    }
    if (int(info.colorChannels.size()) > want) {
        // Channels beyond the colour space's: the first of them is the opacity when no channel
        // is marked as one; the others are not part of the image.
        if (info.opacityChannel < 0) info.opacityChannel = info.colorChannels[std::size_t(want)];
        info.colorChannels.resize(std::size_t(want));
    }
    int maxPrecision = 0;
    bool same = true;
    for (int c : info.colorChannels) {
        const JpxComponent& jc = info.components[std::size_t(c)];
        maxPrecision = std::max(maxPrecision, jc.precision);
        // Every colour channel is compared with the first one; opacity and dropped channels have
        // no say in the depth.
        same =
            same && jc.precision == info.components[std::size_t(info.colorChannels[0])].precision;
        info.subsampled = info.subsampled || jc.dx > 1 || jc.dy > 1;
    }
    bool packable = same && (maxPrecision == 1 || maxPrecision == 2 || maxPrecision == 4 ||
                             maxPrecision == 8 || maxPrecision == 16);
    // Three channels of 8 bits give 8, three of 5 bits give 8, three of 12 bits give 16, and a mix
    // of 1 and 8 bits gives 8. DecodeJpx rescales the channels whose precision differs from the
    // result.
    info.bitsPerComponent = packable ? maxPrecision : maxPrecision <= 8 ? 8 : 16;
    return info;
}

// Rounds up to whole bytes: 3 pixels of 3 channels at 4 bits are 36 bits, and (36 + 7) / 8 gives 5
// bytes.
std::size_t RowBytes(const JpxInfo& info)
{
    return (std::size_t(info.width) * info.colorChannels.size() *
                std::size_t(info.bitsPerComponent) +
            7) /
           8;
}

void CheckSize(const JpxInfo& info, std::size_t limit)
{
    if (info.colorChannels.empty()) throw JpxError("the image has no colour channel");
    std::size_t row = RowBytes(info);
    // Dividing the limit avoids a product of height and row size that could overflow. Row is at
    // least 1 in the divisor, so a zero width cannot divide by zero.
    if (std::size_t(info.height) > limit / std::max<std::size_t>(row, 1))
        throw std::length_error("a JPEG 2000 image of " + std::to_string(info.width) + " x " +
                                std::to_string(info.height) + " is over the decoded-stream limit");
}

// The sample of channel comp at image-grid position (x, y), as an unsigned value of its own
// precision.
inline std::uint32_t SampleAt(const opj_image_t& im, const opj_image_comp_t& comp, OPJ_UINT32 x,
                              OPJ_UINT32 y)
{
    // Rounds a quotient up; applied to a value plus one, less one, it rounds down. For position 5
    // and dx 2: (6 + 1) / 2 - 1 = 2.
    auto div = [](OPJ_UINT32 a, OPJ_UINT32 b) { return (a + b - 1) / b; };
    OPJ_UINT32 cx = div(im.x0 + x + 1, comp.dx) - 1; // floor((x0 + x) / dx)
    OPJ_UINT32 cy = div(im.y0 + y + 1, comp.dy) - 1;
    // comp.x0 counts in the channel's own subsampled grid, so it is subtracted after the division.
    // Positions outside the stored columns take the nearest edge sample.
    cx = cx >= comp.x0 ? std::min(cx - comp.x0, comp.w - 1) : 0;
    cy = cy >= comp.y0 ? std::min(cy - comp.y0, comp.h - 1) : 0;
    std::int64_t v = comp.data[std::size_t(cy) * comp.w + cx];
    std::int64_t max = (std::int64_t(1) << comp.prec) - 1;
    // Moves the signed range up to start at 0: at 8 bits, -128 becomes 0 and 127 becomes 255.
    if (comp.sgnd) v += std::int64_t(1) << (comp.prec - 1);
    // Lossy decoding can overshoot the nominal range, and a value too wide for its bits would
    // spill into neighbouring samples when packed.
    return std::uint32_t(std::clamp<std::int64_t>(v, 0, max));
}

} // namespace

std::string DecodeJpx(const std::string& data, const JpxOptions& options, std::size_t limit,
                      JpxInfo* infoOut)
{
    Reader r(data, options);
    {
        // The library holds every channel as 32-bit integers while it decodes.
        JpxInfo head = Describe(*r.image, options);
        // Estimated in 64 bits from the headers alone, 4 bytes a sample, with one added to each
        // side for partial cells. A channel of 1000 x 1000 with dx and dy 2 counts as 501 x 501 x
        // 4 = 1004004 bytes. Opacity and unused channels count too, since they are decoded as
        // well.
        std::uint64_t planes = 0;
        for (const JpxComponent& c : head.components)
            planes += (std::uint64_t(head.width) / std::uint64_t(c.dx) + 1) *
                      (std::uint64_t(head.height) / std::uint64_t(c.dy) + 1) * 4;
        if (planes > qz::limits::kMaxJpxWorkingBytes)
            throw std::length_error("a JPEG 2000 image of " + std::to_string(head.width) + " x " +
                                    std::to_string(head.height) + " with " +
                                    std::to_string(head.components.size()) +
                                    " channels is over the decoder's working limit");
        // Has to come before opj_decode, so that an oversized image is refused before its samples
        // are decoded.
        CheckSize(head, limit);
        // The precision serves as a shift count in SampleAt and in the scaling, so 0 or less and
        // anything above 31 are refused.
        for (const JpxComponent& c : head.components)
            if (c.precision < 1 || c.precision > 31) r.Fail("a channel has an unusable depth");
    }
    if (!opj_decode(r.codec.get(), r.stream.get(), r.image.get()) ||
        !opj_end_decompress(r.codec.get(), r.stream.get()))
        r.Fail("it is damaged or cut short");
    const opj_image_t& im = *r.image;
    // Described anew because decoding can change the channels: applying a palette, for instance,
    // turns one index channel into several colour channels. The header's channel list, depth and
    // size test may no longer fit, so the tests are repeated too.
    JpxInfo info = Describe(im, options);
    CheckSize(info, limit);
    for (int c : info.colorChannels) {
        const opj_image_comp_t& comp = im.comps[c];
        if (!comp.data || comp.w == 0 || comp.h == 0 || comp.prec < 1 || comp.prec > 31)
            r.Fail("a channel has no data");
    }

    const std::size_t n = info.colorChannels.size();
    const int bits = info.bitsPerComponent;
    const bool ycc = info.space == JpxSpace::YCC && n == 3;
    // Must start zeroed: samples below 8 bits are merged in with OR, and the padding bits at the
    // row ends are never written.
    std::string out(RowBytes(info) * std::size_t(info.height), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    std::vector<std::uint32_t> pixel(n);
    std::vector<double> scale(n);
    for (std::size_t k = 0; k < n; ++k) {
        int prec = int(im.comps[info.colorChannels[k]].prec);
        // Maps full scale to full scale: a 4-bit channel in 8-bit output gets 255 / 15 = 17, so 15
        // becomes 255. Equal depths keep exactly 1.0, which the packing loop tests to pass the
        // value through unchanged.
        scale[k] = prec == bits ? 1.0 : double((1u << bits) - 1) / double((1ull << prec) - 1);
    }
    for (int y = 0; y < info.height; ++y) {
        unsigned char* row = p + std::size_t(y) * RowBytes(info);
        std::size_t bitPos = 0;
        for (int x = 0; x < info.width; ++x) {
            for (std::size_t k = 0; k < n; ++k)
                pixel[k] =
                    SampleAt(im, im.comps[info.colorChannels[k]], OPJ_UINT32(x), OPJ_UINT32(y));
            if (ycc) {
                // sYCC (full range, the chroma centred on half the range) to RGB.
                double max = double((1ull << im.comps[info.colorChannels[0]].prec) - 1);
                // For 8 bits, max is 255 and half is 128, so chroma samples of 128 mean no colour.
                double half = (max + 1) / 2;
                double Y = pixel[0], cb = double(pixel[1]) - half, cr = double(pixel[2]) - half;
                // Worked out at the channels' own precision, before any rescaling. Results can
                // leave the range, hence the clamp below: Y 100 with cr 127 gives a red of about
                // 278, stored as 255.
                double rgb[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
                for (int k = 0; k < 3; ++k)
                    pixel[std::size_t(k)] =
                        std::uint32_t(std::clamp(std::lround(rgb[k]), 0L, long(max)));
            }
            for (std::size_t k = 0; k < n; ++k) {
                std::uint32_t v =
                    scale[k] == 1.0 ? pixel[k] : std::uint32_t(std::lround(pixel[k] * scale[k]));
                if (bits == 16) {
                    // High byte first, the order PDF uses for 16-bit samples.
                    row[bitPos / 8] = static_cast<unsigned char>(v >> 8);
                    row[bitPos / 8 + 1] = static_cast<unsigned char>(v);
                } else if (bits == 8) {
                    row[bitPos / 8] = static_cast<unsigned char>(v);
                } else {
                    // Fills each byte from its high end: at 2 bits the shifts run 6, 4, 2, 0.
                    // Depths 1, 2 and 4 divide 8, so no sample crosses a byte boundary.
                    row[bitPos / 8] |= static_cast<unsigned char>(v << (8 - bits - bitPos % 8));
                }
                bitPos += std::size_t(bits);
            }
        }
    }
    // Moved out only here, since the loops above still read info.
    if (infoOut) *infoOut = std::move(info);
    return out;
}

JpxInfo ReadJpxInfo(const std::string& data, const JpxOptions& options)
{
    Reader r(data, options);
    return Describe(*r.image, options);
}

int JpxAnalyzeFlags(const std::string& data, const JpxOptions& options, JpxInfo* described)
{
    JpxInfo info;
    try {
        // Only decoding shows data cut short or damaged inside its tiles.
        DecodeJpx(data, options, qz::limits::kMaxDecodedStreamBytes, &info);
    } catch (const std::exception&) {
        // Both JpxError and the std::length_error of the size tests end here, so an image over the
        // limits is judged like a damaged one. described is not touched.
        return 1;
    }
    // Filled before the channel tests, so a caller can get a description together with a result of
    // 1.
    if (described) *described = info;
    std::size_t n = info.colorChannels.size();
    if (n != 1 && n != 3 && n != 4) return 1;
    // Subsampling does not count against the data, only depth: channels of 8, 8 and 5 bits return
    // 1.
    for (int c : info.colorChannels)
        if (info.components[std::size_t(c)].precision !=
            info.components[std::size_t(info.colorChannels[0])].precision)
            return 1;
    return 0;
}

} // namespace qzs
