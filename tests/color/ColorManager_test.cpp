// The colour manager over the stand-in's colour engine: its decisions for each space kind under
// each standard and output model, element colours converted through its own entry points and
// checked against the transforms, the Indexed, Separation and DeviceN rebuilds, and the caches
// that must not carry a decision across intents or transfer functions.
#include <gtest/gtest.h>

#include "color/CColorManager.h"
#include "color/CMConfig.h"
#include "color/CPDFA_OuputIntent.h"
#include "color/ICLTransform.h"
#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "core/RunOperations.h"
#include "standalone/doc/ColorManagement.h"
#include "tests/standalone/color/ColorEngineFixture.h"

namespace
{

// Drives CColorManager over small generated documents and checks which spaces it converts, what
// they become and which colours result. A test opens a document, makes a manager with a
// configuration and a target space, sets a graphics state where a transfer function matters, and
// then asks for decisions, spaces or transforms. Expected colours come from transforms made apart
// from the manager's own conversion. A manager remembers its answers, so table tests make a new
// one for each row, while the cache tests keep one manager and ask it repeatedly.
constexpr const char* kRgbTint =
    "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.9 0.2 0.1] /N 1 >>";
// With /N 1 the function is linear between /C0 and /C1: a tint of 0.5 gives 0.05 0.35 0.1 0.025.
// The tint 0 gives no ink at all, the counterpart of the white that kRgbTint gives.
constexpr const char* kCmykTint =
    "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.1 0.7 0.2 0.05] /N 1 >>";

// Adds documents, managers and readers of spaces and colours to the engine fixture. The readers
// record a failed call with EXPECT and carry on, so a test must assert what it goes on to
// dereference.
class ManagerTest : public enginetest::EngineTest
{
protected:
    void OpenBlank(const std::string& content = "0 0 10 10 re f\n")
    {
        qztest::PdfBuilder b;
        b.AddPage({0, 0, 100, 100}, content);
        Open(b);
    }
    // A page of two fills, the second under a transfer function (an inverting one): their
    // elements and graphics states.
    void OpenTransferPage(ComPtr<IQZK_Element>& plain, ComPtr<IQZK_Element>& inverted,
                          ComPtr<IQZK_GraphicsState>& plainState,
                          ComPtr<IQZK_GraphicsState>& invertedState)
    {
        qztest::PdfBuilder b;
        // The first fill comes before the gs operator and so has no transfer function. Nothing
        // restores the state afterwards, which is why the inverted fill has to be the second one.
        QPDFObjectHandle page = b.AddPage({0, 0, 100, 100}, "0 0 1 1 re f\n/GS1 gs 0 0 1 1 re f\n");
        // With /C0 1 and /C1 0 the function maps x to 1 - x, so 0.25 becomes 0.75. It differs
        // clearly from the identity, which is what forces a conversion.
        page.replaceKey("/Resources", dstest::Parse("<< /ExtGState << /GS1 << /Type /ExtGState "
                                                    "/TR << /FunctionType 2 /Domain [0 1] /C0 "
                                                    "[1] /C1 [0] /N 1 >> >> >> >>"));
        Open(b);
        // Only the element is wanted here, and the returned colour is dropped.
        FillOf(0, &plain);
        FillOf(1, &inverted);
        ASSERT_EQ(plain->GetGraphicsState(plainState.put()), S_OK);
        ASSERT_EQ(inverted->GetGraphicsState(invertedState.put()), S_OK);
    }
    // A manager for the standard (mode, variant) whose target is the standard space of family.
    StubPtr<CColorManager> Manager(std::int32_t mode, std::int32_t variant, LONG family)
    {
        StubPtr<CColorManager> m = MakeStub<CColorManager>();
        // Init binds the context, document and configuration before the target space is set. The
        // mode and variant come from the arguments, so the settings in the context need not name
        // the same standard.
        m->Init(&context, doc, CreateColorConfig(mode, variant).get());
        m->SetTargetSpace(Std(family));
        return m;
    }
    // An ICCBased space over the host's default profile of the family with the version set.
    QPDFObjectHandle Icc(LONG family, std::uint32_t version, const char* alternate)
    {
        std::vector<BYTE> bytes = qzk::DefaultProfileBytes(family);
        // An ICC header is 128 bytes long, so a longer profile is sure to hold the version field
        // written below.
        EXPECT_GT(bytes.size(), 128u);
        // Bytes 8 to 11 of the header hold the version with the highest byte first. 0x04300000 is
        // written as 04 30 00 00, which is version 4.3.
        for (int i = 0; i < 4; ++i)
            bytes[8 + i] = BYTE(version >> (24 - 8 * i));
        const int n = family == QZK_FAMILY_GRAY ? 1 : family == QZK_FAMILY_RGB ? 3 : 4;
        // This is only the profile stream. The caller still has to put it in an array behind
        // /ICCBased to get a colour space.
        return Stream(std::string(bytes.begin(), bytes.end()),
                      "<< /N " + std::to_string(n) + " /Alternate /" + alternate + " >>");
    }
    // Item 0 is the family name. In a Separation or DeviceN array, 1 is the colorants, 2 the
    // alternate and 3 the tint transform, with DeviceN attributes at 4. In an Indexed array, 1 is
    // the base, 2 hival and 3 the table.
    QPDFObjectHandle Item(IQZK_ColorSpace* space, int i)
    {
        ComPtr<IQZS_Object> o;
        EXPECT_EQ(space->GetObject(o.put()), S_OK);
        return qzs::Unwrap(o.get()).getArrayItem(i);
    }
    // A null space, or one whose GetType leaves the number untouched, gives -1, which matches no
    // real type.
    static LONG TypeOf(IQZK_ColorSpace* s)
    {
        LONG t = -1;
        if (s) s->GetType(&t);
        return t;
    }
    // The first element's fill colour.
    ComPtr<IQZK_Color> FillOf(int index, ComPtr<IQZK_Element>* element = nullptr)
    {
        // The index counts the items of page 0 in the order they are drawn, from 0.
        ComPtr<IQZK_Pages> pages;
        EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
        ComPtr<IQZK_Page> p;
        EXPECT_EQ(pages->GetItem(0, p.put()), S_OK);
        ComPtr<IQZK_Content> content;
        EXPECT_EQ(p->GetContent(2, content.put()), S_OK);
        ComPtr<IQZK_ElementList> items;
        EXPECT_EQ(content->GetItems(items.put()), S_OK);
        ComPtr<IQZK_Element> e;
        EXPECT_EQ(items->GetItem(index, e.put()), S_OK);
        ComPtr<IQZK_ColorState> cs;
        EXPECT_EQ(e->GetColorState(cs.put()), S_OK);
        ComPtr<IQZK_Color> c;
        EXPECT_EQ(cs->GetFillColor(c.put()), S_OK);
        // The element is handed back too, since the graphics state that belongs to the colour is
        // reached through it.
        if (element) *element = e;
        return c;
    }
    // GetComponents is given no length, so it writes into room for 32 values and the vector is
    // then cut to the real count. A colour with more than 32 components must not be passed.
    static std::vector<float> Components(IQZK_Color* c)
    {
        LONG n = 0;
        c->GetComponentCount(&n);
        std::vector<float> v(32, 0.0f);
        c->GetComponents(v.data());
        v.resize(std::size_t(n));
        return v;
    }
};

struct Standard {
    const char* name;
    std::int32_t mode, variant;
};
// The variant of a PDF/A standard is a level code, while that of a PDF/X standard is a small
// number of its own. A variant therefore means nothing without its mode.
constexpr Standard kA1b{"A-1b", kModePDFA, 0x2}, kA2b{"A-2b", kModePDFA, 0x11},
    kX1a{"X-1a", kModePDFX, 1}, kX3{"X-3", kModePDFX, 2}, kX4{"X-4", kModePDFX, 3};

struct DecisionCase {
    const char* space; // a key of the spaces made below
    Standard standard;
    LONG family;  // output model: 0 RGB, 1 CMYK, 2 Gray
    bool needs;   // NeedsConversion
    LONG becomes; // the type of GetConvertedColorSpace; -1: the space itself
};

// In each row, needs is false exactly when becomes is -1. The target matters as much as the
// standard: "Separation RGB" under A-2b is rebuilt for a CMYK target and left alone for an RGB
// one. "ICC RGB 4.3" under A-1b falls back to DeviceRGB, which is the final answer for an RGB
// target but goes on to DeviceCMYK for a CMYK one.
const DecisionCase kDecisions[] = {
    {"DeviceRGB", kA2b, 0, false, -1},
    {"DeviceCMYK", kA2b, 0, true, kSpaceDeviceRGB},
    {"DeviceGray", kA2b, 0, false, -1},
    {"DeviceGray", kA2b, 1, false, -1},
    {"DeviceRGB", kA1b, 1, true, kSpaceDeviceCMYK},
    {"DeviceCMYK", kA1b, 1, false, -1},
    {"DeviceRGB", kX3, 1, true, kSpaceDeviceCMYK},
    {"DeviceRGB", kX4, 1, true, kSpaceDeviceCMYK},
    {"DeviceCMYK", kX1a, 1, false, -1},
    {"CalRGB", kX3, 1, false, -1},
    {"CalRGB", kX1a, 1, true, kSpaceDeviceCMYK},
    {"CalGray", kA2b, 0, false, -1},
    {"Lab", kX1a, 1, true, kSpaceDeviceCMYK},
    {"Lab", kA2b, 1, false, -1},
    {"ICC RGB 2.1", kA1b, 1, false, -1},
    {"ICC RGB 2.1", kX3, 1, false, -1},
    // Every ICCBased space of X-1a, and a version 4 profile under PDF/A-1, is replaced by its
    // alternate, which is then decided in turn.
    {"ICC RGB 2.1", kX1a, 1, true, kSpaceDeviceCMYK},
    {"ICC CMYK 2.1", kX1a, 1, true, kSpaceDeviceCMYK},
    {"ICC RGB 4.3", kA1b, 1, true, kSpaceDeviceCMYK},
    {"ICC RGB 4.3", kA1b, 0, true, kSpaceDeviceRGB},
    {"ICC RGB 4.3", kA2b, 1, false, -1},
    {"ICC Gray 4.4", kX4, 1, false, -1},
    {"ICC Gray 4.4", kX1a, 1, true, kSpaceDeviceGray},
    {"Separation CMYK", kX1a, 1, false, -1},
    {"Separation CMYK", kA2b, 1, false, -1},
    {"Separation RGB", kA2b, 1, true, kSpaceSeparation},
    {"Separation RGB", kA2b, 0, false, -1},
    {"DeviceN RGB", kA2b, 1, true, kSpaceDeviceN},
    {"DeviceN RGB", kX3, 1, true, kSpaceDeviceN},
    {"Indexed RGB", kA2b, 1, true, kSpaceIndexed},
    {"Indexed RGB", kA2b, 0, false, -1},
    {"Indexed CMYK", kX1a, 1, false, -1},
    {"Indexed ICC 4.3", kA1b, 0, true, kSpaceIndexed},
    {"Pattern", kA2b, 1, false, -1},
    {"Pattern", kX1a, 1, false, -1},
};

TEST_F(ManagerTest, DecisionsPerSpaceKindStandardAndOutputModel)
{
    OpenBlank();
    const std::string sepRgb = std::string("[/Separation /Spot /DeviceRGB ") + kRgbTint + "]";
    std::map<std::string, QPDFObjectHandle> spaces = {
        {"DeviceRGB", dstest::Parse("/DeviceRGB")},
        {"DeviceCMYK", dstest::Parse("/DeviceCMYK")},
        {"DeviceGray", dstest::Parse("/DeviceGray")},
        {"CalRGB", dstest::Parse("[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]")},
        {"CalGray", dstest::Parse("[/CalGray << /WhitePoint [0.9505 1 1.089] >>]")},
        {"Lab", dstest::Parse("[/Lab << /WhitePoint [0.9642 1 0.8249] >>]")},
        {"Separation CMYK",
         dstest::Parse(std::string("[/Separation /Spot /DeviceCMYK ") + kCmykTint + "]")},
        {"Separation RGB", dstest::Parse(sepRgb)},
        {"DeviceN RGB",
         dstest::Parse(std::string("[/DeviceN [/Spot] /DeviceRGB ") + kRgbTint + "]")},
        {"Indexed CMYK", dstest::Parse("[/Indexed /DeviceCMYK 1 <00000000FF00FF00>]")},
        {"Indexed RGB", dstest::Parse("[/Indexed /DeviceRGB 1 <000000FF8040>]")},
        {"Pattern", dstest::Parse("/Pattern")},
    };
    // Each space is stored under its key and also returned, so that the version 4.3 space can
    // serve as the base of an Indexed space below.
    auto icc = [&](const char* key, LONG family, std::uint32_t version, const char* alternate) {
        QPDFObjectHandle a = QPDFObjectHandle::newArray();
        a.appendItem(QPDFObjectHandle::newName("/ICCBased"));
        a.appendItem(Icc(family, version, alternate));
        spaces[key] = a;
        return a;
    };
    icc("ICC RGB 2.1", QZK_FAMILY_RGB, 0x02100000, "DeviceRGB");
    icc("ICC CMYK 2.1", QZK_FAMILY_CMYK, 0x02100000, "DeviceCMYK");
    QPDFObjectHandle rgb43 = icc("ICC RGB 4.3", QZK_FAMILY_RGB, 0x04300000, "DeviceRGB");
    icc("ICC Gray 4.4", QZK_FAMILY_GRAY, 0x04400000, "DeviceGray");
    // The table holds two colours of three bytes, 000000 and FF8040, which agrees with a hival of
    // 1. The null is replaced by the ICCBased array on the next line.
    QPDFObjectHandle indexedIcc = dstest::Parse("[/Indexed null 1 <000000FF8040>]");
    indexedIcc.setArrayItem(1, rgb43);
    spaces["Indexed ICC 4.3"] = indexedIcc;

    for (const DecisionCase& c : kDecisions) {
        SCOPED_TRACE(std::string(c.space) + " under " + c.standard.name + " to family " +
                     std::to_string(c.family));
        // A manager of its own for each row keeps the answers remembered for one standard or
        // target out of the next row.
        StubPtr<CColorManager> m = Manager(c.standard.mode, c.standard.variant, c.family);
        // A key in the table that no space was made for makes at() throw, so a misspelt row fails
        // instead of being passed over.
        ComPtr<IQZK_ColorSpace> space = Space(spaces.at(c.space));
        ASSERT_TRUE(space);
        EXPECT_EQ(m->NeedsConversion(space.get()), c.needs);
        ComPtr<IQZK_ColorSpace> converted = m->GetConvertedColorSpace(space.get(), 1);
        ASSERT_TRUE(converted);
        if (c.becomes < 0) {
            // Pointer equality is meant: an unconverted space comes back as the very object that
            // was passed in, not as an equal copy.
            EXPECT_EQ(converted.get(), space.get());
        } else {
            EXPECT_EQ(TypeOf(converted.get()), c.becomes);
            EXPECT_NE(converted.get(), space.get());
        }
        // The answer is kept: asked again, the same object comes back.
        EXPECT_EQ(m->GetConvertedColorSpace(space.get(), 1).get(), converted.get());
        // A converted Separation or DeviceN keeps its colorants and takes the target.
        if (c.becomes == kSpaceSeparation || c.becomes == kSpaceDeviceN) {
            EXPECT_EQ(Item(converted.get(), 1).unparse(), Item(space.get(), 1).unparse());
            EXPECT_EQ(Item(converted.get(), 2).unparse(),
                      c.family == 1 ? "/DeviceCMYK" : "/DeviceRGB");
            // The tint functions given above are plain dictionaries, so a stream here shows that
            // the transform was written anew for the new alternate.
            EXPECT_TRUE(Item(converted.get(), 3).isStream());
        }
    }
}

TEST_F(ManagerTest, ElementColoursConvertedThroughTheManagersEntryPoints)
{
    qztest::PdfBuilder b;
    // The three fills become elements 0, 1 and 2: a CMYK colour, an RGB colour and a Separation
    // tint of 0.5. The element column of the cases refers to this order.
    QPDFObjectHandle page = b.AddPage(
        {0, 0, 100, 100}, "0.1 0.2 0.3 0.4 k 0 0 10 10 re f\n0.2 0.4 0.6 rg 0 0 10 10 re f\n"
                          "/CS0 cs 0.5 scn 0 0 5 5 re f\n");
    page.replaceKey("/Resources", dstest::Parse(std::string("<< /ColorSpace << /CS0 [/Separation "
                                                            "/Spot /DeviceCMYK ") +
                                                kCmykTint + "] >> >>"));
    Open(b);
    struct Case {
        const char* name;
        int element;
        LONG family;        // the output model
        HRESULT result;     // of ConvertColor
        LONG becomes;       // the colour's space type afterwards
        std::size_t values; // its component count afterwards
    };
    // A result of 0 means that the colour was converted and 1 that it was left as it is. Element 1
    // is converted in the second case and must be DeviceRGB again in the third, so the cases rely
    // on FillOf giving a colour that an earlier conversion has not changed.
    const Case cases[] = {
        {"DeviceCMYK fill under an RGB intent", 0, 0, 0, kSpaceDeviceRGB, 3},
        {"DeviceRGB fill under a CMYK intent", 1, 1, 0, kSpaceDeviceCMYK, 4},
        {"DeviceRGB fill under an RGB intent", 1, 0, 1, kSpaceDeviceRGB, 3},
        {"Separation with a CMYK alternate under a CMYK intent", 2, 1, 1, kSpaceSeparation, 1},
        {"Separation with a CMYK alternate under an RGB intent", 2, 0, 0, kSpaceSeparation, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubPtr<CColorManager> m = Manager(kModePDFA, 0x11, c.family);
        ComPtr<IQZK_Element> element;
        ComPtr<IQZK_Color> colour = FillOf(c.element, &element);
        ComPtr<IQZK_GraphicsState> gs;
        ASSERT_EQ(element->GetGraphicsState(gs.put()), S_OK);
        // The manager gets the state of the element itself, because its transfer function takes
        // part in the decision.
        m->SetGraphicsState(gs);
        ComPtr<IQZK_ColorSpace> before;
        // The space and components are read before ConvertColor, which changes the colour in
        // place.
        ASSERT_EQ(colour->GetColorSpace(before.put()), S_OK);
        const std::vector<float> in = Components(colour.get());
        EXPECT_EQ(m->ColorNeedsConversion(colour.get()), c.result == 0);

        // The reference: the transform the builder makes for the space into the target.
        TransformBuilder builder;
        // The builder is handed a bare pointer, so the configuration stays in a local variable
        // that outlives the building of the transform.
        StubPtr<CMConfig> config = CreateColorConfig(kModePDFA, 0x11);
        builder.SetConfig(config.get());
        builder.targetSpace = m->GetTargetSpace();
        StubPtr<ICLTransform> reference =
            BuildColorTransform(builder, before, 1, doc, &context, gs);
        ASSERT_TRUE(reference);
        ASSERT_EQ(m->GetTransform(before.get(), 1, doc.get(), gs.get()),
                  m->GetTransform(before.get(), 5, doc.get(), gs.get()))
            << "an intent above 3 asks for intent 1";

        EXPECT_EQ(m->ConvertColor(colour.get(), 1), c.result);
        ComPtr<IQZK_ColorSpace> after;
        ASSERT_EQ(colour->GetColorSpace(after.put()), S_OK);
        EXPECT_EQ(TypeOf(after.get()), c.becomes);
        const std::vector<float> out = Components(colour.get());
        ASSERT_EQ(out.size(), c.values);
        if (c.becomes == kSpaceSeparation) {
            // For a Separation the number in the colour stays 0.5. What changes is the space,
            // whose new tint transform leads to the target.
            EXPECT_EQ(out, in) << "tints are kept";
            if (c.result == 0) {
                // The new alternate is the target; its tint transform gives what the
                // reference transform gives for the tint.
                EXPECT_EQ(Item(after.get(), 2).unparse(), "/DeviceRGB");
                EXPECT_EQ(Item(after.get(), 1).unparse(), "/Spot");
                // Transform takes bare pointers without lengths, so the single tint is padded to
                // 32 values and the output has room for four.
                std::vector<float> want(4, 0.0f), tint = in;
                tint.resize(32, 0.0f);
                ASSERT_EQ(reference->Transform(tint.data(), want.data()), 0);
                ComPtr<IQZK_Function> f = Function(Item(after.get(), 3));
                float t = in[0], got[3] = {};
                ASSERT_EQ(f->Evaluate(&t, 1, got, 3), S_OK);
                // The tolerance is much wider than the 1e-5 used for device colours, because the
                // value passes through the rebuilt tint function instead of coming straight from
                // the transform.
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(got[k], want[k], 0.02) << "component " << k;
            }
        } else if (c.result == 0) {
            std::vector<double> din(in.begin(), in.end()), want(4, 0.0);
            ASSERT_EQ(reference->TransformDoubles(din.data(), want.data()), 0);
            for (std::size_t k = 0; k < out.size(); ++k)
                EXPECT_NEAR(out[k], want[k], 1e-5) << "component " << k;
        } else {
            EXPECT_EQ(out, in);
        }
    }
}

// Takes the route of a real run in place of the Manager helper. The output intent must run first,
// since it settles the family. InitColorManagement then makes the configuration, and
// SetRunColorTarget sets the CMYK target before the translator's manager is used.
TEST_F(ManagerTest, DeviceRgbPathUnderTheFogra39Intent)
{
    OpenBlank("0.2 0.4 0.6 rg 0 0 10 10 re f\n");
    PdfA(2);
    context.settings->levelCode = ConverterParams::LevelCode(2, 1);
    Setting(u"FOGRA39 (built from the free characterisation data)");
    CPDFA_OuputIntent intent(&context, 101);
    ASSERT_TRUE(Run(intent));
    ASSERT_EQ(context.outputIntent.family, kFamilyCMYK);
    context.translator.InitColorManagement(&context, doc.get());
    SetRunColorTarget(&context, doc.get(), kColorFamilyDeviceCMYK, 0);
    // The translator owns the manager, and the bare pointer is good only while it keeps it.
    CColorManager* m = context.translator.colorManager.get();
    ASSERT_TRUE(m);
    ComPtr<IQZK_Color> colour = FillOf(0);
    ASSERT_TRUE(m->ColorNeedsConversion(colour.get()));
    // Intent 4 is above 3 and is therefore treated as 1, which is why the expected colour below is
    // computed with 1.
    ASSERT_EQ(m->ConvertColor(colour.get(), 4), 0);
    const std::vector<float> out = Components(colour.get());
    ASSERT_EQ(out.size(), 4u);
    std::vector<float> want = Convert(Std(0).get(), Std(1).get(), 1, {0.2f, 0.4f, 0.6f});
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(out[k], want[k], 1e-5) << "component " << k;
}

TEST_F(ManagerTest, IndexedRebuildConvertsTheTableAndKeepsHival)
{
    OpenBlank();
    StubPtr<CColorManager> m = Manager(kModePDFA, 0x11, 1);
    // A table given as a string: it is read through a Flate stream and written without filter.
    ComPtr<IQZK_ColorSpace> indexed =
        Space(dstest::Parse("[/Indexed /DeviceRGB 2 <FF000000FF000000FF>]"));
    ComPtr<IQZK_ColorSpace> converted = m->ConvertIndexedSpace(indexed.get(), 1);
    ASSERT_TRUE(converted);
    EXPECT_EQ(Item(converted.get(), 1).unparse(), "/DeviceCMYK");
    // The hival is the highest index and not the number of colours, so the three colours of the
    // table keep the value 2.
    EXPECT_EQ(Item(converted.get(), 2).getIntValue(), 2);
    QPDFObjectHandle table = Item(converted.get(), 3);
    ASSERT_TRUE(table.isStream());
    EXPECT_TRUE(table.getDict().getKey("/Filter").isNull());
    // The size is looked at first, so that an empty stream gives an empty string without its
    // buffer being read.
    const std::string bytes = table.getStreamData(qpdf_dl_all)->getSize() ? [&] {
        auto buffer = table.getStreamData(qpdf_dl_all);
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    }()
                                                                          : std::string();
    // Three colours of four components take 12 bytes, where the RGB table took 9.
    ASSERT_EQ(bytes.size(), 3u * 4);
    const float rgb[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        std::vector<float> want =
            Convert(Std(0).get(), Std(1).get(), 1, {rgb[k][0], rgb[k][1], rgb[k][2]});
        // Component c of colour k is at byte 4 * k + c, so magenta of the third colour is byte 9.
        // Rounding to a byte costs up to half a step of 1/255, and the tolerance leaves one more
        // step beyond that.
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(std::uint8_t(bytes[std::size_t(4 * k + c)]) / 255.0, want[c], 1.5 / 255)
                << "colour " << k << " component " << c;
    }

    // Over a Separation base only the base changes: indices and table stay.
    ComPtr<IQZK_ColorSpace> overSeparation = Space(dstest::Parse(
        std::string("[/Indexed [/Separation /Spot /DeviceRGB ") + kRgbTint + "] 1 <00FF>]"));
    // The table holds tints of the Separation colorant and not colours of the alternate. They stay
    // valid when the alternate changes, so converting them would be wrong.
    ComPtr<IQZK_ColorSpace> c2 = m->ConvertIndexedSpace(overSeparation.get(), 1);
    EXPECT_EQ(Item(c2.get(), 2).getIntValue(), 1);
    EXPECT_EQ(Item(c2.get(), 3).unparse(), Item(overSeparation.get(), 3).unparse());
    EXPECT_EQ(Item(c2.get(), 1).getArrayItem(2).unparse(), "/DeviceCMYK");
    EXPECT_EQ(Item(c2.get(), 1).getArrayItem(1).unparse(), "/Spot");
}

TEST_F(ManagerTest, IndexedTablesThatCannotBeKeptAreRebuiltWith256Entries)
{
    OpenBlank();
    struct Case {
        const char* name;
        std::string space;
        bool ramp; // no byte of the table came: a black-to-white ramp
    };
    // In the first case hival 3 calls for four colours, or 12 bytes, and the string has 3. The two
    // hival cases are outside the range 0 to 255 that a one-byte index can address.
    const Case cases[] = {
        {"a table shorter than hival + 1 colours", "[/Indexed /DeviceRGB 3 <FF0000>]", false},
        {"an empty table", "[/Indexed /DeviceRGB 3 <>]", true},
        {"hival above 255", "[/Indexed /DeviceRGB 1000000000 <FF0000>]", false},
        {"a negative hival", "[/Indexed /DeviceRGB -5 <FF0000>]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubPtr<CColorManager> m = Manager(kModePDFA, 0x11, 1);
        ComPtr<IQZK_ColorSpace> space = Space(dstest::Parse(c.space));
        // A case whose space cannot be made is passed over without a failure.
        if (!space) continue; // the host refused the space itself
        // Both ways to a usable space are tried: the replacement that decisions are based on and
        // the direct rebuild. Each must give the same base, hival and table size.
        for (bool rebuild : {false, true}) {
            ComPtr<IQZK_ColorSpace> r = rebuild ? m->ConvertIndexedSpace(space.get(), 1)
                                                : m->GetReplacementSpace(space.get());
            ASSERT_TRUE(r);
            ASSERT_NE(r.get(), space.get());
            EXPECT_EQ(Item(r.get(), 1).unparse(), "/DeviceCMYK");
            EXPECT_EQ(Item(r.get(), 2).getIntValue(), 255);
            auto data = Item(r.get(), 3).getStreamData(qpdf_dl_all);
            ASSERT_EQ(data->getSize(), 256u * 4);
            // Byte 40 is the first component of entry 10, and 255 - 10 is 245. The ink falls as
            // the index rises, so the ramp runs from dark to light.
            if (c.ramp) EXPECT_EQ(data->getBuffer()[4 * 10], 245);
        }
        // The replacement is in the target: it needs no further conversion.
        EXPECT_TRUE(m->NeedsConversion(space.get()));
        EXPECT_FALSE(m->NeedsConversion(m->GetReplacementSpace(space.get()).get()));
    }
}

TEST_F(ManagerTest, ColorantRebuildsKeepNamesAndAttributesAndAreShared)
{
    OpenBlank();
    // One manager serves the whole test, since sharing between two spaces can only show within the
    // same cache.
    StubPtr<CColorManager> m = Manager(kModePDFA, 0x11, 1);
    ComPtr<IQZK_ColorSpace> devn = Space(dstest::Parse(
        "[/DeviceN [/Cyan /Orange] /DeviceRGB << /FunctionType 2 /Domain [0 1 0 1] /C0 [0 0 0] "
        "/C1 [1 1 1] /N 1 >> << /Subtype /NChannel >>]"));
    ASSERT_TRUE(devn);
    ComPtr<IQZK_ColorSpace> c = m->GetConvertedColorSpace(devn.get(), 1);
    ASSERT_EQ(TypeOf(c.get()), kSpaceDeviceN);
    EXPECT_EQ(Item(c.get(), 1).unparse(), "[ /Cyan /Orange ]");
    EXPECT_EQ(Item(c.get(), 2).unparse(), "/DeviceCMYK");
    EXPECT_EQ(Item(c.get(), 4).getKey("/Subtype").unparse(), "/NChannel");
    const std::vector<ATOM32>& names = m->GetColorantNames(devn.get());
    // The size is asserted first because the next line reads both entries.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]) << "each colorant by its own name";

    // Two Separation spaces of one colorant: the second takes the space made for the first.
    const std::string sep = std::string("[/Separation /Spot /DeviceRGB ") + kRgbTint + "]";
    ComPtr<IQZK_ColorSpace> first = Space(dstest::Parse(sep));
    ComPtr<IQZK_ColorSpace> second = Space(dstest::Parse(
        "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 1] "
        "/N 1 >>]"));
    ComPtr<IQZK_ColorSpace> c1 = m->GetConvertedColorSpace(first.get(), 1);
    ComPtr<IQZK_ColorSpace> c2 = m->GetConvertedColorSpace(second.get(), 1);
    ASSERT_EQ(TypeOf(c1.get()), kSpaceSeparation);
    // The two tint functions differ, ending in 0.9 0.2 0.1 and in 0 0 1, so it is the colorant and
    // not the function that finds the shared space. The order of the two requests matters: the
    // space asked for first supplies the result for both.
    EXPECT_EQ(c2.get(), c1.get());
    EXPECT_EQ(Item(c1.get(), 1).unparse(), "/Spot");
}

TEST_F(ManagerTest, ConvertedSpacesAreNotReusedAcrossTransferFunctionsOrIntents)
{
    ComPtr<IQZK_Element> plain, inverted;
    ComPtr<IQZK_GraphicsState> plainState, invertedState;
    OpenTransferPage(plain, inverted, plainState, invertedState);

    StubPtr<CColorManager> m = Manager(kModePDFA, 0x11, 1);
    ComPtr<IQZK_ColorSpace> sep =
        Space(dstest::Parse(std::string("[/Separation /Spot /DeviceRGB ") + kRgbTint + "]"));
    // The inverted state is asked first, so a cache that ignored the transfer function would hand
    // its space to the plain request that follows.
    m->SetGraphicsState(invertedState);
    ComPtr<IQZK_ColorSpace> underTransfer = m->GetConvertedColorSpace(sep.get(), 1);
    m->SetGraphicsState(plainState);
    ComPtr<IQZK_ColorSpace> plainSpace = m->GetConvertedColorSpace(sep.get(), 1);
    // Only the intent differs from the call before, with the state and source space unchanged.
    ComPtr<IQZK_ColorSpace> otherIntent = m->GetConvertedColorSpace(sep.get(), 3);
    ASSERT_TRUE(underTransfer && plainSpace && otherIntent);
    EXPECT_NE(underTransfer.get(), plainSpace.get());
    EXPECT_NE(otherIntent.get(), plainSpace.get());
    // Asked again under the same state and intent, the same space comes back.
    m->SetGraphicsState(invertedState);
    EXPECT_EQ(m->GetConvertedColorSpace(sep.get(), 1).get(), underTransfer.get());

    // The tint transforms differ by the inversion: full tint is near white under it.
    auto at = [&](IQZK_ColorSpace* s) {
        ComPtr<IQZK_Function> f = Function(Item(s, 3));
        float t = 1, v[4] = {};
        EXPECT_EQ(f->Evaluate(&t, 1, v, 4), S_OK);
        return std::vector<float>(v, v + 4);
    };
    const std::vector<float> a = at(underTransfer.get()), p = at(plainSpace.get());
    // Each component under the inverting function should be the complement of the plain one: where
    // the plain space gives 0.8, about 0.2 is expected.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(a[k], 1.0f - p[k], 0.05) << "component " << k;

    // Transforms are cached per transfer function: the two states give two transforms, and a
    // state of an equal function shares one.
    ICLTransform* t1 = m->GetTransform(Std(0).get(), 1, doc.get(), plainState.get());
    // Only the graphics state differs from the call for t1. Space, intent and document are the
    // same.
    ICLTransform* t2 = m->GetTransform(Std(0).get(), 1, doc.get(), invertedState.get());
    EXPECT_NE(t1, t2);
    // The state is fetched from the element a second time, so the match below cannot rest on
    // having kept the first pointer.
    ComPtr<IQZK_GraphicsState> again;
    ASSERT_EQ(inverted->GetGraphicsState(again.put()), S_OK);
    EXPECT_EQ(m->GetTransform(Std(0).get(), 1, doc.get(), again.get()), t2);
    // The intent is part of the key as well, and asking for 2 must not return the transform made
    // for 1.
    EXPECT_NE(m->GetTransform(Std(0).get(), 2, doc.get(), plainState.get()), t1);
}

// The host hands out a new object for every colour's space.  The decisions are remembered per
// space (by id) where they do not depend on the object: each object of one space gets the same
// answer, a space that stands for itself is the very object asked about, and a transfer function
// still forces the conversion of a device colour.
TEST_F(ManagerTest, DecisionsHoldForEveryObjectOfOneSpace)
{
    ComPtr<IQZK_Element> plain, inverted;
    ComPtr<IQZK_GraphicsState> plainState, invertedState;
    OpenTransferPage(plain, inverted, plainState, invertedState);

    auto icc = [&](LONG family, std::uint32_t version, const char* alternate) {
        QPDFObjectHandle a = QPDFObjectHandle::newArray();
        a.appendItem(QPDFObjectHandle::newName("/ICCBased"));
        a.appendItem(Icc(family, version, alternate));
        return a;
    };
    struct Case {
        const char* name;
        QPDFObjectHandle space;
        Standard standard;
        LONG family;
        bool needs;
        bool itself; // GetReplacementSpace answers the object asked about
    };
    // Needing conversion and being replaced are separate answers. DeviceRGB with a CMYK target
    // needs conversion, yet GetReplacementSpace returns it unchanged. Only the two ICCBased spaces
    // that the standard rejects are exchanged, for their alternate.
    const Case cases[] = {
        {"DeviceRGB", dstest::Parse("/DeviceRGB"), kA2b, 0, false, true},
        {"DeviceRGB to CMYK", dstest::Parse("/DeviceRGB"), kA1b, 1, true, true},
        {"CalRGB", dstest::Parse("[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]"), kX1a, 1, true,
         true},
        {"ICC RGB 2.1 kept", icc(QZK_FAMILY_RGB, 0x02100000, "DeviceRGB"), kA1b, 1, false, true},
        {"ICC RGB 4.3 rejected", icc(QZK_FAMILY_RGB, 0x04300000, "DeviceRGB"), kA1b, 1, true,
         false},
        {"ICC RGB 2.1 under X-1a", icc(QZK_FAMILY_RGB, 0x02100000, "DeviceRGB"), kX1a, 1, true,
         false},
        {"Separation CMYK",
         dstest::Parse(std::string("[/Separation /Spot /DeviceCMYK ") + kCmykTint + "]"), kA2b, 1,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubPtr<CColorManager> m = Manager(c.standard.mode, c.standard.variant, c.family);
        ComPtr<IQZK_ColorSpace> first = Space(c.space);
        ASSERT_TRUE(first);
        LONG firstId = 0;
        ASSERT_EQ(first->GetProfileId(&firstId), S_OK);
        for (int round = 0; round < 3; ++round) {
            // Round 0 asks about the first object and fills the cache. Rounds 1 and 2 ask about
            // new objects of the same space, which must be answered alike.
            ComPtr<IQZK_ColorSpace> space = round == 0 ? first : Space(c.space);
            ASSERT_TRUE(space);
            LONG id = 0;
            ASSERT_EQ(space->GetProfileId(&id), S_OK);
            ASSERT_EQ(id, firstId) << "one space, another object";
            // The first object is still held here, so a new one cannot have been given its
            // address.
            if (round > 0) ASSERT_NE(space.get(), first.get());
            EXPECT_EQ(m->NeedsConversion(space.get()), c.needs) << "object " << round;
            ComPtr<IQZK_ColorSpace> r = m->GetReplacementSpace(space.get());
            ASSERT_TRUE(r);
            EXPECT_EQ(r.get() == space.get(), c.itself) << "object " << round;
            // The replacement is the profile's alternate, DeviceRGB, even with a CMYK target.
            // Going on to the target is left to GetConvertedColorSpace.
            if (!c.itself) EXPECT_EQ(TypeOf(r.get()), kSpaceDeviceRGB);
        }
        // Under a state whose transfer function is not the identity every colour is converted;
        // under a plain state the answer is the family's again.
        m->SetGraphicsState(invertedState);
        // This holds even for the rows where needs is false, so an answer remembered for the space
        // must not be used before the state has been looked at.
        EXPECT_TRUE(m->NeedsConversion(Space(c.space).get()));
        m->SetGraphicsState(plainState);
        EXPECT_EQ(m->NeedsConversion(Space(c.space).get()), c.needs);
    }
}

TEST_F(ManagerTest, DisplayNamesAndSmallServices)
{
    OpenBlank();
    ComPtr<IQZK_ColorSpace> idx = Space(dstest::Parse(
        std::string("[/Indexed [/Separation /Spot /DeviceRGB ") + kRgbTint + "] 1 <00FF>]"));
    std::u16string name;
    ColorSpaceDisplayName(name, idx.get(), dstest::App());
    // The space at the end belongs to the expected text.
    EXPECT_EQ(name, u"Indexed based on Separation with alternate DeviceRGB ");
    std::u16string family;
    ColorFamilyName(family, kSpaceICCBased, dstest::App());
    // The number 42 names no family, and the call leaves the string as the first call made it.
    ColorFamilyName(family, 42, dstest::App());
    EXPECT_EQ(family, u"ICCBased");

    ComPtr<IMemBlock> block;
    ASSERT_EQ(context.aux->CreateMemBlock(0, block.put()), S_OK);
    AppendFillBytes(10, 4, block.get(), 7);
    // Exactly 10 bytes of value 7 are expected, although 10 is not a multiple of the 4 passed as
    // second argument.
    EXPECT_EQ(colortest::BlockBytes(block.get()), std::string(10, '\7'));

    StubPtr<CColorManager> m = Manager(kModePDFA, 0x11, 1);
    ComPtr<IQZS_Object> header;
    ASSERT_EQ(context.qzs->NewDictionary(cos.get(), 0, header.put()), S_OK);
    ComPtr<IQZK_Function> f =
        Function(dstest::Parse("<< /FunctionType 2 /Domain [0 0.5] /C0 [0] /C1 [1] /N 1 >>"));
    ASSERT_TRUE(f);
    m->WriteSampledFunctionHeader(f.get(), header.get(), 0);
    QPDFObjectHandle h = qzs::Unwrap(header.get());
    // The domain is copied from the source function, here 0 to 0.5. The range has one pair for
    // each of the four components of the CMYK target and owes nothing to the function's single
    // output.
    EXPECT_EQ(h.getKey("/Domain").unparse(), "[ 0 0.5 ]");
    EXPECT_EQ(h.getKey("/FunctionType").getIntValue(), 0);
    EXPECT_EQ(h.getKey("/Range").unparse(), "[ 0 1 0 1 0 1 0 1 ]");
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs = {{1, 2}, {3, 4}};
    ComPtr<IQZS_Object> array = m->MakeIntegerArray(pairs);
    ASSERT_TRUE(array);
    // unparseResolved prints the contents even if the array is an indirect object, where unparse
    // would print only a reference.
    EXPECT_EQ(qzs::Unwrap(array.get()).unparseResolved(), "[ 1 2 3 4 ]");
    // The call empties the caller's vector, so the pairs cannot be used again afterwards.
    EXPECT_TRUE(pairs.empty());
}

} // namespace
