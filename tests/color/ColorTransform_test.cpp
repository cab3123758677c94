// The transform family through BuildColorTransform over the stand-in's colour engine: Lab, a
// Separation through its tint, a transfer function after a device conversion, the identity
// cases, and the default Decode ranges.
#include <gtest/gtest.h>

#include <cmath>

#include "color/CMConfig.h"
#include "color/ICLTransform.h"
#include "core/CConfig.h"
#include "standalone/doc/ColorManagement.h"
#include "tests/standalone/color/ColorEngineFixture.h"

namespace
{

using enginetest::Transicc;

// Build and Reference read what OpenWithTransfer leaves in the members, so each test must call it
// first, even when it wants no transfer function.
class TransformTest : public enginetest::EngineTest
{
protected:
    // A page whose one path element is drawn under an ExtGState with this /TR ("" none).
    void OpenWithTransfer(const std::string& tr)
    {
        qztest::PdfBuilder b;
        QPDFObjectHandle page = b.AddPage({0, 0, 100, 100}, "/GS1 gs 0 0 10 10 re f\n");
        QPDFObjectHandle gs = dstest::Parse("<< /Type /ExtGState >>");
        if (!tr.empty()) gs.replaceKey("/TR", dstest::Parse(tr));
        // The null entry only makes the /ExtGState dictionary exist; the next line puts the built
        // object in its place, with or without a /TR.
        page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /ExtGState << /GS1 null >> >>"));
        page.getKey("/Resources").getKey("/ExtGState").replaceKey("/GS1", gs);
        Open(b);
        // The reference conversion reads profiles by path, so the default profile bytes are
        // written out as files here.
        rgbFile = File("rgb.icc", Bytes(qzk::DefaultProfileBytes(QZK_FAMILY_RGB)));
        cmykFile = File("cmyk.icc", Bytes(qzk::DefaultProfileBytes(QZK_FAMILY_CMYK)));
        // ASSERT_* can stand only in a function returning void, so the results go into members
        // rather than a return value.
        ComPtr<IQZK_Pages> pages;
        ASSERT_EQ(doc->GetPages(pages.put()), S_OK);
        ComPtr<IQZK_Page> p;
        ASSERT_EQ(pages->GetItem(0, p.put()), S_OK);
        ComPtr<IQZK_Content> content;
        ASSERT_EQ(p->GetContent(0, content.put()), S_OK);
        ComPtr<IQZK_ElementList> items;
        ASSERT_EQ(content->GetItems(items.put()), S_OK);
        ComPtr<IQZK_Element> e;
        ASSERT_EQ(items->GetItem(0, e.put()), S_OK);
        ASSERT_EQ(e->GetGraphicsState(state.put()), S_OK);
        config = CreateColorConfig(kModePDFA, 0x21);
        builder.SetConfig(config.get());
    }
    static std::string Bytes(const std::vector<BYTE>& v) { return std::string(v.begin(), v.end()); }
    // Each call overwrites builder.targetSpace, and the new target stays in force for later direct
    // calls on the builder. With withState false a null graphics state is passed, so no transfer
    // function applies.
    StubPtr<ICLTransform> Build(IQZK_ColorSpace* source, LONG targetFamily, bool withState = true)
    {
        builder.targetSpace = Std(targetFamily);
        return BuildColorTransform(builder, ComPtr<IQZK_ColorSpace>(source), 1, doc, &context,
                                   withState ? state : ComPtr<IQZK_GraphicsState>());
    }
    // Gives the expected result in the 0 to 1 scale of the transforms. Input goes in as 0 to 255
    // for RGB and as plain Lab numbers; family 0 results are divided by 255, others by 100, so a
    // CMYK value of 40 comes back as 0.4.
    std::vector<double> Reference(const std::string& in, LONG family, std::vector<double> v)
    {
        std::vector<double> r = Transicc(dir.path(), in, family == 0 ? rgbFile : cmykFile, 1, v);
        for (double& x : r)
            x /= family == 0 ? 255.0 : 100.0;
        return r;
    }

    TransformBuilder builder;
    StubPtr<CMConfig> config;
    ComPtr<IQZK_GraphicsState> state;
    std::string rgbFile, cmykFile;
};

void ExpectNear(const std::vector<float>& got, const std::vector<double>& want, double tol)
{
    // A size mismatch must end the comparison here, because the loop indexes both vectors by the
    // length of the first.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

TEST_F(TransformTest, LabIsNormalisedByItsRangesThenConverted)
{
    OpenWithTransfer("");
    ComPtr<IQZK_ColorSpace> lab =
        Space(dstest::Parse("[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-60 60 -50 70] >>]"));
    StubPtr<ICLTransform> t = Build(lab.get(), 0);
    ASSERT_TRUE(t);
    // Kind 1 goes with a transform that converts; the identity and Indexed cases further down
    // answer 2.
    EXPECT_EQ(t->GetKind(), 1);
    EXPECT_TRUE(t->ChangesColor());
    // Two colours: one inside the ranges, one beyond them (clipped to the range ends).
    float in[6] = {50, 20, -30, 120, -90, 90};
    // Filled with -1, which no valid component equals, so an output that is never written fails
    // the comparison.
    std::vector<float> out(6, -1);
    ASSERT_EQ(t->TransformN(in, out.data(), 2), 0);
    // The tolerance is two steps of an 8-bit channel, about 0.008.
    ExpectNear({out.begin(), out.begin() + 3}, Reference("*Lab", 0, {50, 20, -30}), 2.0 / 255);
    // The second colour is held to the range ends before conversion: L 120 becomes 100, a -90
    // becomes -60 and b 90 becomes 70.
    ExpectNear({out.begin() + 3, out.end()}, Reference("*Lab", 0, {100, -60, 70}), 2.0 / 255);
    // The caller's buffer now holds the normalised values.
    EXPECT_FLOAT_EQ(in[0], 0.5f);
    // The value is measured from the low end of its range: (20 - -60) / (60 - -60) = 80 / 120.
    EXPECT_FLOAT_EQ(in[1], 80.0f / 120.0f);
    // Clipping comes before scaling: L 120 is cut to 100 and gives 1, and a -90 is cut to -60 and
    // gives 0.
    EXPECT_FLOAT_EQ(in[3], 1.0f);
    EXPECT_FLOAT_EQ(in[4], 0.0f);

    // The double entry point also takes plain Lab numbers. It gets fresh values, since the float
    // buffer above no longer holds Lab.
    double d[3] = {25, 0, 10}, o[3] = {};
    ASSERT_EQ(t->TransformDoubles(d, o), 0);
    ExpectNear({float(o[0]), float(o[1]), float(o[2])}, Reference("*Lab", 0, {25, 0, 10}),
               2.0 / 255);
}

TEST_F(TransformTest, SeparationGoesThroughItsTintThenItsAlternate)
{
    // No transfer function is wanted, but the document, the context and the profile files are
    // still needed.
    OpenWithTransfer("");
    QPDFObjectHandle sep = dstest::Parse(
        "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.2 0.5 "
        "0.9] /N 1 >>]");
    ComPtr<IQZK_ColorSpace> space = Space(sep);
    StubPtr<ICLTransform> t = Build(space.get(), 1);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->GetInnerTransform());
    EXPECT_FALSE(t->ChangesColor()) << "conversions keep the colorants";
    // Three is the component count of the alternate, DeviceRGB, not that of the one tint or the
    // four CMYK outputs.
    EXPECT_EQ(t->GetBaseComponents(), 3u);
    float tints[3] = {0, 0.5f, 1};
    std::vector<float> out(12, -1);
    ASSERT_EQ(t->TransformN(tints, out.data(), 3), 0);
    // With N 1 the function runs straight from C0 to C1, so tint 0.5 gives 1 + 0.5 * (0.2 - 1) =
    // 0.6 for red, then 0.75 and 0.95.
    const double rgb[3][3] = {{1, 1, 1}, {0.6, 0.75, 0.95}, {0.2, 0.5, 0.9}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("tint " + std::to_string(tints[k]));
        ExpectNear({out.begin() + 4 * k, out.begin() + 4 * k + 4},
                   Reference(rgbFile, 1, {rgb[k][0] * 255, rgb[k][1] * 255, rgb[k][2] * 255}),
                   2.0 / 255);
        std::vector<float> one(4, -1);
        // A copy is passed because a transform may overwrite its input, as the Lab one does. The
        // single call must agree with the batch call.
        float tint = tints[k];
        ASSERT_EQ(t->Transform(&tint, one.data()), 0);
        ExpectNear(one, Reference(rgbFile, 1, {rgb[k][0] * 255, rgb[k][1] * 255, rgb[k][2] * 255}),
                   2.0 / 255);
    }

    // A tint transform that gives more values than the alternate takes (four for RGB): each
    // colour's first three values reach the alternate, none is written past the buffers.
    ComPtr<IQZK_ColorSpace> wide = Space(dstest::Parse(
        "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0.5 "
        "0.25 0.9] /N 1 >>]"));
    StubPtr<ICLTransform> w = Build(wide.get(), 1);
    ASSERT_TRUE(w);
    // Several tints are needed, since a wrong step between colours shows only from the second on.
    // Tint 0.6 gives 0.6, 0.3, 0.15 and 0.54, and the 0.54 must not become the red of the next
    // colour.
    float wt[3] = {0.2f, 0.6f, 1};
    std::vector<float> wo(12, -1);
    ASSERT_EQ(w->TransformN(wt, wo.data(), 3), 0);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("wide tint " + std::to_string(wt[k]));
        const double v = wt[k];
        ExpectNear({wo.begin() + 4 * k, wo.begin() + 4 * k + 4},
                   Reference(rgbFile, 1, {v * 255, v * 0.5 * 255, v * 0.25 * 255}), 2.0 / 255);
        ComPtr<IQZK_ColorSpace> cmyk = Std(1);
        // The fixture's own Convert is held to the same reference, so both routes must drop the
        // fourth value alike.
        std::vector<float> host = Convert(wide.get(), cmyk.get(), 1, {wt[k]});
        ExpectNear(host, Reference(rgbFile, 1, {v * 255, v * 0.5 * 255, v * 0.25 * 255}),
                   2.0 / 255);
    }

    // Without a tint transform every tint gives the alternate's 0.
    ComPtr<IQZK_ColorSpace> bare = Space(dstest::Parse("[/Separation /Spot /DeviceRGB]"));
    StubPtr<ICLTransform> z = Build(bare.get(), 1);
    ASSERT_TRUE(z);
    // A tint other than 0 shows that the value is not simply handed on as a component.
    float tint = 0.7f;
    std::vector<float> o(4, -1);
    ASSERT_EQ(z->Transform(&tint, o.data()), 0);
    ExpectNear(o, Reference(rgbFile, 1, {0, 0, 0}), 2.0 / 255);
}

TEST_F(TransformTest, TransferFunctionFollowsTheDeviceConversion)
{
    OpenWithTransfer("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>");
    ComPtr<IQZK_TransferFunction> tf;
    ASSERT_EQ(state->GetTransferFunction(tf.put()), S_OK);
    ASSERT_TRUE(tf);
    double v[3] = {0.5, 0.2, 1};
    // Apply works in place and on each value by itself; with N 2 it squares them, so 0.5 becomes
    // 0.25.
    ASSERT_EQ(tf->Apply(v, 3), S_OK);
    EXPECT_NEAR(v[0], 0.25, 1e-9);
    EXPECT_NEAR(v[1], 0.04, 1e-9);
    EXPECT_NEAR(v[2], 1, 1e-9);

    ComPtr<IQZK_ColorSpace> rgb = Std(0);
    StubPtr<ICLTransform> t = Build(rgb.get(), 1);
    ASSERT_TRUE(t);
    // The device conversion is the same kind of step as for the Separation, which answers false;
    // here the transfer function alters the resulting colorants.
    EXPECT_TRUE(t->ChangesColor());
    float in[6] = {0.2f, 0.5f, 0.8f, 0.9f, 0.9f, 0.1f};
    std::vector<float> out(8, -1);
    ASSERT_EQ(t->TransformN(in, out.data(), 2), 0);
    for (int k = 0; k < 2; ++k) {
        // The reference knows nothing of /TR, so its CMYK values are squared afterwards: 0.6
        // becomes 0.36. Squaring the RGB input instead would give other colours. It can also
        // nearly double a small error close to 1, hence the wider tolerance.
        std::vector<double> want = Reference(
            rgbFile, 1, {in[3 * k] * 255.0, in[3 * k + 1] * 255.0, in[3 * k + 2] * 255.0});
        for (double& x : want)
            x = x * x;
        ExpectNear({out.begin() + 4 * k, out.begin() + 4 * k + 4}, want, 3.0 / 255);
    }

    // A composite whose conversion did nothing (no context) does not answer done.
    ComPtr<IQZK_ColorSpace> cmyk = Std(1);
    // This first step gets no Init, while the second step and the composite do. The composite must
    // report the failure rather than let the second step's success hide it.
    StubPtr<ICLTransform> idle = MakeStub<CToCMYKCLTransform>(rgb, cmyk, 1);
    StubPtr<ICLTransform> step = MakeStub<CTransferCLTransform>(cmyk, tf);
    step->Init(&context, doc);
    CCompositeCLTransform broken(rgb, cmyk, idle, step);
    broken.Init(&context, doc);
    float one[4] = {};
    EXPECT_NE(broken.Transform(in, one), 0);
    EXPECT_NE(broken.TransformN(in, one, 1), 0);

    // The same space as the target is still converted, because the transfer applies; without
    // the graphics state it is the identity.
    builder.targetSpace = rgb;
    // Called directly, because Build would replace the target with a space of its own, and this
    // case needs one object as both source and target.
    StubPtr<ICLTransform> same = BuildColorTransform(builder, rgb, 1, doc, &context, state);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->GetKind(), 1);
    float c[3] = {0.5f, 0.5f, 0.5f}, o[3] = {};
    same->Transform(c, o);
    // RGB to the same RGB leaves 0.5 as it is, and the transfer function then squares it to 0.25.
    EXPECT_NEAR(o[0], 0.25f, 2.0 / 255);
    StubPtr<ICLTransform> identity =
        BuildColorTransform(builder, rgb, 1, doc, &context, ComPtr<IQZK_GraphicsState>());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->GetKind(), 2);
    EXPECT_FALSE(identity->ChangesColor());

    // Indexed sources keep their indices; the default transform steps aside for the transfer.
    ComPtr<IQZK_ColorSpace> idx = Space(dstest::Parse("[/Indexed /DeviceRGB 0 <FF0000>]"));
    // An index is a position in a table, not an amount of colour, so even with a /TR in the state
    // neither conversion nor transfer may touch it.
    StubPtr<ICLTransform> it = Build(idx.get(), 1);
    ASSERT_TRUE(it);
    EXPECT_EQ(it->GetKind(), 2);
    // A null result here is the expected answer, so callers of BuildDefaultTransform must be ready
    // for it.
    EXPECT_FALSE(BuildDefaultTransform(builder, rgb, 1, doc, &context, state));
    // The Build call above has since set the target to CMYK, yet without a graphics state the
    // default transform for RGB is still kind 2.
    StubPtr<ICLTransform> def =
        BuildDefaultTransform(builder, rgb, 1, doc, &context, ComPtr<IQZK_GraphicsState>());
    ASSERT_TRUE(def);
    EXPECT_EQ(def->GetKind(), 2);
}

TEST_F(TransformTest, DefaultDecodeRanges)
{
    OpenWithTransfer("");
    struct Case {
        const char* space;
        std::vector<float> ranges;
    };
    // Indexed gives 0 to 1 whatever its table size. A Lab /Range of exactly four numbers comes out
    // ahead of the default pairs, ten numbers in all; one with three or five numbers is passed
    // over and the defaults stand alone.
    const Case cases[] = {
        {"/DeviceCMYK", {0, 1, 0, 1, 0, 1, 0, 1}},
        {"[/Indexed /DeviceRGB 0 <000000>]", {0, 1}},
        {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", {0, 100, -100, 100, -100, 100}},
        {"[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-20 30 -40 50] >>]",
         {0, 100, -20, 30, -40, 50, -100, 100, -100, 100}},
        {"[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-20 30 -40] >>]",
         {0, 100, -100, 100, -100, 100}},
        {"[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-20 30 -40 50 60] >>]",
         {0, 100, -100, 100, -100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        // The two old values must be gone afterwards: the function replaces the vector's content.
        std::vector<float> r = {9, 9};
        GetDefaultDecodeRanges(Space(dstest::Parse(c.space)), r);
        EXPECT_EQ(r, c.ranges);
    }
    std::vector<float> r;
    // A null space throws instead of leaving the vector empty.
    EXPECT_THROW(GetDefaultDecodeRanges(ComPtr<IQZK_ColorSpace>(), r), _com_error);

    // Unlike the ranges above, numbers are appended, so the 7 stays in front. An entry that is no
    // number counts as 0 and keeps its place; an object that is no array answers false.
    std::vector<float> v = {7};
    EXPECT_TRUE(ReadNumberArray(qzs::Wrap(cos.get(), dstest::Parse("[1 2.5 /x -3]")), v));
    EXPECT_EQ(v, (std::vector<float>{7, 1, 2.5f, 0, -3}));
    EXPECT_FALSE(ReadNumberArray(qzs::Wrap(cos.get(), dstest::Parse("<< /A 1 >>")), v));
}

} // namespace
