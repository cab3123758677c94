// Data-length repair of images: short data filled with the space's white or black, excess fax
// data cut, and the images and elements left alone.
#include <gtest/gtest.h>

#include "color/ImageDataRepair.h"
#include "tests/color/ImageSamplesFixture.h"

namespace
{

using imagetest::Flate;

// One row of the table: the image dictionary with its stored data, the result code expected from
// the repair and the decoded bytes expected afterwards. When the dictionary names a filter, data
// must already be encoded with it, because the test stores the string as it is.
struct RepairCase {
    const char* name;
    std::string dict;
    std::string data; // stored as given
    int want;
    std::string decoded; // the image's decoded data afterwards
};

class Repair : public imagetest::ImageDocTest, public ::testing::WithParamInterface<RepairCase>
{
};

// Repairs the image shown by the first page element, then checks the result code, the decoded data
// and the identity of the stream object. Comparing IUnknown pointers is the COM test for identity,
// so a repair that swapped in a new stream with the right bytes would still fail.
TEST_P(Repair, FillsShortDataAndLeavesTheRest)
{
    const RepairCase& c = GetParam();
    OpenWithImage(c.dict, c.data);
    ComPtr<IQZS_Object> before = ImageObject();
    EXPECT_EQ(RepairImageData(Target(kSpaceDeviceCMYK), Element(0)), c.want);
    EXPECT_EQ(Decoded(ImageStream()), c.decoded);
    EXPECT_EQ(ImageObject().As<IUnknown>().get(), before.As<IUnknown>().get())
        << "the image keeps its stream";
}

// Both strings are 50 bytes short of a 10 x 10 image: RGB needs 10 * 10 * 3 = 300 bytes and has
// 250, CMYK needs 400 and has 350. The fill is 0xFF for RGB and 0 for CMYK, since zero ink is
// white there.
const std::string kRgb(250, '\x21');
const std::string kCmyk(350, '\x42');

// Sizes behind the other rows: the mask needs 2 bytes for each 10-pixel row, so 5 rows give 10
// filled bytes; the gray image needs 4 bytes and keeps all 8, as only fax data is cut; the 3 x 1
// RGB image needs exactly its 9 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Repair,
    ::testing::Values(
        RepairCase{"RgbShort",
                   "<< /Width 10 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>", kRgb,
                   kImageDataFilled, kRgb + std::string(50, '\xFF')},
        RepairCase{"CmykShortFlate",
                   "<< /Width 10 /Height 10 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter "
                   "/FlateDecode >>",
                   Flate(kCmyk), kImageDataFilled, kCmyk + std::string(50, '\0')},
        RepairCase{"MaskWithoutData",
                   "<< /Width 10 /Height 5 /ImageMask true /BitsPerComponent 1 >>", "",
                   kImageDataFilled, std::string(2 * 5, '\0')},
        RepairCase{"LongWithoutFax",
                   "<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                   "abcdefgh", kImageDataUnchanged, "abcdefgh"},
        RepairCase{"Enough", "<< /Width 3 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                   "abcdefghi", kImageDataUnchanged, "abcdefghi"},
        // A claimed size no stream can hold is not filled in.
        RepairCase{"HostileWidth",
                   "<< /Width 2000000000 /Height 2000000000 /ColorSpace /DeviceRGB "
                   "/BitsPerComponent 8 >>",
                   "abc", kImageDataUnchanged, "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

class FaxRepair : public imagetest::ImageDocTest
{
protected:
    // /Im0 as a fax image of 16 x `height` pixels whose data holds `rows` rows.
    std::string OpenFax(int rows, int height)
    {
        // The dictionary starts with the true number of rows, so that the samples can be encoded
        // and read back consistently.
        OpenWithImage("<< /Width 16 /Height " + std::to_string(rows) +
                          " /ImageMask true /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                          "/DecodeParms << /K -1 /Columns 16 >> >>",
                      "");
        std::string samples;
        // Each row is 16 pixels in 2 bytes, and neighbouring rows differ. The explicit length 2
        // keeps the zero byte, which would otherwise end the string.
        for (int r = 0; r < rows; ++r)
            samples += r % 2 ? std::string("\xF0\x0F", 2) : std::string("\x00\xFF", 2);
        ComPtr<IQZS_StreamWriter> writer;
        QZS_ImageParams params;
        params.width = 16;
        params.height = rows;
        params.components = 1;
        EXPECT_EQ(ImageObject()->CreateStreamWriter(&params, 0, writer.put()), S_OK);
        EXPECT_EQ(writer->Write(reinterpret_cast<const BYTE*>(samples.data()), int(samples.size())),
                  S_OK);
        EXPECT_EQ(writer->Finish(), S_OK);
        EXPECT_EQ(Decoded(ImageStream()), samples);
        // Only now does /Height stop matching the data.
        ImageStream().getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(height));
        return samples;
    }
};

// 14 rows hold 28 bytes and 10 rows need 20. The excess of 8 bytes is more than one 2-byte row, so
// the first 20 bytes remain, still fax-encoded.
TEST_F(FaxRepair, DataLongerThanTheImageByMoreThanARowIsCut)
{
    const std::string samples = OpenFax(14, 10);
    EXPECT_EQ(RepairImageData(Target(kSpaceDeviceCMYK), Element(0)), kImageDataCut);
    EXPECT_EQ(Decoded(ImageStream()), samples.substr(0, 20));
    EXPECT_EQ(ImageStream().getDict().getKey("/Filter").unparse(), "/CCITTFaxDecode");
}

// 28 bytes against the 26 needed: an excess of exactly one row is not more than a row, the
// boundary of the rule.
TEST_F(FaxRepair, OneRowTooManyIsLeftAlone)
{
    const std::string samples = OpenFax(14, 13);
    EXPECT_EQ(RepairImageData(Target(kSpaceDeviceCMYK), Element(0)), kImageDataUnchanged);
    EXPECT_EQ(Decoded(ImageStream()), samples);
}

class ElementRepair : public imagetest::ImageDocTest
{
};

// The inline image needs 4 * 2 * 3 = 24 bytes and has 6, yet it stays as it is because it has some
// data. The stroked path and the null element both report that there is no image.
TEST_F(ElementRepair, InlineImagesAreOnlyFilledWhenEmptyAndOtherElementsShowNoImage)
{
    OpenWithImage("<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "x",
                  "0 0 m 5 5 l S\nq 4 0 0 2 0 0 cm BI /W 4 /H 2 /CS /DeviceRGB /BPC 8 ID abcdef "
                  "EI Q\n");
    EXPECT_EQ(RepairImageData(Target(kSpaceDeviceCMYK), Element(0)), kImageDataNoImage);
    EXPECT_EQ(RepairImageData(Target(kSpaceDeviceCMYK), Element(1)), kImageDataUnchanged);
    EXPECT_EQ(RepairImageData(Target(kSpaceDeviceCMYK), {}), kImageDataNoImage);
}

} // namespace
