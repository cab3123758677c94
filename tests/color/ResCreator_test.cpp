// The resource creator: resampled functions against "original function, then transform" at
// seeded random points, the sample encoding, exponential functions, Separation arrays, device
// names, and the identifiers of the host's resource registry that its callers remember.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "color/CMConfig.h"
#include "color/CResCreator.h"
#include "color/ICLTransform.h"
#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"
#include "tests/standalone/color/ColorEngineFixture.h"
#include "trees/RunAssembly.h"

namespace
{

// Checks what the resource creator writes by reading it back: a resampled function is evaluated at
// many points and compared with the original function followed by the colour transform. `SetUp`
// opens a blank page and binds the creator to that document, `Build` makes a transform from a
// source space to one of the standard spaces, and `H` turns a returned object into a qpdf handle
// so its keys can be inspected. The later tests leave the creator aside and look at device names,
// at the creator that the translator keeps, and at the resource ids of the document.
class ResCreatorTest : public enginetest::EngineTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the document, the context and the creator below all
        // build on it.
        EngineTest::SetUp();
        qztest::PdfBuilder b;
        b.AddPage();
        Open(b);
        config = CreateColorConfig(kModePDFA, 0x21);
        // The builder gets a plain pointer, so the fixture holds the configuration for as long as
        // the test runs.
        builder.SetConfig(config.get());
        creator = MakeStub<CResCreator>(&context, doc);
    }
    StubPtr<ICLTransform> Build(IQZK_ColorSpace* source, LONG family)
    {
        // The target stays set in the shared builder until the next call. The family numbers are
        // those of `Std`: 0 for RGB, 1 for CMYK and 2 for gray.
        builder.targetSpace = Std(family);
        return BuildColorTransform(builder, ComPtr<IQZK_ColorSpace>(source), 1, doc, &context,
                                   ComPtr<IQZK_GraphicsState>());
    }
    QPDFObjectHandle H(const ComPtr<IQZS_Object>& o) { return qzs::Unwrap(o.get()); }

    TransformBuilder builder;
    StubPtr<CMConfig> config;
    StubPtr<CResCreator> creator;
};

// Largest and mean difference over all components of n seeded random points.
struct Error {
    double max = 0, mean = 0;
};

TEST_F(ResCreatorTest, ResampledTransformAgreesWithTheTransform)
{
    ComPtr<IQZK_ColorSpace> rgb = Std(0);
    StubPtr<ICLTransform> t = Build(rgb.get(), 1);
    ASSERT_TRUE(t);
    // With no functions given, the table runs over the components of the source space itself, so
    // RGB makes a function of three inputs.
    ComPtr<IQZS_Object> made = creator->CreateSampledFunction(rgb.get(), t.get(), {});
    ASSERT_TRUE(made);
    QPDFObjectHandle s = H(made);
    EXPECT_EQ(s.getDict().getKey("/FunctionType").getIntValue(), 0);
    EXPECT_EQ(s.getDict().getKey("/BitsPerSample").getIntValue(), 32);
    // 13 points for each of three inputs give 13 * 13 * 13 = 2197 grid points. Each holds four
    // CMYK values of 32 bits, so the stream has 2197 * 4 * 4 = 35152 bytes, and `/Range` has a
    // pair for each of the four outputs.
    EXPECT_EQ(s.getDict().getKey("/Size").unparseResolved(), "[ 13 13 13 ]");
    EXPECT_EQ(s.getDict().getKey("/Range").getArrayNItems(), 8);
    EXPECT_EQ(s.getStreamData(qpdf_dl_all)->getSize(), 2197u * 4 * 4);

    ComPtr<IQZK_Function> f = Function(s);
    ASSERT_TRUE(f);
    // The seed is fixed so that a failure can be repeated with the same points.
    std::mt19937 gen(5140);
    std::uniform_real_distribution<float> u(0, 1);
    Error e;
    for (int i = 0; i < 1000; ++i) {
        // The transform works on a copy, so the function below is given exactly the same input
        // whatever happens to that array.
        float in[3] = {u(gen), u(gen), u(gen)}, copy[3] = {in[0], in[1], in[2]};
        float want[4], got[4];
        ASSERT_EQ(t->Transform(copy, want), 0);
        ASSERT_EQ(f->Evaluate(in, 3, got, 4), S_OK);
        for (int k = 0; k < 4; ++k) {
            const double d = std::fabs(double(got[k]) - double(want[k]));
            e.max = std::max(e.max, d);
            // 1000 points with four components each are 4000 differences, so adding up d / 4000
            // yields the mean without a division at the end.
            e.mean += d / 4000;
        }
    }
    // A 13-point grid per input interpolated trilinearly: the CMYK separation's curves bend
    // between grid points (most where black ink starts), so single points may miss by up to a
    // tenth; on average the table stays within 0.6 per cent.
    EXPECT_LT(e.max, 0.1);
    EXPECT_LT(e.mean, 0.006);
}

TEST_F(ResCreatorTest, ResampledFunctionSpansTheFunctionsDomain)
{
    // A shading's function over [0 10] (not [0 1]), and the same as an array of three
    // one-output functions: both resample to one function over [0 10].
    const std::string one =
        "<< /FunctionType 2 /Domain [0 10] /C0 [1 0 0.2] /C1 [0 0.8 1] /N 1.5 >>";
    ComPtr<IQZK_Function> whole = Function(dstest::Parse(one));
    std::vector<ComPtr<IQZK_Function>> parts;
    // Each row is the start and end value of one component of the function above: the first falls
    // from 1 to 0, the second rises from 0 to 0.8, and the third from 0.2 to 1.
    const char* comps[3][2] = {{"1", "0"}, {"0", "0.8"}, {"0.2", "1"}};
    for (auto& c : comps)
        parts.push_back(
            Function(dstest::Parse(std::string("<< /FunctionType 2 /Domain [0 10] /C0 [") + c[0] +
                                   "] /C1 [" + c[1] + "] /N 1.5 >>")));
    ComPtr<IQZK_ColorSpace> rgb = Std(0);
    StubPtr<ICLTransform> t = Build(rgb.get(), 1);
    ASSERT_TRUE(t);
    for (const auto& list : {std::vector<ComPtr<IQZK_Function>>{whole}, parts}) {
        SCOPED_TRACE(list.size() == 1 ? "one function" : "array of three");
        ComPtr<IQZS_Object> made = creator->CreateSampledFunction(rgb.get(), t.get(), list);
        ASSERT_TRUE(made);
        QPDFObjectHandle s = H(made);
        // A single input gets a much finer grid than three do: 255 points over [0 10], a step of
        // 10 / 254 or about 0.039.
        EXPECT_EQ(s.getDict().getKey("/Size").unparseResolved(), "[ 255 ]");
        EXPECT_EQ(s.getDict().getKey("/Domain").unparseResolved(), "[ 0 10 ]");
        ComPtr<IQZK_Function> r = Function(s);
        ASSERT_TRUE(r);
        std::mt19937 gen(31);
        std::uniform_real_distribution<float> u(0, 10);
        Error e;
        for (int i = 0; i < 1000; ++i) {
            float x = u(gen), colour[3], want[4], got[4];
            // The one-piece function is the reference for both lists, so the array of three is
            // also shown to give the same colours as the single function.
            ASSERT_EQ(whole->Evaluate(&x, 1, colour, 3), S_OK);
            ASSERT_EQ(t->Transform(colour, want), 0);
            ASSERT_EQ(r->Evaluate(&x, 1, got, 4), S_OK);
            for (int k = 0; k < 4; ++k)
                e.max = std::max(e.max, std::fabs(double(got[k]) - double(want[k])));
        }
        // 255 points along one input: linear interpolation between neighbours 0.04 apart
        // misses the separation's curves by at most 1.5 per cent.
        EXPECT_LT(e.max, 0.015);
    }
}

TEST_F(ResCreatorTest, SamplesAreClampedAndWrittenAs32BitIntegers)
{
    ComPtr<IQZK_ColorSpace> gray = Std(2);
    // The identity transform passes values through, so each stored sample is simply the input at
    // its grid point and can be worked out by hand.
    StubPtr<ICLTransform> identity = MakeStub<CIdentityCLTransform>(gray);
    ComPtr<IQZS_Object> made = creator->CreateSampledFunction(gray.get(), identity.get(), {});
    ASSERT_TRUE(made);
    auto data = H(made).getStreamData(qpdf_dl_all);
    ASSERT_EQ(data->getSize(), 255u * 4);
    auto at = [&](std::size_t k) {
        const unsigned char* p = data->getBuffer() + 4 * k;
        // PDF samples are stored with the high byte first, so the four bytes are put together in
        // that order whatever the byte order of the machine.
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
               (std::uint32_t(p[2]) << 8) | p[3];
    };
    EXPECT_EQ(at(0), 0u);
    // Point 127 of 0 to 254 is 127 / 254 = 0.5. Scaled by 4294967295 this is 2147483647.5, and the
    // stored integer is 2147483647, so the fraction is dropped and not rounded up.
    EXPECT_EQ(at(127), 2147483647u) << "0.5";
    EXPECT_EQ(at(254), 4294967295u) << "1.0";

    // A function giving 1.2 is stored as 1.0.
    ComPtr<IQZK_Function> over =
        Function(dstest::Parse("<< /FunctionType 2 /Domain [0 1] /C0 [1.2] /C1 [1.2] /N 1 >>"));
    // Start and end value are both 1.2, so the function is constant and any sample would do for
    // the check. Without the clamp the scaled value would not fit in 32 bits.
    made = creator->CreateSampledFunction(gray.get(), identity.get(), {over});
    ASSERT_TRUE(made);
    data = H(made).getStreamData(qpdf_dl_all);
    EXPECT_EQ(at(3), 4294967295u);
}

TEST_F(ResCreatorTest, GridsBeyondTheLimitAreNotTabulated)
{
    // Nine colorants: 5^9 points, beyond the bound; the caller gets none and keeps the space.
    QPDFObjectHandle devn = dstest::Parse(
        "[/DeviceN [/A /B /C /D /E /F /G /H /I] /DeviceGray << /FunctionType 2 /Domain [0 1 0 1 0 "
        "1 0 1 0 1 0 1 0 1 0 1 0 1] /C0 [0] /C1 [1] /N 1 >>]");
    ComPtr<IQZK_ColorSpace> space = Space(devn);
    StubPtr<ICLTransform> t = Build(space.get(), 2);
    ASSERT_TRUE(t);
    // The transform itself handles nine components, so the missing result below comes from the
    // size of the grid: 5^9 is 1953125 points, against 2197 for RGB.
    EXPECT_EQ(t->GetSourceComponents(), 9u);
    EXPECT_FALSE(creator->CreateSampledFunction(space.get(), t.get(), {}));
    // A missing transform gives the same empty result, so a caller has one check for both cases.
    EXPECT_FALSE(creator->CreateSampledFunction(space.get(), nullptr, {}));
}

TEST_F(ResCreatorTest, ExponentialFunctionsAndSeparations)
{
    // The domain has one pair for the single input and the range one pair for each of the three
    // outputs; the counts 1 and 3 in the call below say how many pairs to read.
    const double c0[3] = {0, 0, 0}, c1[3] = {0.2, 0.5, 1}, domain[2] = {0, 1},
                 range[6] = {0, 1, 0, 1, 0, 1};
    ComPtr<IQZS_Object> fn = creator->CreateExponentialFunction(c0, c1, domain, 1, range, 3, 1.0);
    ASSERT_TRUE(fn);
    QPDFObjectHandle d = H(fn);
    EXPECT_EQ(d.getKey("/FunctionType").getIntValue(), 2);
    EXPECT_EQ(d.getKey("/C1").unparse(), "[ 0.2 0.5 1 ]");
    EXPECT_EQ(d.getKey("/Domain").unparseResolved(), "[ 0 1 ]");
    EXPECT_EQ(d.getKey("/Range").getArrayNItems(), 6);
    EXPECT_DOUBLE_EQ(d.getKey("/N").getNumericValue(), 1.0);
    // Without end values no function is made, although the PDF format has a default for a missing
    // `/C1`.
    EXPECT_FALSE(creator->CreateExponentialFunction(c0, nullptr, domain, 1, range, 3, 1.0));

    ComPtr<IQZK_ColorSpace> cmyk = Std(1);
    ComPtr<IQZS_Object> sep =
        creator->CreateSeparation(PdfNameAtom("Separation"), cmyk.get(), fn.get());
    ASSERT_TRUE(sep);
    QPDFObjectHandle a = H(sep);
    EXPECT_EQ(a.getArrayItem(0).getName(), "/Separation");
    // A device space is written as its plain name, while the Lab space further down is written as
    // a reference to its own object.
    EXPECT_EQ(a.getArrayItem(2).getName(), "/DeviceCMYK");
    // The tint function may be stored as a reference or directly. If it is a reference, it must
    // lead to the very object that was passed in.
    EXPECT_TRUE(a.getArrayItem(3).isIndirect() ? a.getArrayItem(3).getObjGen() == d.getObjGen()
                                               : a.getArrayItem(3).isDictionary());
    ComPtr<IQZS_Object> same;
    ASSERT_EQ(sep->GetItem(3, same.put()), S_OK);
    EXPECT_EQ(qzs::Unwrap(same.get()).getObjGen(), d.getObjGen()) << "the tint object itself";

    // A named colorant, an alternate that is no device space (written as its object), and a
    // colorant that is not a name.
    QPDFObjectHandle labArray =
        pdf()->makeIndirectObject(dstest::Parse("[/Lab << /WhitePoint [0.9505 1 1.089] >>]"));
    ComPtr<IQZK_ColorSpace> lab = Space(labArray);
    ComPtr<IQZS_Object> named = creator->CreateSeparationFromName(
        qzs::Wrap(cos.get(), dstest::Parse("/Gold")).get(), lab.get(), fn.get());
    ASSERT_TRUE(named);
    EXPECT_EQ(H(named).getArrayItem(1).getName(), "/Gold");
    EXPECT_EQ(H(named).getArrayItem(2).getObjGen(), labArray.getObjGen());
    // `(Gold)` is a string and not a name, and a colorant has to be a name, so no separation is
    // made.
    EXPECT_FALSE(creator->CreateSeparationFromName(
        qzs::Wrap(cos.get(), dstest::Parse("(Gold)")).get(), lab.get(), fn.get()));
}

TEST_F(ResCreatorTest, DeviceSpaceNames)
{
    const ATOM32 rgb = PdfNameAtom("DeviceRGB"), cmyk = PdfNameAtom("DeviceCMYK"),
                 gray = PdfNameAtom("DeviceGray");
    struct Case {
        const char* space;
        ATOM32 name; // 0 for none
    };
    // Only the three plain device spaces have a name. Spaces built on a device space, such as
    // Indexed over DeviceRGB, give 0 and not the name of their base, so a caller cannot mistake
    // one for the other.
    const Case cases[] = {
        {"/DeviceRGB", rgb},
        {"/DeviceCMYK", cmyk},
        {"/DeviceGray", gray},
        {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", 0},
        {"[/CalGray << /WhitePoint [0.9505 1 1.089] >>]", 0},
        {"[/Indexed /DeviceRGB 0 <000000>]", 0},
        {"[/Separation /S /DeviceGray]", 0},
        {"[/DeviceN [/S] /DeviceGray]", 0},
    };
    // 0 stands for "no name" in the table, so the check means something only if a real name has
    // another value.
    ASSERT_NE(rgb, ATOM32(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        EXPECT_EQ(GetDeviceColorSpaceName(Space(dstest::Parse(c.space)).get()), c.name);
    }
    EXPECT_EQ(GetDeviceColorSpaceName(nullptr), ATOM32(0));
}

TEST_F(ResCreatorTest, TranslatorKeepsOneCreatorPerTargetDocument)
{
    SupplyRunOperations(context);
    context.translator.context = &context;
    // The translator is given its context and target document before the first request, because
    // the creator it hands out is bound to that document.
    context.translator.targetDocument = doc;
    CResCreator* first = context.translator.GetResCreator();
    ASSERT_TRUE(first);
    // A second request returns the same object and does not make another. The creator treats its
    // font dictionary builder the same way, as the last check shows.
    EXPECT_EQ(context.translator.GetResCreator(), first);
    EXPECT_EQ(first->Document(), doc.get());
    EXPECT_EQ(first->GetFontDictBuilder(), first->GetFontDictBuilder());
}

// The colour manager and the colorant code remember spaces and replacements by host id in one
// map; that is sound only while an id names one resource of one kind.
TEST_F(ResCreatorTest, HostIdsAreUniqueAcrossKindsOfResource)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page =
        b.AddPage({0, 0, 100, 100}, "/CS0 cs 1 sc /GS0 gs /P0 scn 0 0 5 5 re f /Sh0 sh /Im0 Do "
                                    "/Fm0 Do BT /F0 9 Tf (a) Tj ET\n");
    QPDF& q = b.Pdf();
    // The parsed keys are copied one by one into the dictionary of a stream that belongs to this
    // document, since a stream cannot be written as part of a parsed dictionary.
    auto stream = [&](const std::string& data, const std::string& dict) {
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&q, data);
        QPDFObjectHandle d = QPDFObjectHandle::parse(dict);
        for (auto& k : d.getKeys())
            s.getDict().replaceKey(k, d.getKey(k));
        return s;
    };
    QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
    // Creates the category on its first use, so the image and the form end up in the same
    // `/XObject` dictionary. Each resource is made indirect and so has an object number of its
    // own.
    auto add = [&](const char* cat, const char* key, QPDFObjectHandle v) {
        if (!res.hasKey(cat)) res.replaceKey(cat, QPDFObjectHandle::newDictionary());
        res.getKey(cat).replaceKey(key, q.makeIndirectObject(v));
    };
    add("/ColorSpace", "/CS0",
        QPDFObjectHandle::parse(
            "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]"));
    add("/Font", "/F0",
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    // One pixel with three components of 8 bits needs exactly three bytes.
    add("/XObject", "/Im0",
        stream(std::string(3, '\x80'), "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                       "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
    add("/XObject", "/Fm0", stream("", "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>"));
    add("/Shading", "/Sh0",
        QPDFObjectHandle::parse("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
                                "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >>"));
    add("/Pattern", "/P0",
        QPDFObjectHandle::parse(
            "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
            "/Function << /FunctionType 2 /Domain [0 1] /C1 [1 1 1] /N 1 >> >> >>"));
    add("/ExtGState", "/GS0", QPDFObjectHandle::parse("<< /SMask << /S /Luminosity /G null >> >>"));
    // The mask's form is a stream, which has to be an indirect object, so it cannot be part of the
    // text parsed above and is put in place of the null afterwards.
    res.getKey("/ExtGState")
        .getKey("/GS0")
        .getKey("/SMask")
        .replaceKey("/G",
                    q.makeIndirectObject(stream("", "<< /Type /XObject /Subtype /Form /BBox [0 0 1 "
                                                    "1] /Group << /S /Transparency >> >>")));
    page.replaceKey("/Resources", res);
    Open(b);
    // The page and its resources are fetched again from the opened document, because the ids are
    // asked of `doc` and not of the builder.
    QPDFObjectHandle page0 = pdf()->getAllPages().at(0);
    QPDFObjectHandle r = page0.getKey("/Resources");
    auto idOf = [&](const char* cat, const char* key) {
        LONG id = 0;
        EXPECT_EQ(doc->GetResourceId(qzs::Wrap(cos.get(), r.getKey(cat).getKey(key)).get(), &id),
                  S_OK);
        return id;
    };
    // The colour space takes another route than the rest: its id comes from the space object and
    // not from `GetResourceId`. The test is to show that ids from both routes never meet.
    ComPtr<IQZK_ColorSpace> cs = Space(r.getKey("/ColorSpace").getKey("/CS0"));
    LONG csId = 0;
    ASSERT_EQ(cs->GetProfileId(&csId), S_OK);
    const std::vector<std::pair<const char*, LONG>> ids = {
        {"colour space", csId},
        {"font", idOf("/Font", "/F0")},
        {"image", idOf("/XObject", "/Im0")},
        {"form", idOf("/XObject", "/Fm0")},
        {"shading", idOf("/Shading", "/Sh0")},
        {"pattern", idOf("/Pattern", "/P0")},
        {"soft mask", idOf("/ExtGState", "/GS0")},
    };
    std::set<LONG> seen;
    for (const auto& [kind, id] : ids) {
        SCOPED_TRACE(kind);
        EXPECT_NE(id, 0);
        // `insert` reports false for a value already in the set, so the first id that two kinds
        // share is named together with the kind that repeats it.
        EXPECT_TRUE(seen.insert(id).second) << "id " << id << " given twice";
    }
    // An id of one kind names nothing of another.
    ComPtr<IQZK_ColorSpace> none;
    // Entry 1 is the font, so the order of the list above matters here. `S_FALSE` counts as
    // success in a `FAILED` test, so a caller has to look at the returned pointer to see that
    // there is no such space.
    EXPECT_EQ(doc->GetColorSpace(ids[1].second, none.put()), S_FALSE);
    EXPECT_FALSE(none);
    ComPtr<IQZK_Font> noFont;
    // The return code is left open here; what counts is that the id of a colour space yields no
    // font.
    doc->GetFont(csId, noFont.put());
    EXPECT_FALSE(noFont);
}

} // namespace
