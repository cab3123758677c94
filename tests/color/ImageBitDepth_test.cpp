// Bit-depth reduction of image XObjects: the copy's samples and rows, its dictionary (Decode
// kept, Mask shifted, the filter rule, no old DecodeParms), and the images left as they are.
#include <gtest/gtest.h>

#include "color/ImageBitDepth.h"
#include "tests/color/ImageSamplesFixture.h"

namespace
{

using imagetest::Flate;

struct ReduceCase {
    const char* name;
    std::string dict; // entries besides Width, Height, ColorSpace and BitsPerComponent
    const char* space;
    int width, height, from, to;
    std::string samples; // decoded data of the old image
    std::string want;    // decoded data of the new image
    const char* filter;  // the new /Filter
    bool flate;          // the old data is stored Flate-encoded
};

class Reduce : public imagetest::ImageDocTest, public ::testing::WithParamInterface<ReduceCase>
{
};

TEST_P(Reduce, KeepsTheHighBitsOfEverySampleAndTheColours)
{
    const ReduceCase& c = GetParam();
    OpenWithImage("<< " + c.dict + " /Width " + std::to_string(c.width) + " /Height " +
                      std::to_string(c.height) + " /ColorSpace " + c.space + " /BitsPerComponent " +
                      std::to_string(c.from) + " >>",
                  c.flate ? Flate(c.samples) : c.samples);
    ComPtr<IQZK_Image> image = ImageOf(ImageObject());
    ComPtr<IQZK_Image> reduced =
        ReduceImageBitDepth(Target(kSpaceDeviceCMYK), image, std::uint32_t(c.to));
    ASSERT_TRUE(reduced);
    ASSERT_NE(reduced.As<IUnknown>().get(), image.As<IUnknown>().get());
    ComPtr<IQZS_Object> object;
    ASSERT_EQ(reduced->GetObject(object.put()), S_OK);
    QPDFObjectHandle s = qzs::Unwrap(object.get());
    EXPECT_EQ(Decoded(s), c.want);
    QPDFObjectHandle d = s.getDict();
    EXPECT_EQ(d.getKey("/BitsPerComponent").getIntValue(), c.to);
    EXPECT_EQ(d.getKey("/Filter").unparse(), c.filter);
    EXPECT_EQ(d.getKey("/ColorSpace").unparse(),
              ImageStream().getDict().getKey("/ColorSpace").unparse());
    // The old image's Decode maps the shifted samples onto the same colours: it stays.
    EXPECT_EQ(d.getKey("/Decode").unparse(), ImageStream().getDict().getKey("/Decode").unparse());
    EXPECT_FALSE(d.hasKey("/DecodeParms")) << "the old parameters described the old data";
    // The old image is not touched.
    EXPECT_EQ(ImageStream().getDict().getKey("/BitsPerComponent").getIntValue(), c.from);
}

std::string Bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int x : v)
        s += char(x);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reduce,
    ::testing::Values(
        ReduceCase{"Rgb16To8Inverted", "/Decode [1 0 0 1 0 1]", "/DeviceRGB", 2, 1, 16, 8,
                   Bytes({0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01, 0x00, 0x80, 0x7F, 0xFF, 0x80, 0x00}),
                   Bytes({0x12, 0xAB, 0xFF, 0x00, 0x7F, 0x80}), "/FlateDecode", false},
        // 3 one-component pixels of 16 bits: 6-byte rows become 3-byte rows without padding.
        ReduceCase{"Gray16To8", "/Decode [1 0] /Filter /FlateDecode", "/DeviceGray", 3, 2, 16, 8,
                   Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF1, 0x00, 0xF2, 0x00, 0xF3, 0x00}),
                   Bytes({0x01, 0x03, 0x05, 0xF1, 0xF2, 0xF3}), "/FlateDecode", true},
        // 8 to 4 bits: rows of 2 bytes, the last 4 bits padding; an 8-bit image keeps its one
        // lossless filter, and its predictor parameters go with the old data.
        ReduceCase{"Gray8To4", "/Filter /FlateDecode /DecodeParms << /Predictor 1 >>",
                   "/DeviceGray", 3, 2, 8, 4, Bytes({0x12, 0x34, 0x56, 0xFE, 0xDC, 0xBA}),
                   Bytes({0x13, 0x50, 0xFD, 0xB0}), "/FlateDecode", true}),
    [](const auto& info) { return std::string(info.param.name); });

class BitDepth : public imagetest::ImageDocTest
{
};

TEST_F(BitDepth, ReducedMaskRangesAreShiftedAndUnreducibleImagesStay)
{
    const std::string rgb16(3 * 2 * 2, '\x40');
    OpenWithImage("<< /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16 /Mask [1000 "
                  "2000 0 65535 512 768] >>",
                  rgb16);
    ComPtr<IQZK_Image> reduced =
        ReduceImageBitDepth(Target(kSpaceDeviceCMYK), ImageOf(ImageObject()), 8);
    ComPtr<IQZS_Object> object;
    ASSERT_EQ(reduced->GetObject(object.put()), S_OK);
    EXPECT_EQ(qzs::Unwrap(object.get()).getDict().getKey("/Mask").unparseResolved(),
              "[ 3 7 0 255 2 3 ]");

    // Already at the depth, one byte short of the last row, or a depth that is not reduced.
    struct Case {
        const char* why;
        std::string dict;
        std::size_t bytes;
        std::uint32_t to;
    } cases[] = {
        {"already 8 bits", "<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
         4, 8},
        {"one byte short", "<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 16 >>",
         7, 8},
        {"not smaller", "<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 4 >>", 2,
         8},
    };
    for (const Case& c : cases) {
        QPDFObjectHandle s = Stream(std::string(c.bytes, '\x55'), c.dict);
        ComPtr<IQZK_Image> image = ImageOf(qzs::Wrap(cos.get(), s));
        ComPtr<IQZK_Image> same = ReduceImageBitDepth(Target(kSpaceDeviceCMYK), image, c.to);
        EXPECT_EQ(same.As<IUnknown>().get(), image.As<IUnknown>().get()) << c.why;
    }
    EXPECT_FALSE(ReduceImageBitDepth(Target(kSpaceDeviceCMYK), {}, 8));
    EXPECT_FALSE(ShiftMaskValues(Target(kSpaceDeviceCMYK), {}, Std(kSpaceDeviceRGB), 3, 16, 8));
}

} // namespace
