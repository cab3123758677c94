// The stand-in's colour engine: each kind of colour space converted by the host against lcms2's
// own transicc on the same profiles and intent, one transform run from eight threads at once,
// and the refusals of damaged spaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "standalone/common/Boundary.h"
#include "standalone/doc/ColorManagement.h"
#include "tests/standalone/color/ColorEngineFixture.h"

namespace
{

using enginetest::Transicc;

// Converts colours through the host engine and compares the results with those of the transicc
// tool on the same profiles and intent. The fixture writes the engine's default profiles to files,
// so both sides work from the same bytes; spaces are built from PDF objects, turned into a
// transform and run on float components. Engine values are mostly fractions from 0 to 1 while
// transicc uses its own units, so each comparison scales one side. Other tests share one transform
// among threads, or expect a given error code and message for bad spaces, formats and objects.
std::string Bytes(const std::vector<BYTE>& v)
{
    return std::string(v.begin(), v.end());
}

// Gives each test an open one-page document, which the colour spaces and streams are made in, and
// the default profiles as files for transicc's command line. The CMYK bytes are kept as well,
// because tests that need that profile skip themselves when they are empty.
class ColorEngine : public enginetest::EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        qztest::PdfBuilder b;
        b.AddPage();
        Open(b);
        rgbFile = File("rgb.icc", Bytes(qzk::DefaultProfileBytes(QZK_FAMILY_RGB)));
        cmykBytes = Bytes(qzk::DefaultProfileBytes(QZK_FAMILY_CMYK));
        cmykFile = File("cmyk.icc", cmykBytes);
        grayFile = File("gray.icc", Bytes(qzk::DefaultProfileBytes(QZK_FAMILY_GRAY)));
    }
    std::string rgbFile, cmykFile, grayFile, cmykBytes;
};

// Target families and how transicc writes their values.
struct Target {
    // Passed to Std to get the engine's target space; the comparison also picks transicc's output
    // profile by it, the RGB file for 0 and otherwise the CMYK file.
    LONG family; // host type 0 RGB, 1 CMYK, 2 gray
    // Divides transicc's output to bring it to the engine's 0 to 1, so a CMYK value of 60 becomes
    // 0.6.
    double scale;
};
constexpr Target kRGB{0, 255.0}, kCMYK{1, 100.0};

TEST_F(ColorEngine, EverySpaceKindAgreesWithTransicc)
{
    if (cmykBytes.empty()) GTEST_SKIP() << "no CMYK profile installed";
    const std::string adobe =
        colortest::IccFile("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    ASSERT_FALSE(adobe.empty()) << "icc-profiles-free is not installed";
    // The stream is an indirect object of the document, which parsed text cannot name in advance.
    // The array is therefore parsed with a null in its place and the stream is put in afterwards;
    // the tints below are joined in the same way.
    QPDFObjectHandle iccStream = Stream(adobe, "<< /N 3 >>");
    QPDFObjectHandle icc = dstest::Parse("[/ICCBased null]");
    icc.setArrayItem(1, iccStream);
    // sRGB's primaries adapted to D50: the columns are the XYZ of full red, green and blue, and
    // they sum to the white point.
    const double m[9] = {0.4360747, 0.2225045, 0.0139322, 0.3850649, 0.7168786,
                         0.0971045, 0.1430804, 0.0606169, 0.7141733};
    // The columns add up to about 0.9642, 1 and 0.8252. Using these sums as the WhitePoint makes
    // full red, green and blue together land exactly on white.
    const double wx = m[0] + m[3] + m[6], wy = m[1] + m[4] + m[7], wz = m[2] + m[5] + m[8];
    char calrgb[512];
    std::snprintf(calrgb, sizeof calrgb,
                  "[/CalRGB << /WhitePoint [%.7f %.7f %.7f] /Gamma [1.8 1.8 1.8] /Matrix [%.7f "
                  "%.7f %.7f %.7f %.7f %.7f %.7f %.7f %.7f] >>]",
                  wx, wy, wz, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    const std::string d50 = "/WhitePoint [0.9642 1 0.8249]";
    // With exponent 1 and C0 all zero, the tint is just C1 times the input: 0.6 gives 0.06, 0.42,
    // 0.12 and 0.03, the CMYK values kept in s06 for transicc.
    QPDFObjectHandle sepTint = dstest::Parse(
        "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.1 0.7 0.2 0.05] /N 1 >>");
    QPDFObjectHandle sep = dstest::Parse("[/Separation /Spot /DeviceCMYK null]");
    sep.setArrayItem(3, sepTint);
    // The program copies both inputs and averages the copies, leaving a, b and (a + b) / 2 on the
    // stack. Inputs 0.2 and 0.6 thus become the RGB colour 0.2, 0.6, 0.4.
    QPDFObjectHandle devnTint = Stream(
        "{ 2 copy add 2 div }", "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>");
    QPDFObjectHandle devn = dstest::Parse("[/DeviceN [/A /B] /DeviceRGB null]");
    devn.setArrayItem(3, devnTint);

    struct Case {
        const char* what;
        QPDFObjectHandle space;
        std::vector<float> input;    // as the engine takes it
        std::string inProfile;       // transicc's input profile
        std::vector<double> inValue; // transicc's input values
        Target target;
        int intent;
    };
    const double s06[4] = {0.06, 0.42, 0.12, 0.03};
    // Each row states one colour twice, in engine and in transicc units. Normalised Lab runs over
    // the Range, by default -100 to 100: 0.6 is -100 + 0.6 x 200 = 20, and with -50 to 50, 0.25 is
    // -25. For CalRGB the components are raised to the gamma 1.8, weighted by the matrix columns
    // and multiplied by 100 to give XYZ. The Indexed input is an index and not a fraction, so 1.0
    // picks the second entry, C08040.
    const Case cases[] = {
        {"DeviceRGB to CMYK, perceptual",
         dstest::Parse("/DeviceRGB"),
         {0.2f, 0.5f, 0.8f},
         rgbFile,
         {0.2 * 255, 0.5 * 255, 0.8 * 255},
         kCMYK,
         0},
        {"DeviceRGB to CMYK, saturation",
         dstest::Parse("/DeviceRGB"),
         {0.9f, 0.1f, 0.3f},
         rgbFile,
         {0.9 * 255, 0.1 * 255, 0.3 * 255},
         kCMYK,
         2},
        {"DeviceCMYK to RGB",
         dstest::Parse("/DeviceCMYK"),
         {0.1f, 0.6f, 0.3f, 0.2f},
         cmykFile,
         {10, 60, 30, 20},
         kRGB,
         1},
        {"DeviceGray to CMYK",
         dstest::Parse("/DeviceGray"),
         {0.35f},
         grayFile,
         {0.35 * 255},
         kCMYK,
         1},
        {"ICCBased to CMYK",
         icc,
         {0.7f, 0.3f, 0.1f},
         File("adobe.icc", adobe),
         {0.7 * 255, 0.3 * 255, 0.1 * 255},
         kCMYK,
         1},
        {"CalGray to RGB",
         dstest::Parse("[/CalGray << " + d50 + " /Gamma 2.2 >>]"),
         {0.6f},
         "*Gray22",
         {0.6 * 255},
         kRGB,
         1},
        {"CalRGB to CMYK",
         dstest::Parse(calrgb),
         {0.3f, 0.6f, 0.9f},
         "*XYZ",
         {100 * (m[0] * std::pow(0.3, 1.8) + m[3] * std::pow(0.6, 1.8) + m[6] * std::pow(0.9, 1.8)),
          100 * (m[1] * std::pow(0.3, 1.8) + m[4] * std::pow(0.6, 1.8) + m[7] * std::pow(0.9, 1.8)),
          100 *
              (m[2] * std::pow(0.3, 1.8) + m[5] * std::pow(0.6, 1.8) + m[8] * std::pow(0.9, 1.8))},
         kCMYK,
         1},
        {"Lab (normalised) to RGB",
         dstest::Parse("[/Lab << " + d50 + " >>]"),
         {0.5f, 0.6f, 0.35f},
         "*Lab",
         {50, 20, -30},
         kRGB,
         1},
        {"Lab with a Range to CMYK",
         dstest::Parse("[/Lab << " + d50 + " /Range [-50 50 -40 60] >>]"),
         {0.7f, 0.25f, 0.8f},
         "*Lab",
         {70, -25, 40},
         kCMYK,
         1},
        {"Indexed over DeviceRGB",
         dstest::Parse("[/Indexed /DeviceRGB 2 <102030 C08040 00FF7F>]"),
         {1.0f},
         rgbFile,
         {0xC0, 0x80, 0x40},
         kCMYK,
         1},
        {"Separation through its tint",
         sep,
         {0.6f},
         cmykFile,
         {s06[0] * 100, s06[1] * 100, s06[2] * 100, s06[3] * 100},
         kRGB,
         1},
        {"DeviceN through a calculator tint",
         devn,
         {0.2f, 0.6f},
         rgbFile,
         {0.2 * 255, 0.6 * 255, 0.4 * 255},
         kCMYK,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IQZK_ColorSpace> source = Space(c.space);
        ASSERT_TRUE(source);
        ComPtr<IQZK_ColorSpace> target = Std(c.target.family);
        std::vector<float> got = Convert(source.get(), target.get(), c.intent, c.input);
        // The intent must be the one given to Convert, since the two DeviceRGB rows differ from
        // the rest in intent and would otherwise be compared with another rendering.
        std::vector<double> want =
            Transicc(dir.path(), c.inProfile, c.target.family == 0 ? rgbFile : cmykFile, c.intent,
                     c.inValue);
        // Has to stop the test on a mismatch, because the loop indexes both vectors. If transicc
        // fails, want comes back empty.
        ASSERT_EQ(want.size(), got.size());
        // The tolerance is two steps of an 8-bit value, about 0.008, which leaves room for
        // rounding between the two paths.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i] / c.target.scale, 2.0 / 255) << "component " << i;
    }
}

TEST_F(ColorEngine, SingleColourConversionsTakeContentValues)
{
    if (cmykBytes.empty()) GTEST_SKIP() << "no CMYK profile installed";
    // Lab as numbers, an index as its number: what Indexed lookups and colorant conversions pass.
    ComPtr<IQZK_ColorSpace> lab =
        Space(dstest::Parse("[/Lab << /WhitePoint [0.9642 1 0.8249] >>]"));
    // This is the colour that the transform test passes as 0.5, 0.6, 0.35. Here Lab is given as
    // plain numbers, so the same values go to transicc unchanged.
    const double in[3] = {50, 20, -30};
    double rgb[3] = {-1, -1, -1};
    ASSERT_EQ(lab->ConvertToRGB(in, 1, 1, rgb), S_OK);
    std::vector<double> want = Transicc(dir.path(), "*Lab", rgbFile, 1, {50, 20, -30});
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(rgb[i], want[std::size_t(i)] / 255, 2.0 / 255);

    // One gray byte per entry and a highest index of 3 make four entries; index 1 reads 0x40 and
    // gives 64 / 255, about 0.251.
    ComPtr<IQZK_ColorSpace> idx = Space(dstest::Parse("[/Indexed /DeviceGray 3 <00 40 80 FF>]"));
    const double indices[4] = {0, 1, 2, 3};
    double gray[4] = {};
    // The third argument is the number of colours, so four indices fill four grays in one call.
    ASSERT_EQ(idx->ConvertToGray(indices, 1, 4, gray), S_OK);
    const double expect[4] = {0, 0x40 / 255.0, 0x80 / 255.0, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(gray[i], expect[i], 1.0 / 255) << i;
    double cmyk[4] = {};
    // Starts at the last index, whose entry FF is white, and converts that single colour.
    ASSERT_EQ(idx->ConvertToCMYK(indices + 3, 1, 1, cmyk), S_OK);
    EXPECT_LT(cmyk[3], 0.05) << "white has no black ink";
}

TEST_F(ColorEngine, OneTransformOnEightThreadsGivesTheBytesOfOne)
{
    if (cmykBytes.empty()) GTEST_SKIP() << "no CMYK profile installed";
    ComPtr<IQZK_ColorSpace> rgb = Std(0), cmyk = Std(1);
    ComPtr<IUnknown> t;
    ASSERT_EQ(rgb->CreateTransform(cmyk.get(), 1, -1, t.put()), S_OK);
    constexpr LONG kColours = 60000;
    std::vector<float> in(std::size_t(kColours) * 3);
    // A fixed seed gives the same colours on each run, so a difference between threads can be
    // reproduced.
    std::mt19937 gen(15);
    std::uniform_real_distribution<float> u(0, 1);
    for (float& v : in)
        v = u(gen);
    std::vector<float> reference(std::size_t(kColours) * 4);
    // The reference is made in one call before any thread starts. The threads work in rows, so
    // equal bytes also show that splitting the colours does not change the result.
    ASSERT_EQ(management->Transform(t.get(), in.data(), reference.data(), kColours,
                                    QZK_FORMAT_FLOAT, QZK_FORMAT_FLOAT),
              S_OK);
    // Each thread gets its own output, sized beforehand so that nothing is reallocated while they
    // run. The -1 fill and the E_FAIL results make a thread that stopped early stand out.
    std::vector<std::vector<float>> outs(8, std::vector<float>(reference.size(), -1.0f));
    std::vector<HRESULT> results(8, E_FAIL);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference and must outlive the threads, which the joins below ensure.
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            // Rows of 500 colours, as the image code hands them over.
            HRESULT hr = S_OK;
            // The offsets differ because a colour is three floats in and four out: row 500 starts
            // at float 1500 of the input and 2000 of the output. A failure ends the loop and is
            // kept as the result.
            for (LONG row = 0; row < kColours && SUCCEEDED(hr); row += 500)
                hr = management->Transform(t.get(), in.data() + row * 3,
                                           outs[std::size_t(k)].data() + row * 4, 500,
                                           QZK_FORMAT_FLOAT, QZK_FORMAT_FLOAT);
            results[std::size_t(k)] = hr;
        });
    // Outputs and results may be read after all the joins, which also make the threads' writes
    // visible here.
    for (auto& th : threads)
        th.join();
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(results[std::size_t(k)], S_OK);
        // Compares the bytes without tolerance: the same transform on the same input has to give
        // identical floats, whichever thread runs it.
        EXPECT_EQ(std::memcmp(outs[std::size_t(k)].data(), reference.data(),
                              reference.size() * sizeof(float)),
                  0)
            << "thread " << k;
    }
}

TEST_F(ColorEngine, DamagedSpacesAreRefusedWithTheirObject)
{
    QPDFObjectHandle notAProfile = Stream(std::string(300, 'x'), "<< /N 3 >>");
    QPDFObjectHandle badIcc = dstest::Parse("[/ICCBased null]");
    badIcc.setArrayItem(1, notAProfile);
    // The expected message names the damaged stream by object number and generation 0, so the
    // number is taken from the stream just made.
    const std::string badIccName = "object " + std::to_string(notAProfile.getObjectID()) + " 0";
    const std::string adobe =
        colortest::IccFile("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    QPDFObjectHandle wrongN = dstest::Parse("[/ICCBased null]");
    wrongN.setArrayItem(1, Stream(adobe, "<< /N 4 >>"));
    struct Case {
        const char* what;
        QPDFObjectHandle space;
        HRESULT hr;
        std::string message;
    };
    // The cases cover what the profile holds, what it is declared to be, and the limits of
    // Indexed. For the short lookup, a highest index of 3 means four colours of three bytes, 12 in
    // all, and the string holds 6.
    const Case cases[] = {
        {"a profile lcms2 cannot open", badIcc, E_FAIL, badIccName},
        {"a profile of another colour space than /N", wrongN, E_FAIL,
         "does not describe 4-component"},
        {"hival above 255", dstest::Parse("[/Indexed /DeviceGray 256 <00>]"), E_INVALIDARG,
         "hival must be an integer from 0 to 255"},
        {"negative hival", dstest::Parse("[/Indexed /DeviceGray -1 <00>]"), E_INVALIDARG,
         "hival must be an integer from 0 to 255"},
        {"a lookup shorter than (hival + 1) x n",
         dstest::Parse("[/Indexed /DeviceRGB 3 <000000 FFFFFF>]"), E_INVALIDARG,
         "the lookup table holds 6 bytes, 4 colours need 12"},
        {"a CalRGB without a white point", dstest::Parse("[/CalRGB << /Gamma [1 1 1] >>]"),
         E_INVALIDARG, "WhitePoint is missing"},
    };
    ComPtr<IQZK_ColorSpace> rgb = Std(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Making these spaces succeeds; the damage is reported when a transform is asked for, with
        // the code and message of the row and no transform returned.
        ComPtr<IQZK_ColorSpace> space = Space(c.space);
        ASSERT_TRUE(space);
        ComPtr<IUnknown> t;
        EXPECT_EQ(space->CreateTransform(rgb.get(), 1, -1, t.put()), c.hr);
        EXPECT_FALSE(t);
        EXPECT_NE(qzhost::LastErrorMessage().find(c.message), std::string::npos)
            << qzhost::LastErrorMessage();
    }
    // A space that contains itself (its own base) is refused when it is made, not followed.
    QPDFObjectHandle loop = pdf()->makeIndirectObject(dstest::Parse("[/Indexed null 0 <00>]"));
    // The array can refer to itself because it was made an indirect object first. Its base is then
    // the same array again, which a reader that simply followed bases would never finish.
    loop.setArrayItem(1, loop);
    ComPtr<IQZK_ColorSpace> looped;
    // Calls the document directly, as the Space helper expects success. Unlike the cases above,
    // the refusal already comes at creation.
    EXPECT_EQ(doc->CreateColorSpace(qzs::Wrap(cos.get(), loop).get(), looped.put()), E_INVALIDARG);
    EXPECT_FALSE(looped);

    // Targets that have no profile of their own are refused as well.
    ComPtr<IQZK_ColorSpace> sep = Space(dstest::Parse("[/Separation /S /DeviceGray null]"));
    ComPtr<IUnknown> t;
    EXPECT_EQ(rgb->CreateTransform(sep.get(), 1, -1, t.put()), E_INVALIDARG);
}

TEST_F(ColorEngine, TransformsRefuseForeignObjectsAndOtherFormats)
{
    ComPtr<IQZK_ColorSpace> rgb = Std(0), gray = Std(2);
    ComPtr<IUnknown> t;
    ASSERT_EQ(rgb->CreateTransform(gray.get(), 1, -1, t.put()), S_OK);
    float in[3] = {1, 1, 1}, out[1] = {-1};
    // A source format of 1 in place of the float format is refused, though the transform and
    // buffers are fine.
    EXPECT_EQ(management->Transform(t.get(), in, out, 1, 1, QZK_FORMAT_FLOAT), E_INVALIDARG);
    // A colour space is a valid object but not a transform, so the engine must tell the two apart
    // and not treat the pointer as its own.
    EXPECT_EQ(management->Transform(rgb.get(), in, out, 1, QZK_FORMAT_FLOAT, QZK_FORMAT_FLOAT),
              E_INVALIDARG);
    // The same transform still works after the refusals: full red, green and blue give white, a
    // gray of 1.
    EXPECT_EQ(management->Transform(t.get(), in, out, 1, QZK_FORMAT_FLOAT, QZK_FORMAT_FLOAT), S_OK);
    EXPECT_NEAR(out[0], 1.0f, 1e-3);
}

} // namespace
