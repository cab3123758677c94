// Image samples through a colour transform, against a reference that maps, transforms (one
// pixel per call of the same transform) and packs every pixel on its own: bit depths 1 to 16
// with row padding, Decode arrays, Indexed and Lab sources, the output bit limit, strips, one
// and eight threads; short data, cancellation and refusals; colour-key masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "color/CMConfig.h"
#include "color/ICLTransform.h"
#include "color/ImageRows.h"
#include "core/CConfig.h"
#include "platform/threadpool.h"
#include "standalone/app/Progress.h"
#include "tests/standalone/color/ColorEngineFixture.h"

namespace
{

using colortest::BlockBytes;

// One row of the table. maxBits of 0 sets no limit, and a value counts only when it is below bits.
// batch must be at least 1, because Reference steps through each row by it.
struct RowCase {
    const char* name;
    const char* space; // a colour-space object
    int bits;
    int width;
    int height;
    const char* decode; // "" for none
    LONG target;        // type of the target space (a device space)
    std::uint32_t maxBits;
    int batch; // pixels per transform call of the reference (1: pixel by pixel)
};

// The generator is seeded explicitly and its sequence is fixed by the C++ standard, so a failing
// case fails again with the same bytes.
std::string Random(std::size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(g() & 0xFF);
    return s;
}

// Reads n bits starting at an absolute bit offset, highest bit first, so a 16-bit sample comes out
// big-endian. With the byte 0x18, bit 3 and n 2 give 3. There is no bounds check: the caller must
// keep bit + n inside data.
std::uint32_t ReadBitsAt(const std::string& data, std::uint64_t bit, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit)
        v = (v << 1) | ((std::uint8_t(data[bit / 8]) >> (7 - bit % 8)) & 1u);
    return v;
}

// The counterpart of ReadBitsAt. It only sets bits and never clears them, so the target has to
// start out zeroed, as Reference makes it. Writing 5 in 4 bits at offset 4 turns a zero byte into
// 0x05; bits of v above n are dropped.
void WriteBitsAt(std::string& data, std::uint64_t bit, int n, std::uint32_t v)
{
    for (int i = n - 1; i >= 0; --i, ++bit)
        if ((v >> i) & 1u) data[bit / 8] = char(std::uint8_t(data[bit / 8]) | (0x80u >> (bit % 8)));
}

class ImageRowsTest : public enginetest::EngineTest
{
protected:
    // The page can be empty because the samples are supplied by the tests themselves; what they
    // need is an open document for Target and TransformOf to pass on.
    void SetUp() override
    {
        EngineTest::SetUp();
        qztest::PdfBuilder b;
        b.AddPage({0, 0, 10, 10}, "");
        Open(b);
    }

    // context and pool go in as plain pointers, so the pool must outlive the returned target, and
    // a change made to the fixture's context is seen through it. pool may be null, as in the
    // colour-key test.
    ImageSampleTarget Target(LONG type, std::uint32_t maxBits, qz::ThreadPool* pool)
    {
        ImageSampleTarget t;
        t.context = &context;
        t.document = doc;
        t.targetSpace = Std(type);
        t.maxBitsPerComponent = maxBits;
        t.pool = pool;
        return t;
    }

    // Builds the transform that the code under test and Reference share, so a mismatch points at
    // unpacking, Decode mapping, packing or batching rather than at the colour conversion itself.
    StubPtr<ICLTransform> TransformOf(ComPtr<IQZK_ColorSpace> source, LONG type)
    {
        TransformBuilder builder;
        StubPtr<CMConfig> config = CreateColorConfig(kModePDFA, 0x21);
        builder.SetConfig(config.get());
        builder.targetSpace = Std(type);
        LONG sourceType = -1;
        source->GetType(&sourceType);
        // Indexed images convert through the host's lookup here, not the base-space swap.
        if (sourceType == kSpaceIndexed) {
            StubPtr<ICLTransform> t = MakeStub<CToStdCLTranform>(source, Std(type), 1);
            // Init hands over the context. A transform made directly with MakeStub needs this
            // call, or it converts nothing, which the idle case further down relies on.
            t->Init(&context, doc);
            return t;
        }
        return BuildColorTransform(builder, source, 1, doc, &context, {});
    }

    // Each pixel mapped through the Decode ranges, transformed and quantised on its own.
    std::string Reference(const std::string& data, ComPtr<IQZK_ColorSpace> space, ICLTransform& t,
                          int bits, int width, int height, std::vector<float> decode,
                          std::uint32_t outBits, int batch)
    {
        LONG n = 0;
        space->GetComponentCount(&n);
        const std::uint32_t m = t.GetTargetComponents();
        // An empty Decode is replaced by the default ranges for this space and depth. The depth
        // matters for Indexed, whose default range in PDF runs from 0 to 2^bits - 1, so that the
        // index passes through unscaled.
        if (decode.empty()) GetSampleDecodeRanges(space, std::uint32_t(bits), decode);
        // Each row is padded to a whole byte. Five RGB pixels of 2 bits take 30 bits, so inRow is
        // (30 + 7) / 8 = 4 bytes.
        const std::uint64_t inRow = (std::uint64_t(n) * width * bits + 7) / 8;
        const std::uint64_t outRow = (std::uint64_t(m) * width * outBits + 7) / 8;
        std::string out(outRow * height, '\0');
        // The largest sample values: 1 bit gives 1, 8 bits give 255, 16 bits give 65535, all exact
        // in a float.
        const float max = float((1u << bits) - 1), outMax = float((1u << outBits) - 1);
        std::vector<float> in(std::size_t(n) * batch), res(std::size_t(m) * batch);
        for (int y = 0; y < height; ++y)
            for (int x0 = 0; x0 < width; x0 += batch) {
                // The last batch of a row may be shorter. A batch never crosses into the next row,
                // so x0 + p stays below width.
                const int count = std::min(batch, width - x0);
                for (int p = 0; p < count; ++p)
                    for (LONG c = 0; c < n; ++c) {
                        // Row start plus sample offset, in bits. For RGB with 2 bits and width 5,
                        // the green sample of pixel 2 in row 1 is at 1 * 4 * 8 + (2 * 3 + 1) * 2 =
                        // 46.
                        const std::uint64_t bit =
                            y * inRow * 8 + (std::uint64_t(x0 + p) * n + c) * bits;
                        // Negative for an inverted range: with Decode [1 0] and 1 bit the scale is
                        // -1, so sample 0 becomes 1 and sample 1 becomes 0.
                        const float scale = (decode[2 * c + 1] - decode[2 * c]) / max;
                        in[std::size_t(p) * n + c] =
                            scale * float(ReadBitsAt(data, bit, bits)) + decode[2 * c];
                    }
                // This has to be an EXPECT: the ASSERT macros return without a value and would not
                // compile in a function that returns a string.
                EXPECT_EQ(t.TransformN(in.data(), res.data(), std::uint32_t(count)), 0);
                for (int p = 0; p < count; ++p)
                    for (std::uint32_t c = 0; c < m; ++c) {
                        // The clamp comes before the conversion because turning a negative float
                        // into an unsigned integer is undefined, and a value above 1 would lose
                        // its top bits in WriteBitsAt.
                        const float x = std::clamp(res[std::size_t(p) * m + c], 0.0f, 1.0f);
                        // Rounds to nearest, halves upward: 0.5 at 8 bits gives 127.5 + 0.5 = 128.
                        const std::uint32_t v = std::uint32_t(x * outMax + 0.5f);
                        WriteBitsAt(out, y * outRow * 8 + (std::uint64_t(x0 + p) * m + c) * outBits,
                                    int(outBits), v);
                    }
            }
        return out;
    }

    ComPtr<IQZS_Object> Image(const std::string& data, const std::string& dict)
    {
        return qzs::Wrap(cos.get(), Stream(data, dict));
    }
};

class RowCases : public ImageRowsTest, public ::testing::WithParamInterface<RowCase>
{
};

// Both thread counts must reproduce the reference byte for byte, with no tolerance, padding bits
// included; those stay zero in the reference.
TEST_P(RowCases, MatchThePixelByPixelReferenceOnOneAndEightThreads)
{
    const RowCase& c = GetParam();
    ComPtr<IQZK_ColorSpace> space = Space(dstest::Parse(c.space));
    ASSERT_TRUE(space);
    LONG n = 0;
    space->GetComponentCount(&n);
    // Exactly the bytes the image needs, with each row rounded up on its own: Gray1 takes 1 byte
    // for its 3 bits, times 5 rows. The input's padding bits are random too, so reading them as
    // samples would show up.
    const std::size_t bytes = std::size_t((std::uint64_t(n) * c.width * c.bits + 7) / 8) * c.height;
    // The seed depends on depth and width only, so Rgb16 and Rgb16To8 run on the same samples and
    // differ just in the output limit.
    const std::string data = Random(bytes, unsigned(c.bits * 131 + c.width));
    ComPtr<IQZS_Object> image = Image(data, "<< /Width " + std::to_string(c.width) + " /Height " +
                                                std::to_string(c.height) + " >>");
    std::vector<float> decode;
    if (*c.decode) ReadNumberArray(qzs::Wrap(cos.get(), dstest::Parse(c.decode)), decode);
    StubPtr<ICLTransform> t = TransformOf(space, c.target);
    ASSERT_TRUE(t);
    // The limit can lower the depth but not raise it: 16 bits with a limit of 8 gives 8, while a
    // limit of 0 keeps 16.
    const std::uint32_t outBits =
        c.maxBits != 0 && c.maxBits < std::uint32_t(c.bits) ? c.maxBits : std::uint32_t(c.bits);
    const std::string want =
        Reference(data, space, *t, c.bits, c.width, c.height, decode, outBits, c.batch);

    // Holds the single-thread bytes for the second pass, so 1 has to come first in the list.
    std::string first;
    for (unsigned threads : {1u, 8u}) {
        qz::ThreadPool pool(threads);
        ComPtr<IMemBlock> out;
        ASSERT_EQ(TransformImageRows(Target(c.target, c.maxBits, &pool), image, space, decode,
                                     std::uint32_t(c.bits), t, out, {}),
                  S_OK)
            << threads << " threads";
        const std::string got = BlockBytes(out.get());
        // Must stop the test on a mismatch: std::mismatch below walks want for the full length of
        // got.
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << threads << " threads: first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                        got.begin();
        // If the comparison with the reference fails, this one tells whether the thread count
        // plays a part in it.
        if (threads == 1)
            first = got;
        else
            EXPECT_TRUE(got == first) << "8 threads give other bytes than 1";
    }
}

// Small cases use a batch of 1; the two large ones use the full width, one reference call per row,
// to keep the call count down. IndexedRgb8 feeds random bytes to a palette of four entries, so
// indices above 3 occur, while 2-bit indices cannot leave the palette.
INSTANTIATE_TEST_SUITE_P(
    Table, RowCases,
    ::testing::Values(
        // 3 pixels of 1 bit: every input row has 5 padding bits, every output row 4.
        RowCase{"Gray1", "/DeviceGray", 1, 3, 5, "", kSpaceDeviceCMYK, 0, 1},
        RowCase{"Gray1Inverted", "/DeviceGray", 1, 11, 4, "[1 0]", kSpaceDeviceRGB, 0, 1},
        RowCase{"Rgb2Decode", "/DeviceRGB", 2, 5, 6, "[1 0 0 1 0.2 0.8]", kSpaceDeviceCMYK, 0, 1},
        RowCase{"Gray4", "/DeviceGray", 4, 7, 3, "", kSpaceDeviceRGB, 0, 1},
        RowCase{"Rgb8", "/DeviceRGB", 8, 13, 7, "", kSpaceDeviceCMYK, 0, 1},
        RowCase{"Rgb16", "/DeviceRGB", 16, 9, 4, "", kSpaceDeviceCMYK, 0, 1},
        RowCase{"Rgb16To8", "/DeviceRGB", 16, 9, 4, "", kSpaceDeviceCMYK, 8, 1},
        RowCase{"Cmyk8ToGray", "/DeviceCMYK", 8, 6, 3, "[0 1 0 0.5 0 1 1 0]", kSpaceDeviceGray, 0,
                1},
        RowCase{"Lab8", "[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]", 8,
                6, 2, "[0 100 -128 127 -128 127]", kSpaceDeviceCMYK, 0, 1},
        RowCase{"IndexedRgb8", "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFFFF>]", 8, 9, 3, "",
                kSpaceDeviceCMYK, 0, 1},
        RowCase{"IndexedRgb2", "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFFFF>]", 2, 7, 3, "",
                kSpaceDeviceCMYK, 0, 1},
        // 301 x 97 RGB: strips of more than 65536 samples, rows transformed in parallel.
        RowCase{"ParallelRgb8", "/DeviceRGB", 8, 301, 97, "", kSpaceDeviceCMYK, 0, 301},
        // 50000 gray pixels a row into CMYK: strips of 9 rows, the last one holding 5.
        RowCase{"Strips", "/DeviceGray", 8, 50000, 14, "", kSpaceDeviceCMYK, 0, 50000}),
    [](const auto& info) { return std::string(info.param.name); });

// A 4 x 3 RGB image at 8 bits needs 4 * 3 * 3 = 36 bytes, the count used wherever the data is not
// meant to be the reason for the result.
TEST_F(ImageRowsTest, ShortDataGivesNothingAndOversizedRowsAreRefused)
{
    qz::ThreadPool pool(1);
    ComPtr<IQZK_ColorSpace> rgb = Std(kSpaceDeviceRGB);
    StubPtr<ICLTransform> t = TransformOf(rgb, kSpaceDeviceCMYK);
    struct Case {
        const char* why;
        std::string dict;
        std::size_t bytes;
        std::uint32_t bits;
        // The value 1 is S_FALSE, a success code: too little data or no rows gives no block but is
        // not an error. The two E_OUTOFMEMORY cases carry just 10 bytes, so the size limits must
        // be decided ahead of the short-data result.
        HRESULT want;
    } cases[] = {
        {"one byte short of the last row", "<< /Width 4 /Height 3 >>", 35, 8, 1},
        {"no data", "<< /Width 4 /Height 3 >>", 0, 8, 1},
        {"no rows", "<< /Width 4 /Height 0 >>", 0, 8, 1},
        {"zero width", "<< /Width 0 /Height 3 >>", 36, 8, E_INVALIDARG},
        {"negative height", "<< /Width 4 /Height -3 >>", 36, 8, E_INVALIDARG},
        {"3 bits per component", "<< /Width 4 /Height 3 >>", 36, 3, E_INVALIDARG},
        // 3 x 300000 + 4 x 300000 slots of 4 bytes is more than 8 MiB for one row.
        {"rows wider than a strip", "<< /Width 300000 /Height 1 >>", 10, 8, E_OUTOFMEMORY},
        // Width x height whose product wraps 32 bits: refused by the output bound, not read.
        {"output over the stream limit", "<< /Width 65536 /Height 65537 >>", 10, 8, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        // A new pointer for each case, so that a block left by an earlier one cannot hide or fake
        // a result.
        ComPtr<IMemBlock> out;
        EXPECT_EQ(TransformImageRows(Target(kSpaceDeviceCMYK, 0, &pool),
                                     Image(Random(c.bytes, 1), c.dict), rgb, {}, c.bits, t, out,
                                     {}),
                  c.want)
            << c.why;
        EXPECT_FALSE(out) << c.why;
    }
    // A transform whose counts are not the image's and the target's would write past the rows.
    StubPtr<ICLTransform> gray = TransformOf(Std(kSpaceDeviceGray), kSpaceDeviceCMYK);
    // First a mismatch on the input side, a transform taking 1 component for a 3-component image,
    // then one on the output side, 4 components produced for a 3-component target.
    ComPtr<IMemBlock> out;
    EXPECT_EQ(TransformImageRows(Target(kSpaceDeviceCMYK, 0, &pool),
                                 Image(Random(36, 1), "<< /Width 4 /Height 3 >>"), rgb, {}, 8, gray,
                                 out, {}),
              E_INVALIDARG);
    EXPECT_EQ(TransformImageRows(Target(kSpaceDeviceRGB, 0, &pool),
                                 Image(Random(36, 1), "<< /Width 4 /Height 3 >>"), rgb, {}, 8, t,
                                 out, {}),
              E_INVALIDARG);

    // A transform that converts nothing (never given its context) leaves no result.
    StubPtr<ICLTransform> idle = MakeStub<CToCMYKCLTransform>(rgb, Std(kSpaceDeviceCMYK), 1);
    // Only a result other than S_OK is required here, not a particular code, along with an empty
    // output pointer.
    ComPtr<IMemBlock> none;
    EXPECT_NE(TransformImageRows(Target(kSpaceDeviceCMYK, 0, &pool),
                                 Image(Random(36, 1), "<< /Width 4 /Height 3 >>"), rgb, {}, 8, idle,
                                 none, {}),
              S_OK);
    EXPECT_FALSE(none);
}

// The data is complete at 50000 * 14 bytes, so the short-data result cannot be what ends the run.
TEST_F(ImageRowsTest, CancellationLeavesNoResult)
{
    qz::ThreadPool pool(1);
    ComPtr<qzhost::ConsoleProgress> mon = qzhost::CreateConsoleProgress();
    mon->SetCancelAfterPolls(1);
    context.progress = ComPtr<IProgressMon>(mon.get());
    ComPtr<IQZK_ColorSpace> gray = Std(kSpaceDeviceGray);
    StubPtr<ICLTransform> t = TransformOf(gray, kSpaceDeviceCMYK);
    ComPtr<IMemBlock> out;
    // Strips of 9 and 5 rows: the monitor is asked at the first strip's last poll and cancels at
    // the second's.
    EXPECT_EQ(TransformImageRows(Target(kSpaceDeviceCMYK, 0, &pool),
                                 Image(Random(50000 * 14, 3), "<< /Width 50000 /Height 14 >>"),
                                 gray, {}, 8, t, out, {}),
              E_CANCELLED);
    // The first strip was already converted when the cancel came, yet no partial block may be
    // handed out.
    EXPECT_FALSE(out);
}

TEST_F(ImageRowsTest, InlineImageSamplesComeFromTheElement)
{
    qztest::PdfBuilder b;
    // The explicit length is needed because the fourth byte is zero; without it the string would
    // end after three samples.
    const std::string samples("\x10\x80\xF0\x00\x40\xFF", 6);
    b.AddPage({0, 0, 10, 10},
              "q 10 0 0 10 0 0 cm BI /W 3 /H 2 /CS /DeviceGray /BPC 8 ID " + samples + " EI Q\n");
    // Replaces the document from SetUp, so the transform and target below have to be made after
    // this call to get the new doc.
    Open(b);
    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    ASSERT_EQ(pages->GetItem(0, page.put()), S_OK);
    ComPtr<IQZK_Content> content;
    ASSERT_EQ(page->GetContent(0, content.put()), S_OK);
    ComPtr<IQZK_ElementList> items;
    ASSERT_EQ(content->GetItems(items.put()), S_OK);
    ComPtr<IQZK_Element> e;
    ASSERT_EQ(items->GetItem(0, e.put()), S_OK);
    ComPtr<IQZK_ColorSpace> gray = Std(kSpaceDeviceGray);
    StubPtr<ICLTransform> t = TransformOf(gray, kSpaceDeviceCMYK);
    qz::ThreadPool pool(1);
    ComPtr<IMemBlock> out;
    // The image argument is empty and the element goes in last, so the samples can only come from
    // e.
    ASSERT_EQ(TransformImageRows(Target(kSpaceDeviceCMYK, 0, &pool), {}, gray, {}, 8, t, out, e),
              S_OK);
    EXPECT_EQ(BlockBytes(out.get()), Reference(samples, gray, *t, 8, 3, 2, {}, 8, 1));
}

TEST_F(ImageRowsTest, ColorKeyMasksBecomeOrderedOutputRanges)
{
    ComPtr<IQZK_ColorSpace> gray = Std(kSpaceDeviceGray);
    StubPtr<ICLTransform> t = TransformOf(gray, kSpaceDeviceCMYK);
    // The reference: the two ends converted and quantised with the input's mask.
    const auto ends = [&](float lo, float hi, std::uint32_t bits, std::uint32_t shift) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
        float a[4] = {lo}, b[4] = {hi}, oa[4], ob[4];
        t->Transform(a, oa);
        t->Transform(b, ob);
        const float max = float((1u << bits) - 1);
        for (int k = 0; k < 4; ++k) {
            const float x = std::min(oa[k], ob[k]), y = std::max(oa[k], ob[k]);
            const auto q = [&](float v) {
                // Quantises at the input depth and shifts afterwards, which is not the same as
                // rounding to the smaller depth. For 0.997, 16 bits give 65338, and shifted by 8
                // that is 255, while rounding straight to 8 bits gives 254.
                return (v <= 0   ? 0u
                        : v >= 1 ? std::uint32_t(max)
                                 : std::uint32_t(v * max + 0.5f)) >>
                       shift;
            };
            want.emplace_back(q(x), q(y));
        }
        return want;
    };
    ImageSampleTarget target = Target(kSpaceDeviceCMYK, 0, nullptr);
    EXPECT_EQ(ConvertColorKeyMask(target, {10, 20}, {}, 8, t.get()),
              ends(10.0f / 255, 20.0f / 255, 8, 0));
    // An inverted Decode maps the key range onto the other end of the scale.
    EXPECT_EQ(ConvertColorKeyMask(target, {10, 20}, {1, 0}, 8, t.get()),
              ends(1 - 10.0f / 255, 1 - 20.0f / 255, 8, 0));
    // Output reduced from 16 to 8 bits: the limits are shifted right by 8.
    target.maxBitsPerComponent = 8;
    EXPECT_EQ(ConvertColorKeyMask(target, {1000, 40000}, {}, 16, t.get()),
              ends(1000.0f / 65535, 40000.0f / 65535, 16, 8));
    EXPECT_TRUE(ConvertColorKeyMask(target, {}, {}, 8, t.get()).empty());
    // Gray has one component and so needs exactly two values; three give an empty result, just as
    // an empty mask does.
    EXPECT_TRUE(ConvertColorKeyMask(target, {10, 20, 30}, {}, 8, t.get()).empty())
        << "a Mask without two values per component";

    // 24 colorants: the corners of the box are not all visited (2^24 transforms would not end).
    std::string names, pops;
    for (int i = 0; i < 24; ++i) {
        names += " /C" + std::to_string(i);
        // Skipping i = 0 gives 23 pops for 24 operands, which leaves the first colorant, C0, as
        // the gray value.
        if (i) pops += " pop";
    }
    // The Domain needs one pair for each of the 24 inputs, which the lambda, called on the spot,
    // puts together.
    QPDFObjectHandle fn = Stream(
        "{" + pops + " }", "<< /FunctionType 4 /Domain [" + [] {
            std::string d;
            for (int i = 0; i < 24; ++i)
                d += " 0 1";
            return d;
        }() + "] /Range [0 1] >>");
    // The null holds the place of the tint function, set by index afterwards, because a PDF stream
    // cannot be written inside an array.
    QPDFObjectHandle arr = dstest::Parse("[/DeviceN [" + names + "] /DeviceGray null]");
    arr.setArrayItem(3, fn);
    ComPtr<IQZK_ColorSpace> devn = Space(arr);
    StubPtr<ICLTransform> many = TransformOf(devn, kSpaceDeviceCMYK);
    ASSERT_TRUE(many);
    std::vector<float> mask;
    // Colorant i gets the key range i to 100 + i, so C0 covers 0 to 100 and C23 covers 23 to 123.
    for (int i = 0; i < 24; ++i)
        mask.insert(mask.end(), {float(i), float(100 + i)});
    target.maxBitsPerComponent = 0;
    auto pairs = ConvertColorKeyMask(target, mask, {}, 8, many.get());
    // One pair per CMYK component; the test must stop here otherwise, since pairs[3] is read
    // below.
    ASSERT_EQ(pairs.size(), 4u);
    for (auto& p : pairs)
        EXPECT_LE(p.first, p.second);
    // The gray of the first colorant runs 0 .. 100/255: black from about 61% down to 100%.
    EXPECT_GT(pairs[3].second, pairs[3].first);
}

} // namespace
