// The colour configuration of each standard: policy masks, ICC version limits and flags, and the
// family tests over real colour spaces of a document.
#include <gtest/gtest.h>

#include <string>

#include "color/CMConfig.h"
#include "core/CConfig.h"
#include "core/ConverterParams.h"
#include "tests/color/ColorFixture.h"
#include "trees/RunAssembly.h"

namespace
{

// Builds configurations with CreateColorConfig from a mode and a variant and compares their fields
// with a table. The same configurations are then asked about colour space objects taken from a
// generated document, whose root must hold a /Spaces dictionary before it is opened. The last test
// goes through the run's translator instead, which makes its configuration from the settings once
// the run's operations are supplied.
TEST(CMConfig, CreatedForEachModeAndVariant)
{
    struct Case {
        std::int32_t mode, variant;
        std::uint32_t mask;
        std::int32_t maxIcc;
        std::uint32_t flags;
    };
    // The ICC limit is 3 for PDF/X variant 1 and for the two part 1 rows of PDF/A, and 4 for the
    // rest. An unknown mode such as 7 gets the same mask and limit as mode 0 but keeps flags 7, so
    // the two must not be folded into one case.
    const Case cases[] = {
        {kModePDFX, 1, 0xFFFFF36Fu, 3, 7},
        {kModePDFX, 2, 2, 4, 7},
        {kModePDFX, 3, 2, 4, 7},
        {kModePDFX, 0, 1015, 4, 7},
        {kModePDFA, ConverterParams::LevelCode(1, 0), 18, 3, 7},
        {kModePDFA, ConverterParams::LevelCode(1, 1), 18, 3, 7},
        {kModePDFA, ConverterParams::LevelCode(2, 2), 18, 4, 7},
        {kModePDFA, ConverterParams::LevelCode(3, 1), 18, 4, 7},
        {kModePDFA, ConverterParams::LevelCode(4, 0), 18, 4, 7},
        {kModePDFA, ConverterParams::LevelCode(4, 2), 18, 4, 7},
        {0, 0, 1015, 4, 0},
        {7, 0, 1015, 4, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " variant " + std::to_string(c.variant));
        StubPtr<CMConfig> config = CreateColorConfig(c.mode, c.variant);
        ASSERT_TRUE(config);
        EXPECT_EQ(std::uint32_t(config->policyMask), c.mask);
        EXPECT_EQ(config->maxIccMajorVersion, c.maxIcc);
        EXPECT_EQ(config->flags, c.flags);
        EXPECT_EQ(config->mode, c.mode);
        EXPECT_EQ(config->variant, c.variant);
        EXPECT_TRUE(config->skipColorantSet);
        EXPECT_FALSE(config->useCustomTarget);
        EXPECT_EQ(config->intentOverride, 4);
        EXPECT_EQ(config->conversionMethod, 2);
        EXPECT_DOUBLE_EQ(config->bwThreshold, 0.5);
        EXPECT_TRUE(config->profileName.empty());
    }
}

class FamilyTest : public colortest::ColorTest
{
protected:
    // The key carries its slash, as in "/RGB", and is looked up in the opened document, so Open
    // must have run. A failure is recorded without stopping the test, and callers therefore assert
    // the returned pointer before they use it.
    ComPtr<IQZK_ColorSpace> Space(const std::string& key)
    {
        QPDFObjectHandle h = Root().getKey("/Spaces").getKey(key);
        EXPECT_FALSE(h.isNull()) << key;
        ComPtr<IQZK_ColorSpace> space;
        EXPECT_EQ(doc->CreateColorSpace(qzs::Wrap(cos.get(), h).get(), space.put()), S_OK) << key;
        return space;
    }
};

TEST_F(FamilyTest, ForbiddenFamiliesOfEachStandard)
{
    const std::string lstar = colortest::IccFile("/usr/share/color/icc/LStar-RGB.icc");
    qztest::PdfBuilder b;
    // The same profile bytes serve /N 1, 3 and 4, because the rows below look only at the family
    // of the space and not at the colours it gives.
    auto icc = [&](int n) {
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&b.Pdf(), lstar);
        s.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(n));
        QPDFObjectHandle a = QPDFObjectHandle::newArray();
        a.appendItem(QPDFObjectHandle::newName("/ICCBased"));
        a.appendItem(s);
        return a;
    };
    QPDFObjectHandle spaces = QPDFObjectHandle::newDictionary();
    spaces.replaceKey("/RGB", QPDFObjectHandle::newName("/DeviceRGB"));
    spaces.replaceKey("/CMYK", QPDFObjectHandle::newName("/DeviceCMYK"));
    spaces.replaceKey("/Gray", QPDFObjectHandle::newName("/DeviceGray"));
    spaces.replaceKey("/CalRGB", dstest::Parse("[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]"));
    spaces.replaceKey("/Lab", dstest::Parse("[/Lab << /WhitePoint [0.9505 1 1.089] >>]"));
    spaces.replaceKey("/Icc1", icc(1));
    spaces.replaceKey("/Icc3", icc(3));
    spaces.replaceKey("/Icc4", icc(4));
    // The calculator function pushes three zeros above its input, so a tint of 0.5 leaves 0.5 0 0
    // 0. That fits the four pairs of /Range and the four components of the DeviceCMYK alternate of
    // /Sep.
    QPDFObjectHandle tint = QPDFObjectHandle::newStream(&b.Pdf(), "{ 0 0 0 }");
    tint.getDict().replaceKey("/FunctionType", QPDFObjectHandle::newInteger(4));
    tint.getDict().replaceKey("/Domain", dstest::Parse("[0 1]"));
    tint.getDict().replaceKey("/Range", dstest::Parse("[0 1 0 1 0 1 0 1]"));
    // A stream cannot be written inside an array literal, so null holds the place of item 3 until
    // the tint function is set.
    QPDFObjectHandle sep = dstest::Parse("[/Separation /Spot /DeviceCMYK null]");
    sep.setArrayItem(3, tint);
    spaces.replaceKey("/Sep", sep);
    QPDFObjectHandle devn = dstest::Parse("[/DeviceN [/A /B /C /D] /DeviceCMYK null]");
    devn.setArrayItem(3, tint);
    spaces.replaceKey("/DevN", devn);
    spaces.replaceKey("/Idx", dstest::Parse("[/Indexed /DeviceRGB 1 <000000FFFFFF>]"));
    b.Root().replaceKey("/Spaces", spaces);
    b.AddPage();
    Open(b);
    // IccFile gives an empty string when the file is not installed. The whole test is then
    // skipped, the rows without a profile included.
    if (lstar.empty()) GTEST_SKIP() << "no ICC profile installed for the ICCBased spaces";

    struct Row {
        const char* key;
        LONG type;
        // forbidden for: A (any part), X-1a, X-3, X-4
        bool a, x1a, x3, x4;
    };
    // Being forbidden is a matter of the standard alone, with no output model given. The PDF/A
    // configuration forbids /RGB here, although a colour manager with an RGB target keeps
    // DeviceRGB under that same variant.
    const Row rows[] = {
        {"/RGB", 0, true, true, true, true},      {"/CMYK", 1, true, false, false, false},
        {"/Gray", 2, false, false, false, false}, {"/CalRGB", 3, false, true, false, false},
        {"/Lab", 5, false, true, false, false},   {"/Icc1", 6, false, true, false, false},
        {"/Icc3", 6, false, true, false, false},  {"/Icc4", 6, false, true, false, false},
        {"/Sep", 7, false, false, false, false},  {"/DevN", 8, false, false, false, false},
        {"/Idx", 9, false, false, false, false},
    };
    StubPtr<CMConfig> a2 = CreateColorConfig(kModePDFA, 0x11);
    StubPtr<CMConfig> x1a = CreateColorConfig(kModePDFX, 1);
    StubPtr<CMConfig> x3 = CreateColorConfig(kModePDFX, 2);
    StubPtr<CMConfig> x4 = CreateColorConfig(kModePDFX, 3);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        ComPtr<IQZK_ColorSpace> space = Space(r.key);
        ASSERT_TRUE(space);
        LONG type = -1;
        ASSERT_EQ(space->GetType(&type), S_OK);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(a2->IsForbidden(space.get()), r.a);
        EXPECT_EQ(x1a->IsForbidden(space.get()), r.x1a);
        EXPECT_EQ(x3->IsForbidden(space.get()), r.x3);
        EXPECT_EQ(x4->IsForbidden(space.get()), r.x4);
        // The type numbers fall into three ranges without overlap: 0 to 2 device, 3 to 6
        // CIE-based, 7 and up special. /Icc3 with type 6 must therefore answer false, true, false.
        EXPECT_EQ(IsDeviceFamily(type), type <= 2);
        EXPECT_EQ(IsCIEBasedFamily(type), type >= 3 && type <= 6);
        EXPECT_EQ(IsSpecialColorSpace(space.get()), type >= 7);
    }
    // A null space is answered with false, not with an error.
    EXPECT_FALSE(a2->IsForbidden(nullptr));
    EXPECT_FALSE(IsSpecialColorSpace(nullptr));
}

// The run binds its colour configuration to the copy from the settings.
TEST_F(FamilyTest, InitColorManagementMakesTheConfigurationOfTheSettings)
{
    qztest::PdfBuilder b;
    b.AddPage();
    Open(b);
    PdfX(3);
    Setting(u"SWOP");
    // Without the run's operations nothing makes a configuration.
    context.operations = {};
    // The target document is bound even though no configuration comes out of this call.
    context.translator.InitColorManagement(&context, doc.get());
    EXPECT_FALSE(context.translator.colorConfig);
    EXPECT_EQ(context.translator.targetDocument.get(), doc.get());

    SupplyRunOperations(context);
    context.translator.InitColorManagement(&context, doc.get());
    ASSERT_TRUE(context.translator.colorConfig);
    const CMConfig* x4 = context.translator.colorConfig.get();
    EXPECT_EQ(x4->mode, kModePDFX);
    EXPECT_EQ(x4->variant, 3);
    EXPECT_EQ(x4->profileName.view(), u"SWOP");
    EXPECT_EQ(context.translator.context, &context);
    EXPECT_EQ(context.translator.targetDocument.get(), doc.get());

    // A second binding replaces the first.
    PdfA(1, 1);
    context.settings->levelCode = ConverterParams::LevelCode(1, 1);
    Setting(u"sRGB");
    context.translator.InitColorManagement(&context, doc.get());
    const CMConfig* a1 = context.translator.colorConfig.get();
    // The translator now holds the second configuration, so x4 serves only as an address to
    // compare and is not read again.
    EXPECT_NE(a1, x4);
    EXPECT_EQ(a1->mode, kModePDFA);
    EXPECT_EQ(a1->variant, 0x2);
    EXPECT_EQ(a1->maxIccMajorVersion, 3);
    EXPECT_EQ(a1->profileName.view(), u"sRGB");
}

} // namespace
