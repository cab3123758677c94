// The colour conversion of image XObjects through the colour manager of a run with the FOGRA39
// output intent: samples against the run's transform applied pixel by pixel, the bit-depth
// limit, Decode, Indexed spaces, colour-key masks, soft masks with Matte, stencil masks, images
// remembered for a second use, filters and their parameters, JPEG 2000 images, hostile sizes,
// cancellation and the images of the shared corpora.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include <openjpeg.h>

extern "C" {
#include <mupdf/fitz.h>
}

#include "color/CColorManager.h"
#include "color/CMConfig.h"
#include "color/CPDFA_OuputIntent.h"
#include "color/ICLTransform.h"
#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"
#include "core/RunOperations.h"
#include "platform/threadpool.h"
#include "standalone/app/Progress.h"
#include "standalone/doc/ColorManagement.h"
#include "tests/color/ImageSamplesFixture.h"
#include "tests/support/corpus.h"

namespace
{

using colortest::BlockBytes;

// Pseudo-random test data: the C++ standard fixes the output of mt19937 for a given seed, so a
// failing case can be repeated with the same bytes on another platform.
std::string Bytes(std::size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(g() & 0xFF);
    return s;
}

// Reads n bits, up to 32, starting at an absolute bit offset with the high bit of each byte first,
// the order PDF uses for samples. For the byte 0xA5, offset 4 and n = 4 give 0101, which is 5.
// Reading past the end throws from at() instead of returning stray bits.
std::uint32_t BitsAt(const std::string& data, std::uint64_t bit, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit)
        v = (v << 1) | ((std::uint8_t(data.at(bit / 8)) >> (7 - bit % 8)) & 1u);
    return v;
}

// Fax data decoded by MuPDF's decoder under /K, /Columns and /Rows (/BlackIs1 false, as PDF
// defaults it); "decode error" when MuPDF refuses the data.
std::string FaxDecodedByMupdf(const std::string& data, int k, int columns, int rows)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
    if (!ctx) return "no context";
    std::string out;
    fz_stream* source = nullptr;
    fz_stream* fax = nullptr;
    fz_buffer* buffer = nullptr;
    // fz_try is built on setjmp, so locals assigned inside the block could lose their values when
    // an error jumps out. fz_var keeps these three intact for the drops in fz_always.
    fz_var(source);
    fz_var(fax);
    fz_var(buffer);
    fz_try(ctx)
    {
        source =
            fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        // The arguments after k say: no end-of-line codes, no byte-aligned rows, the given columns
        // and rows, an end-of-block code expected, and black not stored as 1.
        fax = fz_open_faxd(ctx, source, k, 0, 0, columns, rows, 1, 0);
        buffer = fz_read_all(ctx, fax, 0);
        unsigned char* bytes = nullptr;
        // The pointer belongs to the buffer, so the bytes are copied into the string before
        // fz_always drops it.
        const std::size_t n = fz_buffer_storage(ctx, buffer, &bytes);
        out.assign(reinterpret_cast<const char*>(bytes), n);
    }
    // Runs after success and after an error alike. An object that was not created yet is still
    // null, which the drop functions accept. The context goes last, since every drop needs it.
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, buffer);
        fz_drop_stream(ctx, fax);
        fz_drop_stream(ctx, source);
    }
    fz_catch(ctx)
    {
        // Replaces whatever was gathered, so a failed decode cannot be mistaken for image rows.
        out = "decode error";
    }
    fz_drop_context(ctx);
    return out;
}

// Memory target for the OpenJPEG stream callbacks. The write position is kept apart from the size
// because the JP2 writer seeks back to fill in lengths it learns only after writing the data that
// follows.
struct JpxSink {
    std::string bytes;
    std::size_t pos = 0;
};

// A lossless JP2 file of planes of `prec` bits holding `values` (plane after plane, row by row)
// in the given colour space.
std::string EncodeJpx(int w, int h, int planes, int prec, OPJ_COLOR_SPACE space,
                      const std::vector<int>& values)
{
    std::vector<opj_image_cmptparm_t> parms(static_cast<std::size_t>(planes));
    for (auto& p : parms) {
        // Clearing the structure leaves the samples unsigned and the plane origins at 0; the steps
        // of 1 below mean that no plane is subsampled.
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(w);
        p.h = OPJ_UINT32(h);
        p.prec = OPJ_UINT32(prec);
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(planes), parms.data(), space);
    EXPECT_NE(image, nullptr);
    // The image area has to be set by hand, as opj_image_create sets up the planes but not these
    // extents. With x1 and y1 left at 0 the encoder would see an empty area.
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    for (int c = 0; c < planes; ++c)
        for (int i = 0; i < w * h; ++i)
            image->comps[c].data[i] = values[std::size_t(c * w * h + i)];
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    // One resolution level means no wavelet decomposition, which suits images of only 3 x 2
    // pixels. Switching off the component transform codes each plane on its own, so the same
    // settings serve one, three and four planes.
    cp.numresolution = 1;
    cp.tcp_mct = 0;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    EXPECT_TRUE(opj_setup_encoder(codec, &cp, image));
    JpxSink sink;
    // OPJ_FALSE makes this an output stream. The sink is a local variable, so no function to free
    // it is passed.
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void* b, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
        auto* s = static_cast<JpxSink*>(u);
        // Grows the buffer only when the write passes its end. After a seek back, the bytes
        // already there are overwritten and those behind them stay.
        if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
        std::memcpy(s->bytes.data() + s->pos, b, n);
        s->pos += n;
        return n;
    });
    // A skip moves forward without data. The buffer is extended with zero bytes, so that the
    // skipped range exists and can be filled in later.
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
        auto* s = static_cast<JpxSink*>(u);
        s->pos += std::size_t(n);
        if (s->pos > s->bytes.size()) s->bytes.resize(s->pos);
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T pos, void* u) -> OPJ_BOOL {
        static_cast<JpxSink*>(u)->pos = std::size_t(pos);
        return OPJ_TRUE;
    });
    // The three calls must run in this order, and the && stops at the first failure, so no step
    // runs on a codec that did not start.
    EXPECT_TRUE(opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                opj_end_compress(codec, stream));
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return sink.bytes;
}

// Shared set-up for the conversion tests. There are two ways to a manager: RunManager goes through
// the steps of a real PDF/A run with its output intent, while Manager builds one directly for a
// chosen standard and target. The expected colours come from Reference and Quantised, which
// transform one colour at a time and so do not pass through the image code under test.
class PipelineTest : public imagetest::ImageDocTest
{
protected:
    // The colour manager of a PDF/A run of this part whose output intent is FOGRA39 (CMYK),
    // with the target and the bit limit the document driver sets.
    CColorManager* RunManager(int part)
    {
        // The order matters: the part and level are set before the output intent is made, and the
        // intent must be in the context before colour management is set up from it. The target and
        // the depth limit then go onto the manager that this created. Part 1 gets a limit of 8
        // bits; 0 means no limit.
        PdfA(part);
        context.settings->levelCode = ConverterParams::LevelCode(part, 1);
        Setting(u"FOGRA39 (built from the free characterisation data)");
        CPDFA_OuputIntent intent(&context, 101);
        EXPECT_TRUE(Run(intent));
        EXPECT_EQ(context.outputIntent.family, kFamilyCMYK);
        context.translator.InitColorManagement(&context, doc.get());
        SetRunColorTarget(&context, doc.get(), kColorFamilyDeviceCMYK, part == 1 ? 8 : 0);
        // The pointer is not owning: the manager belongs to the context's translator.
        return context.translator.colorManager.get();
    }
    // The transform the run's builder makes for the space into the manager's target.
    StubPtr<ICLTransform> Reference(CColorManager* m, ComPtr<IQZK_ColorSpace> space)
    {
        // Takes the configuration and the target from the manager itself, so the reference
        // transform follows the same settings as the conversion it is compared with.
        TransformBuilder builder;
        builder.SetConfig(m->GetConfig());
        builder.targetSpace = m->GetTargetSpace();
        return BuildColorTransform(builder, space, 1, doc, &context, {});
    }
    // Converts /Im0; result code and the slot's image.
    HRESULT Convert(CColorManager* m, ComPtr<IQZK_Image> image, ComPtr<IQZK_Image>& slot)
    {
        // The task has to be finished on return, as nothing here resumes it. The tests rely on
        // these results: 0 with a new image in the slot, 1 with the input image when nothing had
        // to change, and a failure code, also with the input image.
        CoroutineTask task = m->ConvertImage(image, slot);
        EXPECT_TRUE(task.IsReady());
        return task.Result();
    }
    static QPDFObjectHandle StreamOf(IQZK_Image* image)
    {
        ComPtr<IQZS_Object> o;
        EXPECT_EQ(image->GetObject(o.put()), S_OK);
        return qzs::Unwrap(o.get());
    }
    static std::string Key(QPDFObjectHandle stream, const char* key)
    {
        // The comparison is made on the PDF text of the value. A key that is absent reads as the
        // text null, so it cannot match a name or a number.
        return stream.getDict().getKey(key).unparse();
    }
    // A manager for the standard (mode, variant) whose target is the standard space of type.
    StubPtr<CColorManager> Manager(std::int32_t mode, std::int32_t variant, LONG type)
    {
        // No output intent is run here, so a test can pair any standard with any target, such as
        // PDF/X with a gray target.
        StubPtr<CColorManager> m = MakeStub<CColorManager>();
        m->Init(&context, doc, CreateColorConfig(mode, variant).get());
        m->SetTargetSpace(Std(type));
        return m;
    }
    // Re-encodes /Im0's samples through the host's encoder of the filter.
    void Encode(ATOM32 filter, LONG width, LONG height, LONG components)
    {
        // The samples are read fully decoded before SetData replaces them in the same stream. The
        // encoder learns the row layout from the image parameters, so width, height and components
        // must match the samples.
        ComPtr<IQZS_Object> stream = ImageObject();
        ComPtr<IMemBlock> block;
        ASSERT_EQ(context.aux->CreateMemBlock(0, block.put()), S_OK);
        ASSERT_EQ(stream->ReadData(block.get(), QZS_DECODE_ALL, -1), S_OK);
        ComPtr<IQZS_FilterList> filters;
        ASSERT_EQ(context.qzs->NewFilterList(filters.put()), S_OK);
        ASSERT_EQ(filters->Add(filter, nullptr), S_OK);
        QZS_ImageParams params;
        params.width = width;
        params.height = height;
        params.components = components;
        ASSERT_EQ(stream->SetData(block.get(), filters.get(), &params, 0), S_OK);
    }
    // The stream's data decoded by the host.
    std::string HostDecoded(IQZK_Image* image)
    {
        ComPtr<IQZS_Object> o;
        EXPECT_EQ(image->GetObject(o.put()), S_OK);
        ComPtr<IMemBlock> block;
        EXPECT_EQ(context.aux->CreateMemBlock(0, block.put()), S_OK);
        EXPECT_EQ(o->ReadData(block.get(), QZS_DECODE_ALL, -1), S_OK);
        return BlockBytes(block.get());
    }
    // One colour through the transform, quantised to bits.
    static std::vector<std::uint32_t> Quantised(ICLTransform* t, std::vector<float> in, int bits)
    {
        // Both arrays are padded to 32 floats, which leaves room for more channels than these
        // tests use. Only the target's components are read from the result.
        in.resize(32, 0.0f);
        std::vector<float> out(32, 0.0f);
        EXPECT_EQ(t->Transform(in.data(), out.data()), 0);
        const float max = float((1u << bits) - 1);
        std::vector<std::uint32_t> q;
        // Clamps to 0..1, scales to the largest sample value and rounds to the nearest: at 8 bits,
        // 0.5 becomes 127.5 + 0.5 = 128, and 1.0 becomes 255.
        for (std::uint32_t k = 0; k < t->GetTargetComponents(); ++k)
            q.push_back(std::uint32_t(std::clamp(out[k], 0.0f, 1.0f) * max + 0.5f));
        return q;
    }
};

// One sample layout to convert. The output depth equals the input depth unless the limit of part 1
// applies, as in the last row of the table.
struct SampleCase {
    const char* name;
    int part; // 1: the 8-bit limit
    int bits;
    int width;
    const char* decode; // "" for none
    int outBits;
};

// The widths make the packed RGB rows end inside a byte: 3 pixels of 4 bits take 36 bits in 5
// bytes, 5 pixels of 2 bits take 30 bits in 4 bytes, and 3 pixels of 1 bit take 9 bits in 2 bytes.
// A reader that ran on without skipping the padding would go wrong from the second row.
const SampleCase kSampleCases[] = {
    {"8-bit", 2, 8, 5, "", 8},
    {"8-bit with an inverted Decode", 2, 8, 5, "[1 0 1 0 1 0]", 8},
    {"8-bit with a narrowed Decode", 2, 8, 4, "[0 0.5 0.25 1 1 0]", 8},
    {"4-bit, rows padded", 2, 4, 3, "", 4},
    {"2-bit, rows padded", 2, 2, 5, "", 2},
    {"1-bit, rows padded", 2, 1, 3, "", 1},
    {"16-bit without a limit", 2, 16, 3, "", 16},
    {"16-bit under the PDF/A-1 limit", 1, 16, 3, "", 8},
};

// Converts random RGB data in each layout and works out every pixel again by hand: unpack the
// sample, apply Decode, run the reference transform, quantise, and compare with the packed CMYK
// output. The input stream must keep its colour space and its data.
TEST_F(PipelineTest, RgbSamplesMatchTheRunTransformPixelByPixel)
{
    for (const SampleCase& c : kSampleCases) {
        SCOPED_TRACE(c.name);
        const int height = 3, n = 3;
        // Rows start on byte boundaries, so the bit count is rounded up to whole bytes: 36 bits
        // give 5 bytes.
        const std::size_t rowBytes = (std::size_t(c.width) * n * c.bits + 7) / 8;
        const std::string data = Bytes(rowBytes * height, unsigned(c.bits * 31 + c.width));
        std::string dict = "<< /Width " + std::to_string(c.width) + " /Height " +
                           std::to_string(height) + " /ColorSpace /DeviceRGB /BitsPerComponent " +
                           std::to_string(c.bits) + " /Filter /FlateDecode";
        if (*c.decode) dict += std::string(" /Decode ") + c.decode;
        OpenWithImage(dict + " >>", imagetest::Flate(data));
        CColorManager* m = RunManager(c.part);
        ASSERT_TRUE(m);
        ComPtr<IQZK_Image> image = ImageOf(ImageObject());
        ComPtr<IQZK_Image> slot;
        ASSERT_EQ(Convert(m, image, slot), 0);
        ASSERT_TRUE(slot);
        // A different object shows that a new image was made; the slot would hold the input image
        // if the conversion had been skipped.
        ASSERT_NE(slot.get(), image.get());

        QPDFObjectHandle out = StreamOf(slot.get());
        EXPECT_EQ(Key(out, "/ColorSpace"), "/DeviceCMYK");
        EXPECT_EQ(Key(out, "/BitsPerComponent"), std::to_string(c.outBits));
        EXPECT_EQ(Key(out, "/Filter"), "/FlateDecode");
        EXPECT_TRUE(out.getDict().getKey("/Decode").isNull()) << "the samples carry the Decode";
        // The image as it was stays as it was.
        QPDFObjectHandle in = ImageStream();
        EXPECT_EQ(Key(in, "/ColorSpace"), "/DeviceRGB");
        EXPECT_EQ(Decoded(in), data);

        // The default Decode for RGB maps each component to 0..1. An explicit array replaces all
        // six numbers.
        std::vector<float> decode = {0, 1, 0, 1, 0, 1};
        if (*c.decode) {
            decode.clear();
            ReadNumberArray(qzs::Wrap(cos.get(), dstest::Parse(c.decode)), decode);
        }
        StubPtr<ICLTransform> reference = Reference(m, Std(0));
        ASSERT_TRUE(reference);
        const std::string got = Decoded(out);
        const std::size_t outRow = (std::size_t(c.width) * 4 * c.outBits + 7) / 8;
        ASSERT_EQ(got.size(), outRow * height);
        // The largest sample value, by which the Decode formula divides: 255 at 8 bits and 65535
        // at 16.
        const float inMax = float((1u << c.bits) - 1);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                std::vector<float> rgb(3);
                for (int k = 0; k < 3; ++k) {
                    // The bit offset is the start of row y plus the samples before this one. With
                    // 5-byte rows of 4-bit samples, component 1 of pixel 2 in row 1 lies at 40 + 7
                    // * 4 = 68.
                    const std::uint32_t v =
                        BitsAt(data, y * rowBytes * 8 + std::uint64_t(x * 3 + k) * c.bits, c.bits);
                    // The PDF Decode mapping from sample to colour value: with the pair [0 0.5],
                    // the 8-bit sample 51 becomes 0 + 51 * 0.5 / 255 = 0.1. An inverted pair gives
                    // a negative difference, so 0 maps to 1 and 255 to 0.
                    rgb[std::size_t(k)] =
                        decode[2 * k] + v * (decode[2 * k + 1] - decode[2 * k]) / inMax;
                }
                const std::vector<std::uint32_t> want = Quantised(reference.get(), rgb, c.outBits);
                for (int k = 0; k < 4; ++k) {
                    const std::uint32_t have = BitsAt(
                        got, y * outRow * 8 + std::uint64_t(x * 4 + k) * c.outBits, c.outBits);
                    // A difference of one quantisation step is accepted; at 8 bits that is 1/255
                    // of the range.
                    EXPECT_NEAR(double(have), double(want[std::size_t(k)]), 1.0)
                        << "pixel " << x << "," << y << " component " << k;
                }
            }
            // Row padding is zero.
            const std::uint64_t used = std::uint64_t(c.width) * 4 * c.outBits;
            // Four output components often fill whole bytes even where three did not. Here only
            // the 1-bit case leaves a remainder: 3 * 4 = 12 bits, so the last 4 bits of each
            // 2-byte row are checked.
            if (used % 8) {
                EXPECT_EQ(BitsAt(got, y * outRow * 8 + used, int(8 - used % 8)), 0u);
            }
        }
    }
}

// Runs the same conversion on a pool of one thread and on a pool of eight. Any dependence on how
// the work is divided, or on the order in which parts finish, would show as differing bytes.
TEST_F(PipelineTest, OneAndEightThreadsGiveTheSameImage)
{
    // 300 x 300 RGB: one strip of 270000 input samples, transformed in parallel.
    OpenWithImage("<< /Width 300 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                  "/Filter /FlateDecode >>",
                  imagetest::Flate(Bytes(300 * 300 * 3, 21)));
    CColorManager* m = RunManager(2);
    ComPtr<IQZK_Image> image = ImageOf(ImageObject());
    std::string bytes[2];
    qz::ThreadPool one(1), eight(8);
    for (int i = 0; i < 2; ++i) {
        // The pool is lent to the manager by raw pointer for each round.
        m->imagePool = i == 0 ? &one : &eight;
        ComPtr<IQZK_Image> slot;
        ASSERT_EQ(Convert(m, image, slot), 0);
        ASSERT_NE(slot.get(), image.get());
        bytes[i] = Decoded(StreamOf(slot.get()));
    }
    // The pools are locals of this test while the manager lives on in the context, so the pointer
    // is cleared before they are destroyed.
    m->imagePool = nullptr;
    EXPECT_EQ(bytes[0].size(), 300u * 300 * 4);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 360000 bytes.
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the same bytes on one and on eight threads";
}

// Result 1 together with the input image in the slot means that nothing had to change. The
// dictionary is compared as text and the data byte by byte, so an edit made in place would be
// noticed too.
TEST_F(PipelineTest, ImagesThatNeedNothingComeBackAsThemselves)
{
    struct Case {
        const char* name;
        const char* dict;
        std::string data;
    };
    // The gray image is left alone although the target is CMYK, and a stencil mask has no colours
    // of its own to convert.
    const Case cases[] = {
        {"a DeviceCMYK image under a CMYK output",
         "<< /Width 2 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8 >>", Bytes(8, 1)},
        {"a stencil mask", "<< /Width 8 /Height 2 /ImageMask true /BitsPerComponent 1 >>",
         Bytes(2, 2)},
        {"a DeviceGray image",
         "<< /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", Bytes(2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWithImage(c.dict, c.data);
        CColorManager* m = RunManager(2);
        ComPtr<IQZK_Image> image = ImageOf(ImageObject());
        const std::string before = ImageStream().getDict().unparse();
        ComPtr<IQZK_Image> slot;
        EXPECT_EQ(Convert(m, image, slot), 1);
        EXPECT_EQ(slot.get(), image.get());
        EXPECT_EQ(ImageStream().getDict().unparse(), before);
        EXPECT_EQ(Decoded(ImageStream()), c.data);
    }
}

// Only the palette is converted: two RGB entries of 3 bytes become two CMYK entries of 4 bytes,
// while the pixel data still points at the same entries. Converting the image again must hand back
// the object made the first time.
TEST_F(PipelineTest, IndexedImageKeepsItsIndicesAndIsRememberedForItsSecondUse)
{
    // The length is given because the string starts with a zero byte and would otherwise be empty.
    const std::string indices("\x00\x01\x01\x00\x01\x00", 6);
    OpenWithImage("<< /Width 3 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1 <FF00000000FF>] "
                  "/BitsPerComponent 8 >>",
                  indices);
    CColorManager* m = RunManager(2);
    ComPtr<IQZK_Image> image = ImageOf(ImageObject());
    ComPtr<IQZK_Image> first, second;
    ASSERT_EQ(Convert(m, image, first), 0);
    ASSERT_TRUE(first);
    ASSERT_NE(first.get(), image.get());
    QPDFObjectHandle out = StreamOf(first.get());
    EXPECT_EQ(Decoded(out), indices) << "indices are kept";
    EXPECT_EQ(Key(out, "/BitsPerComponent"), "8");
    QPDFObjectHandle cs = out.getDict().getKey("/ColorSpace");
    ASSERT_TRUE(cs.isArray());
    EXPECT_EQ(cs.getArrayItem(0).unparse(), "/Indexed");
    EXPECT_EQ(cs.getArrayItem(1).unparse(), "/DeviceCMYK");
    EXPECT_EQ(cs.getArrayItem(2).getIntValue(), 1);
    auto table = cs.getArrayItem(3).getStreamData(qpdf_dl_all);
    // The highest index is 1, so the table holds 2 entries of 4 bytes each.
    ASSERT_EQ(table->getSize(), 2u * 4);
    StubPtr<ICLTransform> reference = Reference(m, Std(0));
    // Palette entry 0 is FF0000, pure red, so the first four table bytes must match that colour
    // through the reference transform.
    const std::vector<std::uint32_t> red = Quantised(reference.get(), {1, 0, 0}, 8);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(table->getBuffer()[k], red[std::size_t(k)], 1.0) << "component " << k;

    // The second element showing the image gets the image made for the first.
    const auto images = [&] {
        // Counts the image streams among all objects of the document. An image made again would
        // add one even if the returned pointer were right.
        int n = 0;
        for (auto& o : pdf()->getAllObjects())
            n += o.isStream() && o.getDict().getKey("/Subtype").unparse() == "/Image";
        return n;
    };
    // Counted after the first conversion, so that image is already included.
    const int before = images();
    ASSERT_EQ(Convert(m, image, second), 0);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(images(), before) << "no image was made";
}

// Matte gives one number for each component of the parent image. When the parent goes from RGB to
// CMYK, a Matte of three numbers has to become four; one of two numbers fits neither space and is
// left as it is.
TEST_F(PipelineTest, SoftMaskMatteTakesTheTargetComponents)
{
    struct Case {
        const char* name;
        const char* matte;
        int values; // numbers of /Matte afterwards
    };
    const Case cases[] = {
        {"an RGB Matte", "[0.5 0.25 1]", 4},
        {"a Matte of two numbers stays", "[0.5 0.5]", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWithImage("<< /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                      Bytes(6, 7));
        QPDFObjectHandle smask =
            Stream("\x80\xFF", std::string("<< /Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                           "/ColorSpace /DeviceGray /BitsPerComponent 8 /Matte ") +
                                   c.matte + " >>");
        // The soft mask is attached before the image object is created and converted.
        ImageStream().getDict().replaceKey("/SMask", smask);
        CColorManager* m = RunManager(2);
        ComPtr<IQZK_Image> image = ImageOf(ImageObject());
        ComPtr<IQZK_Image> slot;
        ASSERT_EQ(Convert(m, image, slot), 0);
        QPDFObjectHandle out = StreamOf(slot.get());
        QPDFObjectHandle shared = out.getDict().getKey("/SMask");
        ASSERT_TRUE(shared.isStream());
        // The new image refers to the same soft mask object, so the new Matte is found in the
        // mask's own dictionary, which the next lines read.
        EXPECT_EQ(shared.getObjGen(), smask.getObjGen()) << "the soft mask is shared";
        QPDFObjectHandle matte = smask.getDict().getKey("/Matte");
        ASSERT_EQ(matte.getArrayNItems(), c.values);
        if (c.values == 4) {
            std::vector<float> in;
            ReadNumberArray(qzs::Wrap(cos.get(), dstest::Parse(c.matte)), in);
            in.resize(32, 0.0f);
            std::vector<float> want(32, 0.0f);
            StubPtr<ICLTransform> reference = Reference(m, Std(0));
            ASSERT_EQ(reference->Transform(in.data(), want.data()), 0);
            // Matte values are real numbers, not quantised samples, so the tolerance only has to
            // cover writing them as decimals and reading them back.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(matte.getArrayItem(k).getNumericValue(), want[std::size_t(k)], 1e-5);
        }
        EXPECT_EQ(Decoded(smask), std::string("\x80\xFF"));
    }
}

// A colour-key mask has a lowest and a highest value for each component, so the six numbers for
// RGB become eight for CMYK.
TEST_F(PipelineTest, ColorKeyMaskBecomesOneRangePerTargetComponent)
{
    // Pixels: one inside the key box, one outside.
    OpenWithImage("<< /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                  "/Mask [0 10 0 10 0 10] >>",
                  std::string("\x05\x05\x05\xF0\x80\x10", 6));
    CColorManager* m = RunManager(2);
    ComPtr<IQZK_Image> image = ImageOf(ImageObject());
    ComPtr<IQZK_Image> slot;
    ASSERT_EQ(Convert(m, image, slot), 0);
    QPDFObjectHandle out = StreamOf(slot.get());
    QPDFObjectHandle mask = out.getDict().getKey("/Mask");
    ASSERT_TRUE(mask.isArray());
    ASSERT_EQ(mask.getArrayNItems(), 8);
    const std::string samples = Decoded(out);
    ASSERT_EQ(samples.size(), 8u);
    // A pixel is masked only when all of its components lie within their ranges. The first pixel,
    // 5 5 5, was inside the key box 0..10, so its four converted samples must all fall inside the
    // new ranges.
    bool firstMasked = true;
    for (int k = 0; k < 4; ++k) {
        const long long lo = mask.getArrayItem(2 * k).getIntValue();
        const long long hi = mask.getArrayItem(2 * k + 1).getIntValue();
        EXPECT_LE(lo, hi) << "component " << k;
        const int v = std::uint8_t(samples[std::size_t(k)]);
        firstMasked = firstMasked && v >= lo && v <= hi;
    }
    EXPECT_TRUE(firstMasked) << "the converted key colour stays masked";
}

// Predictor parameters describe the row layout of the data they were written for. If they were
// copied to the new stream, a decoder would step through CMYK rows with the distances of RGB rows.
TEST_F(PipelineTest, OldFilterParametersNeverDescribeTheNewData)
{
    // RGB rows under a PNG predictor whose /Colors 3 would misread four-component rows.
    struct Case {
        const char* name;
        int part;
        int bits;
    };
    for (const Case& c : {Case{"the same depth", 2, 8}, Case{"16 bits reduced to 8", 1, 16}}) {
        SCOPED_TRACE(c.name);
        const int width = 4, height = 2;
        const std::string data = Bytes(std::size_t(width) * 3 * height * (c.bits / 8), 11);
        // PNG "Up" rows: each byte less the byte above it.
        const std::size_t row = std::size_t(width) * 3 * (c.bits / 8);
        std::string predicted;
        for (int y = 0; y < height; ++y) {
            // Each PNG-predicted row starts with a byte naming its filter; 2 is Up.
            predicted += '\x02';
            for (std::size_t i = 0; i < row; ++i) {
                // The row above the first counts as zeros. Differences wrap modulo 256: a byte 4
                // below a byte 250 is stored as 10, and 250 + 10 comes back to 4.
                const int above = y ? std::uint8_t(data[(y - 1) * row + i]) : 0;
                predicted += char(std::uint8_t(data[y * row + i]) - above);
            }
        }
        const std::string stored = imagetest::Flate(predicted);
        const std::string bits = std::to_string(c.bits);
        OpenWithImage("<< /Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent " + bits +
                          " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 "
                          "/BitsPerComponent " +
                          bits + " /Columns 4 >> >>",
                      stored);
        // Confirms that the hand-made prediction decodes to the intended samples, so that a later
        // failure points to the conversion and not to the test data.
        ASSERT_EQ(Decoded(ImageStream()), data);
        CColorManager* m = RunManager(c.part);
        ComPtr<IQZK_Image> image = ImageOf(ImageObject());
        ComPtr<IQZK_Image> slot;
        ASSERT_EQ(Convert(m, image, slot), 0);
        QPDFObjectHandle out = StreamOf(slot.get());
        QPDFObjectHandle parms = out.getDict().getKey("/DecodeParms");
        // The new stream may have no parameters, or parameters of its own; only the old value of
        // /Colors is ruled out.
        EXPECT_FALSE(parms.isDictionary() && parms.getKey("/Colors").isInteger() &&
                     parms.getKey("/Colors").getIntValue() == 3)
            << parms.unparse();
        // 4 * 4 * 2 = 32 bytes in both cases, because the 16-bit image is reduced to 8 bits.
        EXPECT_EQ(Decoded(out).size(), std::size_t(width) * 4 * height);
    }
}

// The dictionary claims sizes that the 300 stored bytes do not come near. The conversion must
// report a lack of memory and hand back the input image, without trying to make room for the
// claimed samples.
TEST_F(PipelineTest, HostileSizesAreRefusedBeforeAnythingIsAllocated)
{
    struct Case {
        const char* name;
        const char* size;
    };
    // The first width is the largest signed 32-bit number, so a single RGB row would take over 6
    // GB. In the second case a row is only 3000 bytes, but the whole CMYK result would be 4 * 1000
    // * 2000000000 bytes, 8 TB.
    const Case cases[] = {
        {"a row wider than a strip", "/Width 2147483647 /Height 1"},
        {"a result over the decoded-data limit", "/Width 1000 /Height 2000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWithImage(std::string("<< ") + c.size +
                          " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode >>",
                      imagetest::Flate(Bytes(300, 5)));
        CColorManager* m = RunManager(2);
        ComPtr<IQZK_Image> image = ImageOf(ImageObject());
        ComPtr<IQZK_Image> slot;
        EXPECT_EQ(Convert(m, image, slot), E_OUTOFMEMORY);
        EXPECT_EQ(slot.get(), image.get());
    }
}

// JPEG 2000 data carries its own depth and colour space, so the image dictionary may leave both
// out. The converted image is stored with another filter whose data cannot tell them, so the new
// dictionary has to name them.
TEST_F(PipelineTest, ConvertedJpxImagesSayTheirColourSpaceAndBits)
{
    // 3 x 2 pixels of 8-bit planes without /ColorSpace and /BitsPerComponent in the dictionary.
    const int w = 3, h = 2;
    // One JPEG 2000 source with the dictionary entries expected afterwards. Empty strings for bits
    // and colourSpace mark the case that needs no conversion.
    struct Case {
        const char* name;
        int part;
        int planes;
        int prec;
        OPJ_COLOR_SPACE space;
        bool iccV4; // /ColorSpace: an ICCBased CMYK space the part refuses (its alternate stays)
        const char* bits;
        const char* colourSpace;
    };
    const Case cases[] = {
        {"RGB data, samples converted", 2, 3, 8, OPJ_CLRSPC_SRGB, false, "8", "/DeviceCMYK"},
        {"16-bit gray data under a CMYK output", 2, 1, 16, OPJ_CLRSPC_GRAY, false, "", ""},
        {"CMYK data, the space replaced", 1, 4, 8, OPJ_CLRSPC_CMYK, true, "8", "/DeviceCMYK"},
        {"16-bit CMYK data, replaced and reduced", 1, 4, 16, OPJ_CLRSPC_CMYK, true, "8",
         "/DeviceCMYK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixed pattern that wraps at the depth of the plane: value 1 is 977 + 13 = 990, which
        // stays 990 at 16 bits and becomes 222 at 8 bits.
        std::vector<int> values;
        for (int i = 0; i < c.planes * w * h; ++i)
            values.push_back((i * 977 + 13) % (1 << c.prec));
        const std::string jpx = EncodeJpx(w, h, c.planes, c.prec, c.space, values);
        OpenWithImage("<< /Width 3 /Height 2 /Filter /JPXDecode >>", jpx);
        if (c.iccV4) {
            std::vector<BYTE> bytes = qzk::DefaultProfileBytes(QZK_FAMILY_CMYK);
            // An ICC header is 128 bytes long, so this check covers the two bytes changed below.
            ASSERT_GT(bytes.size(), 128u);
            // Bytes 8 and 9 of the header hold the profile version, so the profile now claims 4.3.
            // This is what makes the manager of part 1 refuse the space and replace it by the
            // alternate.
            bytes[8] = 4;
            bytes[9] = 0x30;
            QPDFObjectHandle icc = Stream(std::string(bytes.begin(), bytes.end()),
                                          "<< /N 4 /Alternate /DeviceCMYK >>");
            QPDFObjectHandle cs = QPDFObjectHandle::newArray();
            cs.appendItem(QPDFObjectHandle::newName("/ICCBased"));
            cs.appendItem(icc);
            ImageStream().getDict().replaceKey("/ColorSpace", cs);
        }
        CColorManager* m = RunManager(c.part);
        ComPtr<IQZK_Image> image = ImageOf(ImageObject());
        LONG bits = 0;
        ASSERT_EQ(image->GetBitsPerComponent(&bits), S_OK);
        // The dictionary has no /BitsPerComponent, so this number must come from the JPEG 2000
        // data.
        EXPECT_EQ(bits, c.prec) << "the data's depth";
        // Without a /ColorSpace entry, the component count and the device space must come from the
        // data as well. The ICC cases set that entry, so they skip these checks.
        if (!c.iccV4) {
            LONG components = 0;
            ASSERT_EQ(image->GetComponentCount(&components), S_OK);
            EXPECT_EQ(components, c.planes);
            ComPtr<IQZK_ColorSpace> space;
            ASSERT_EQ(image->GetColorSpace(space.put()), S_OK);
            ASSERT_TRUE(space) << "the device space of the data";
            LONG type = -1;
            space->GetType(&type);
            EXPECT_EQ(type, c.planes == 1 ? kSpaceDeviceGray : kSpaceDeviceRGB);
        }
        ComPtr<IQZK_Image> slot;
        const HRESULT hr = Convert(m, image, slot);
        if (!*c.bits) {
            EXPECT_EQ(hr, 1) << "gray needs no conversion";
            EXPECT_EQ(slot.get(), image.get());
            continue;
        }
        ASSERT_EQ(hr, 0);
        ASSERT_NE(slot.get(), image.get());
        QPDFObjectHandle out = StreamOf(slot.get());
        EXPECT_EQ(Key(out, "/BitsPerComponent"), c.bits);
        EXPECT_EQ(Key(out, "/ColorSpace"), c.colourSpace);
        EXPECT_EQ(Key(out, "/Filter"), "/FlateDecode")
            << "the host cannot encode JPEG 2000: the new samples are Flate-encoded";
        const std::string samples = Decoded(out);
        // Every converted case ends with 4 components of 8 bits: 3 * 2 * 4 = 24 bytes, also when
        // the source had 16 bits.
        ASSERT_EQ(samples.size(), std::size_t(w * h * 4));
        if (c.iccV4) {
            // The samples are kept (reduced to their high bytes).
            for (int i = 0; i < w * h; ++i)
                for (int k = 0; k < 4; ++k) {
                    // The source values lie plane after plane, while PDF samples are interleaved
                    // by pixel. Component k of pixel i is therefore at k * 6 + i in the source and
                    // at 4 * i + k in the output.
                    int v = values[std::size_t(k * w * h + i)];
                    // The reduction keeps the high byte: the last CMYK value, 23 * 977 + 13 =
                    // 22484, becomes 87.
                    if (c.prec == 16) v >>= 8;
                    EXPECT_EQ(std::uint8_t(samples[std::size_t(4 * i + k)]), v)
                        << "pixel " << i << " component " << k;
                }
        } else {
            StubPtr<ICLTransform> reference = Reference(m, Std(0));
            for (int i = 0; i < w * h; ++i) {
                std::vector<float> rgb;
                // Dividing by 255 is right because the one case that gets here, the RGB data, has
                // 8-bit planes.
                for (int k = 0; k < 3; ++k)
                    rgb.push_back(float(values[std::size_t(k * w * h + i)]) / 255.0f);
                const std::vector<std::uint32_t> want = Quantised(reference.get(), rgb, 8);
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(std::uint8_t(samples[std::size_t(4 * i + k)]), want[std::size_t(k)],
                                1.0);
            }
        }
    }
}

// Fax coding holds one component of one bit. The gray result still fits that and keeps the filter;
// the CMYK result also has 1 bit per component but four components, so it is stored with Flate.
TEST_F(PipelineTest, OneBitFaxImagesKeepTheirFilterOnlyForOneComponent)
{
    // A 1-bit CalGray image, fax-encoded, under PDF/X-1a (which refuses CalGray).
    const int w = 16, h = 4;
    const std::string bits("\xF0\x0F\xAA\x55\x00\xFF\x81\x7E", 8);
    struct Case {
        const char* name;
        LONG target;
        const char* filter;
    };
    const Case cases[] = {
        {"a gray target keeps the fax filter", kSpaceDeviceGray, "/CCITTFaxDecode"},
        {"a CMYK target", kSpaceDeviceCMYK, "/FlateDecode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWithImage("<< /Width 16 /Height 4 /ColorSpace [/CalGray << /WhitePoint [0.9505 1 "
                      "1.089] >>] /BitsPerComponent 1 >>",
                      bits);
        // The image is opened with plain bits and then encoded in place by the host, so the
        // conversion starts from real fax data.
        Encode(PdfNameAtom("CCITTFaxDecode"), w, h, 1);
        StubPtr<CColorManager> m = Manager(kModePDFX, 1, c.target);
        ComPtr<IQZK_Image> image = ImageOf(ImageObject());
        ComPtr<IQZK_Image> slot;
        ASSERT_EQ(Convert(m.get(), image, slot), 0);
        QPDFObjectHandle out = StreamOf(slot.get());
        EXPECT_EQ(Key(out, "/Filter"), c.filter);
        EXPECT_EQ(Key(out, "/BitsPerComponent"), "1");
        const std::string got = HostDecoded(slot.get());
        if (c.target == kSpaceDeviceGray) {
            // Black stays black and white stays white through the gray conversion.
            EXPECT_EQ(got, bits);
        } else {
            // Four components of 1 bit: 16 * 4 * 4 / 8 = 32 bytes. Only the size is checked for
            // this target.
            ASSERT_EQ(got.size(), std::size_t(w) * 4 * h / 8);
        }
    }
}

// An 8-bit one-component image whose result has 1 bit per component (the manager's depth limit
// is 1, the target gray) is written with /CCITTFaxDecode: its stored data is fax data that an
// independent decoder (MuPDF's) reads back, under the stream's own /DecodeParms, as exactly the
// image's pixels (13 to a row, so that each row ends in fill bits).
TEST_F(PipelineTest, OneBitResultsAreWrittenAsFaxDataThatDecodesToTheSameBits)
{
    const int w = 13, h = 5;
    std::mt19937 g(17);
    // The same random pixels in two forms: a byte per pixel as input, and packed bits as the
    // expected result, with 1 for white as in DeviceGray.
    std::string samples, bits;
    for (int y = 0; y < h; ++y) {
        std::uint8_t byte = 0;
        for (int x = 0; x < w; ++x) {
            const bool white = g() & 1;
            samples += char(white ? 0xFF : 0x00);
            byte = std::uint8_t(byte | (white ? 0x80 >> (x % 8) : 0));
            // A byte is finished after 8 pixels or at the end of a row. A row of 13 pixels thus
            // takes 2 bytes, with the low 3 bits of the second left at 0.
            if (x % 8 == 7 || x == w - 1) {
                bits += char(byte);
                byte = 0;
            }
        }
    }
    // CalGray, which PDF/X-1a refuses, so that the samples go through the gray conversion.
    OpenWithImage("<< /Width 13 /Height 5 /ColorSpace [/CalGray << /WhitePoint [0.9505 1 1.089] "
                  ">>] /BitsPerComponent 8 /Filter /FlateDecode >>",
                  imagetest::Flate(samples));
    StubPtr<CColorManager> m = Manager(kModePDFX, 1, kSpaceDeviceGray);
    // The limit forces the 8-bit samples down to 1 bit, which is what makes the fax filter
    // possible here.
    m->maxBitsPerComponent = 1;
    ComPtr<IQZK_Image> image = ImageOf(ImageObject());
    ComPtr<IQZK_Image> slot;
    ASSERT_EQ(Convert(m.get(), image, slot), 0);
    ASSERT_NE(slot.get(), image.get());
    QPDFObjectHandle out = StreamOf(slot.get());
    EXPECT_EQ(Key(out, "/Filter"), "/CCITTFaxDecode");
    EXPECT_EQ(Key(out, "/BitsPerComponent"), "1");
    EXPECT_EQ(Key(out, "/ColorSpace"), "/DeviceGray");

    QPDFObjectHandle parms = out.getDict().getKey("/DecodeParms");
    ASSERT_TRUE(parms.isDictionary()) << "the fax coding is stated: " << parms.unparse();
    ASSERT_TRUE(parms.getKey("/Columns").isInteger());
    EXPECT_EQ(parms.getKey("/Columns").getIntValue(), w);
    // PDF takes a missing /K as 0, so the independent decoder is given the same coding that a PDF
    // reader would assume.
    const int k = parms.getKey("/K").isInteger() ? int(parms.getKey("/K").getIntValue()) : 0;
    // The MuPDF helper decodes with black as 0, so the stream must not state the opposite.
    EXPECT_FALSE(parms.getKey("/BlackIs1").isBool() && parms.getKey("/BlackIs1").getBoolValue());
    // The raw stream data is still encoded, which is what both the comparison with the plain bits
    // and the independent decoder need.
    std::shared_ptr<Buffer> raw = out.getRawStreamData();
    const std::string stored(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    EXPECT_NE(stored, bits) << "the bits are stored fax-encoded, not as they are";
    // The fill bits at the end of each row are no pixels: fax decoders fill them as they like.
    auto pixels = [&](std::string rows) {
        // Output of another size is returned unchanged: the row indices below would not fit it,
        // and the comparison should fail with the text as it is, for example a decode error.
        if (rows.size() != bits.size()) return rows;
        // Each row has 2 bytes, so 16 - 13 = 3 fill bits. The mask for the last byte is 0xFF << 3,
        // which keeps its upper 5 bits.
        const int rowBytes = (w + 7) / 8;
        for (int y = 0; y < h; ++y)
            rows[std::size_t(y * rowBytes + rowBytes - 1)] &= char(0xFF << (rowBytes * 8 - w));
        return rows;
    };
    EXPECT_EQ(pixels(FaxDecodedByMupdf(stored, k, w, h)), bits);
    EXPECT_EQ(pixels(HostDecoded(slot.get())), bits) << "the host reads the same bits back";
}

// DCT coding loses detail, so the result is compared with a tolerance instead of byte by byte, and
// the new image must still use the DCT filter.
TEST_F(PipelineTest, DctImagesStayDctAtTheSameDepth)
{
    const int w = 16, h = 8;
    std::string rgb;
    // Smooth ramps from 0 to 240 across and from 0 to 224 down, with a constant blue. Gentle
    // changes like these lose little in DCT coding.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb += {char(x * 16), char(y * 32), char(128)};
    OpenWithImage("<< /Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>", rgb);
    Encode(PdfNameAtom("DCTDecode"), w, h, 3);
    CColorManager* m = RunManager(2);
    ComPtr<IQZK_Image> image = ImageOf(ImageObject());
    // The expected colours start from the image as decoded, not from the original ramps. The loss
    // of the first encoding is then on both sides, and only the second one is measured.
    const std::string decodedBefore = HostDecoded(image.get());
    ComPtr<IQZK_Image> slot;
    ASSERT_EQ(Convert(m, image, slot), 0);
    QPDFObjectHandle out = StreamOf(slot.get());
    EXPECT_EQ(Key(out, "/Filter"), "/DCTDecode");
    const std::string got = HostDecoded(slot.get());
    ASSERT_EQ(got.size(), std::size_t(w * h * 4));
    StubPtr<ICLTransform> reference = Reference(m, Std(0));
    // Keeps the largest difference over all pixels and components, so a failure reports one number
    // instead of hundreds.
    double worst = 0;
    for (int i = 0; i < w * h; ++i) {
        std::vector<float> in;
        for (int k = 0; k < 3; ++k)
            in.push_back(std::uint8_t(decodedBefore[std::size_t(3 * i + k)]) / 255.0f);
        const std::vector<std::uint32_t> want = Quantised(reference.get(), in, 8);
        for (int k = 0; k < 4; ++k)
            worst = std::max(worst, std::abs(double(std::uint8_t(got[std::size_t(4 * i + k)])) -
                                             double(want[std::size_t(k)])));
    }
    EXPECT_LE(worst, 24.0) << "within what DCT coding at quality 90 loses on smooth ramps";
}

// Every image XObject of the corpora's pages converted under PDF/A-2b and PDF/A-1b into CMYK:
// a conversion never raises, and every new image names its colour space and depth and holds
// whole rows of samples.
TEST_F(PipelineTest, CorpusImagesBecomeWholeImages)
{
    // The real PDFs and the small, often damaged ones.
    std::vector<std::filesystem::path> files = qztest::CorpusFiles();
    const std::vector<std::filesystem::path> damaged = qztest::QpdfCorpusFiles();
    files.insert(files.end(), damaged.begin(), damaged.end());
    // Without any corpus files the test is skipped rather than failed.
    if (files.empty()) GTEST_SKIP() << "the shared corpora are not there";
    int converted = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        // Each file is opened through a copy in the test's own directory.
        const std::filesystem::path copy = dir / "corpus.pdf";
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        if (doc) doc->Close(0);
        doc = nullptr;
        ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
        Bstr path(std::string_view(copy.string()));
        // Some damaged files cannot be opened at all; they are passed over, as this test is about
        // images.
        if (FAILED(lib->OpenDocumentFromFile(path.get(), nullptr, nullptr, 0, 0, doc.put())) ||
            !doc)
            continue;
        ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
        std::vector<QPDFObjectHandle> images;
        // An image used on several pages is collected once, by its object number.
        std::set<QPDFObjGen> seen;
        for (QPDFObjectHandle page : pdf()->getAllPages()) {
            // Looks only at the XObjects that a page's resources name directly; images inside form
            // XObjects are not followed.
            QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
            if (!xobjects.isDictionary()) continue;
            for (const auto& key : xobjects.getKeys()) {
                QPDFObjectHandle x = xobjects.getKey(key);
                if (x.isStream() && x.getDict().getKey("/Subtype").unparse() == "/Image" &&
                    seen.insert(x.getObjGen()).second)
                    images.push_back(x);
            }
        }
        // PDF/A-2b and PDF/A-1b (8-bit limit) into CMYK.
        for (const auto& [variant, limit] : {std::pair{0x11, 0}, std::pair{0x2, 8}}) {
            StubPtr<CColorManager> m = Manager(kModePDFA, variant, kSpaceDeviceCMYK);
            m->maxBitsPerComponent = limit;
            for (QPDFObjectHandle x : images) {
                SCOPED_TRACE(x.getObjGen().unparse(' '));
                ComPtr<IQZK_Image> image;
                if (FAILED(doc->CreateImage(qzs::Wrap(cos.get(), x).get(), image.put())) || !image)
                    continue;
                ComPtr<IQZK_Image> slot;
                const HRESULT hr = Convert(m.get(), image, slot);
                // An image that needs nothing or cannot be converted is passed over. Only new
                // images are counted and measured below.
                if (hr != S_OK) continue;
                ASSERT_TRUE(slot);
                if (slot.get() == image.get()) continue;
                ++converted;
                QPDFObjectHandle out = StreamOf(slot.get());
                EXPECT_TRUE(out.getDict().getKey("/ColorSpace").isInitialized() &&
                            !out.getDict().getKey("/ColorSpace").isNull());
                ASSERT_TRUE(out.getDict().getKey("/BitsPerComponent").isInteger());
                LONG n = 0, bits = 0, w = 0, h = 0;
                ASSERT_EQ(slot->GetComponentCount(&n), S_OK);
                ASSERT_EQ(slot->GetBitsPerComponent(&bits), S_OK);
                slot->GetWidth(&w);
                slot->GetHeight(&h);
                // Without a limit, 16 bits is the upper bound, the greatest depth that PDF allows
                // for a sample.
                EXPECT_LE(bits, limit ? limit : 16);
                // Rows are rounded up to whole bytes before they are multiplied by the height: 3
                // pixels of four 1-bit components take 12 bits, so 2 bytes a row. The 64-bit type
                // keeps the product for a wide image from overflowing.
                EXPECT_EQ(HostDecoded(slot.get()).size(),
                          std::size_t((std::int64_t(n) * bits * w + 7) / 8 * h))
                    << "whole rows of the new image's samples";
            }
        }
    }
    // Keeps the test from passing when every image was passed over.
    EXPECT_GT(converted, 0) << "the corpus holds images to convert";
}

// The monitor cancels when it is asked the second time; the context asks it at every third
// poll (a cancelled context stays cancelled, so each case has a test of its own).  An RGB image
// with a soft mask whose Matte is RGB is converted after `pollsBefore` polls; the conversion is
// cancelled, the input image comes back and its soft mask keeps its Matte.
class CancelTest : public PipelineTest
{
protected:
    void ConvertCancelled(int width, int height, int pollsBefore)
    {
        OpenWithImage("<< /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
                          " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode >>",
                      imagetest::Flate(Bytes(std::size_t(width) * 3 * height, 9)));
        // The Matte has three numbers, so a successful conversion would replace it by four.
        // Finding three afterwards shows that the cancelled run changed nothing in this shared
        // object.
        QPDFObjectHandle smask = Stream("\x80\xFF", "<< /Type /XObject /Subtype /Image /Width 2 "
                                                    "/Height 1 /ColorSpace /DeviceGray "
                                                    "/BitsPerComponent 8 /Matte [0.5 0.5 0.5] >>");
        ImageStream().getDict().replaceKey("/SMask", smask);
        CColorManager* m = RunManager(2);
        ComPtr<qzhost::ConsoleProgress> mon = qzhost::CreateConsoleProgress();
        // The monitor lets the first question pass and cancels at the next one. It is attached
        // after the manager was set up, so that the set-up does not use up any of the answers.
        mon->SetCancelAfterPolls(1);
        context.progress = ComPtr<IProgressMon>(mon.get());
        // Moves the context's poll count forward to choose the stage at which the cancel lands.
        // These polls must not be cancelled themselves, or the conversion would start in a
        // cancelled context.
        for (int i = 0; i < pollsBefore; ++i) {
            HRESULT status = S_OK;
            ASSERT_FALSE(context.PollCancel(status));
        }
        ComPtr<IQZK_Image> image = ImageOf(ImageObject());
        ComPtr<IQZK_Image> slot;
        // A cancel has its own result code, apart from failures, and leaves the input image in the
        // slot just as they do.
        EXPECT_EQ(Convert(m, image, slot), E_CANCELLED);
        EXPECT_EQ(slot.get(), image.get());
        EXPECT_EQ(smask.getDict().getKey("/Matte").getArrayNItems(), 3)
            << "the input image's soft mask keeps its Matte";
    }
};

// With no earlier polls, the monitor is asked at polls 3 and 6, which are the last poll of the
// first strip and the last of the second. At 40000 pixels a row takes 120000 samples, so the 14
// rows do not fit one strip.
TEST_F(CancelTest, WhileRowsAreTransformed)
{
    // Two strips of three polls each: the second strip is cancelled.
    ConvertCancelled(40000, 14, 0);
}

// Polls 1 and 2 are spent beforehand, the strip uses 3 to 5, and the sixth comes before the new
// data is written. By then the new Matte is known, so this case shows that it is not stored in the
// soft mask too early.
TEST_F(CancelTest, BeforeTheNewDataIsWritten)
{
    // One strip of three polls after two earlier ones: the monitor says no at the strip's first
    // poll and cancels at the stage's own poll, after the soft mask's new Matte was computed.
    ConvertCancelled(2, 1, 2);
}

} // namespace
