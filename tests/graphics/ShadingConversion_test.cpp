// Shadings converted for an output intent: axial, radial and function-based shadings through
// their functions, mesh shadings through their streams, Background colours, colours that do
// not fit their space, shadings shared by elements and patterns, the shading converter's
// reports and overprint reset, and a whole conversion through pdfa-convert.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "color/CColorManager.h"
#include "color/CMConfig.h"
#include "color/CPDFA_OuputIntent.h"
#include "color/ICLTransform.h"
#include "core/CConfig.h"
#include "core/LeveledConverter.h"
#include "core/RunOperations.h"
#include "core/StringIdTable.h"
#include "graphics/PDFA_ShadingConvertor.h"
#include "graphics/StreamShadingReader.h"
#include "standalone/doc/ColorManagement.h"
#include "tests/cli/CliSupport.h"
#include "tests/standalone/color/ColorEngineFixture.h"

namespace
{

constexpr const char16_t* kFogra39 = u"FOGRA39 (built from the free characterisation data)";

// The graphics-element level a shading converter runs under, over the test's document.
class ElementLevel : public LeveledConverter
{
public:
    ElementLevel(CConfig* context, ComPtr<IQZK_Document> document)
        : LeveledConverter(context, 300), document_(std::move(document))
    {
    }
    int GetLevel() const override { return kLevelElement; }
    ComPtr<IQZK_Document> GetDocument() override { return document_; }

private:
    ComPtr<IQZK_Document> document_;
};

class ShadingTest : public enginetest::EngineTest
{
protected:
    // One page painting content with these resources, opened under PDF/A-2b with the FOGRA39
    // output intent (a CMYK output model).
    void OpenUnderFogra39(const std::string& content, const std::string& resources)
    {
        OpenUnder(kFogra39, kFamilyCMYK, content, resources);
    }
    void OpenUnder(const char16_t* profile, int family, const std::string& content,
                   const std::string& resources)
    {
        qztest::PdfBuilder b;
        QPDFObjectHandle page = b.AddPage({0, 0, 100, 100}, content);
        page.replaceKey("/Resources", b.Pdf().makeIndirectObject(dstest::Parse(resources)));
        Open(b);
        PdfA(2);
        context.settings->levelCode = ConverterParams::LevelCode(2, 1);
        Setting(profile);
        CPDFA_OuputIntent intent(&context, 101);
        ASSERT_TRUE(Run(intent));
        ASSERT_EQ(context.outputIntent.family, family);
        context.translator.InitColorManagement(&context, doc.get());
        SetRunColorTarget(&context, doc.get(),
                          family == kFamilyCMYK ? kColorFamilyDeviceCMYK : kColorFamilyDeviceRGB,
                          0);
        manager = context.translator.colorManager.get();
        ASSERT_TRUE(manager);
    }
    QPDFObjectHandle PageResources()
    {
        QPDFObjectHandle page = pdf()->getAllPages().at(0);
        return page.getKey("/Resources");
    }
    QPDFObjectHandle PageResource(const std::string& kind, const std::string& name)
    {
        return PageResources().getKey(kind).getKey(name);
    }
    ComPtr<IQZK_Shading> ShadingOf(QPDFObjectHandle object)
    {
        ComPtr<IQZK_Shading> s;
        EXPECT_EQ(doc->CreateShading(qzs::Wrap(cos.get(), object).get(), s.put()), S_OK);
        return s;
    }
    ComPtr<IQZK_Pattern> PatternOf(QPDFObjectHandle object)
    {
        ComPtr<IQZK_Pattern> p;
        EXPECT_EQ(doc->CreatePattern(qzs::Wrap(cos.get(), object).get(), p.put()), S_OK);
        return p;
    }
    static QPDFObjectHandle ObjectOf(IQZK_Shading* s)
    {
        ComPtr<IQZS_Object> o;
        EXPECT_EQ(s->GetObject(o.put()), S_OK);
        return qzs::Unwrap(o.get());
    }
    static QPDFObjectHandle DictOf(IQZK_Shading* s)
    {
        QPDFObjectHandle o = ObjectOf(s);
        return o.isStream() ? o.getDict() : o;
    }
    static LONG IdOf(IQZK_Shading* s)
    {
        LONG id = 0;
        EXPECT_EQ(s->GetId(&id), S_OK);
        return id;
    }
    // The reference: the host transform the builder makes for source into the manager's
    // target under intent 1.
    StubPtr<ICLTransform> Reference(IQZK_ColorSpace* source)
    {
        TransformBuilder builder;
        builder.SetConfig(manager->GetConfig());
        builder.targetSpace = manager->GetTargetSpace();
        StubPtr<ICLTransform> t = BuildColorTransform(builder, ComPtr<IQZK_ColorSpace>(source), 1,
                                                      doc, &context, nullptr);
        EXPECT_TRUE(t);
        return t;
    }
    static std::vector<float> Through(ICLTransform* t, std::vector<float> colour)
    {
        colour.resize(32, 0.0f);
        std::vector<float> out(32, -1.0f);
        EXPECT_EQ(t->Transform(colour.data(), out.data()), 0);
        out.resize(t->GetTargetComponents());
        return out;
    }
    static std::vector<float> Numbers(QPDFObjectHandle array)
    {
        std::vector<float> v;
        for (int i = 0; i < array.getArrayNItems(); ++i)
            v.push_back(float(array.getArrayItem(i).getNumericValue()));
        return v;
    }
    static std::vector<float> Evaluate(IQZK_Function* f, std::vector<float> in, int outputs)
    {
        std::vector<float> out(std::size_t(outputs), -1.0f);
        EXPECT_EQ(f->Evaluate(in.data(), LONG(in.size()), out.data(), outputs), S_OK);
        return out;
    }
    // The elements of the page's content, in order.
    std::vector<ComPtr<IQZK_Element>> Elements()
    {
        ComPtr<IQZK_Pages> pages;
        EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
        ComPtr<IQZK_Page> p;
        EXPECT_EQ(pages->GetItem(0, p.put()), S_OK);
        ComPtr<IQZK_Content> content;
        EXPECT_EQ(p->GetContent(2, content.put()), S_OK);
        ComPtr<IQZK_ElementList> items;
        EXPECT_EQ(content->GetItems(items.put()), S_OK);
        LONG n = 0;
        EXPECT_EQ(items->GetCount(&n), S_OK);
        std::vector<ComPtr<IQZK_Element>> out;
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IQZK_Element> e;
            EXPECT_EQ(items->GetItem(i, e.put()), S_OK);
            out.push_back(e);
        }
        return out;
    }
    static LONG ShadingIdOf(IQZK_Element* e)
    {
        LONG id = 0;
        EXPECT_EQ(e->GetShadingId(&id), S_OK);
        return id;
    }
    // Runs a shading converter under an element level on every shading element of the page;
    // the AND of its answers.
    bool ConvertElements(const std::vector<ComPtr<IQZK_Element>>& elements)
    {
        ElementLevel level(&context, doc);
        level.AddConverter(std::make_unique<PDFA_ShadingConvertor>(&context, 304));
        bool result = true;
        for (const auto& e : elements) {
            SetRunGraphicsState(&context, e.get());
            result = level.ConvertChildren(e.get()) && result;
        }
        return result;
    }

    CColorManager* manager = nullptr;
};

constexpr const char* kRgbExponential =
    "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0.5 1] /N 1 >>";

struct FunctionCase {
    const char* name;
    std::string shading; // with the function in place of FUNCTION
    const char* function;
    int newType;      // FunctionType of the converted function
    double tolerance; // per component, against the reference
};

// Axial and radial shadings in DeviceRGB under a CMYK intent: a new shading in DeviceCMYK whose
// function gives the reference transform of the old function's colours, with its Background
// converted by the same transform; the old shading keeps everything it had.
TEST_F(ShadingTest, AxialAndRadialShadingsGetFunctionsOfTheOutputSpace)
{
    const std::string axial =
        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Extend [true false] "
        "/Background [0.2 0.4 0.6] /Function FUNCTION >>";
    const std::string radial = "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 0 50 50 "
                               "40] /Background [1 1 0] /Function FUNCTION >>";
    const FunctionCase cases[] = {
        // Re-tabulated on 255 points: linear between neighbours misses the curves a little.
        {"axial, exponential function", axial, kRgbExponential, 0, 0.015},
        {"radial, stitching of two exponential functions", radial,
         "<< /FunctionType 3 /Domain [0 1] /Bounds [0.4] /Encode [0 1 1 0] /Functions [<< "
         "/FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 1] /N 1 >> << /FunctionType 2 "
         "/Domain [0 1] /C0 [0 1 0] /C1 [0.3 0.2 0.1] /N 2 >>] >>",
         3, 0.015},
    };
    for (const FunctionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dict = c.shading;
        dict.replace(dict.find("FUNCTION"), 8, c.function);
        OpenUnderFogra39("/Sh0 sh\n", "<< /Shading << /Sh0 " + dict + " >> >>");
        ComPtr<IQZK_Shading> old = ShadingOf(pdf()->makeIndirectObject(dstest::Parse(dict)));
        const std::string before = ObjectOf(old.get()).unparseResolved();
        ComPtr<IQZK_Shading> made = manager->ConvertShading(old, 1);
        ASSERT_TRUE(made);
        ASSERT_NE(IdOf(made.get()), IdOf(old.get()));
        EXPECT_EQ(ObjectOf(old.get()).unparseResolved(), before) << "the old shading stays";

        QPDFObjectHandle d = DictOf(made.get());
        EXPECT_EQ(d.getKey("/ColorSpace").unparse(), "/DeviceCMYK");
        EXPECT_EQ(d.getKey("/Coords").unparse(), DictOf(old.get()).getKey("/Coords").unparse());
        EXPECT_EQ(d.getKey("/ShadingType").getIntValue(),
                  DictOf(old.get()).getKey("/ShadingType").getIntValue());

        ComPtr<IQZK_ColorSpace> rgb = Std(0);
        StubPtr<ICLTransform> reference = Reference(rgb.get());
        const std::vector<float> background =
            Through(reference.get(), Numbers(DictOf(old.get()).getKey("/Background")));
        const std::vector<float> got = Numbers(d.getKey("/Background"));
        ASSERT_EQ(got.size(), 4u);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], background[k], 1e-5) << "Background component " << k;

        QPDFObjectHandle fn = d.getKey("/Function");
        EXPECT_EQ(fn.isStream() ? fn.getDict().getKey("/FunctionType").getIntValue()
                                : fn.getKey("/FunctionType").getIntValue(),
                  c.newType);
        if (c.newType == 3) {
            // The stitching keeps its structure: Domain, Bounds and Encode as they were, each
            // piece tabulated, and no Range.
            EXPECT_EQ(fn.getKey("/Bounds").unparse(), "[ 0.4 ]");
            EXPECT_EQ(fn.getKey("/Encode").unparse(), "[ 0 1 1 0 ]");
            EXPECT_FALSE(fn.hasKey("/Range"));
            ASSERT_EQ(fn.getKey("/Functions").getArrayNItems(), 2);
            for (int j = 0; j < 2; ++j)
                EXPECT_EQ(fn.getKey("/Functions")
                              .getArrayItem(j)
                              .getDict()
                              .getKey("/FunctionType")
                              .getIntValue(),
                          0);
        }
        ComPtr<IQZK_Function> oldF = Function(dstest::Parse(c.function));
        ComPtr<IQZK_Function> newF = Function(fn);
        ASSERT_TRUE(oldF && newF);
        for (int i = 0; i <= 20; ++i) {
            const float t = float(i) / 20;
            const std::vector<float> want = Through(reference.get(), Evaluate(oldF.get(), {t}, 3));
            const std::vector<float> have = Evaluate(newF.get(), {t}, 4);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(have[k], want[k], c.tolerance) << "t " << t << " component " << k;
        }
    }
}

// A sampled function keeps its grid: Size, BitsPerSample, Order and Encode stay, the Range
// becomes [0 1] per output component, Decode goes, and every grid point holds the reference
// transform of the old sample, truncated to the sample width.
TEST_F(ShadingTest, SampledFunctionsKeepTheirGridInAxialAndFunctionBasedShadings)
{
    struct Case {
        const char* name;
        int shadingType;
        std::string size, domain, encode;
        std::vector<std::vector<float>> inputs; // one per grid point, in table order
    };
    const Case cases[] = {
        {"axial, one input", 2, "[3]", "[0 1]", "[0 2]", {{0}, {0.5}, {1}}},
        {"function-based, two inputs",
         1,
         "[2 2]",
         "[0 1 0 1]",
         "[0 1 0 1]",
         {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenUnderFogra39("0 0 1 1 re f\n", "<< >>");
        // Samples over the Decode [0 1 0 0.5 0 1]: the green samples decode to half their value.
        std::string samples;
        const unsigned char bytes[4][3] = {{255, 0, 0}, {0, 255, 40}, {10, 20, 250}, {128, 64, 32}};
        for (std::size_t p = 0; p < c.inputs.size(); ++p)
            samples.append(reinterpret_cast<const char*>(bytes[p]), 3);
        QPDFObjectHandle fn =
            Stream(samples, "<< /FunctionType 0 /Domain " + c.domain + " /Size " + c.size +
                                " /BitsPerSample 8 /Order 1 /Encode " + c.encode +
                                " /Range [0 1 0 1 0 1] /Decode [0 1 0 0.5 0 1] >>");
        std::string dict =
            "<< /ShadingType " + std::to_string(c.shadingType) + " /ColorSpace /DeviceRGB";
        dict += c.shadingType == 2 ? " /Coords [0 0 1 0] >>" : " /Domain [0 1 0 1] >>";
        QPDFObjectHandle sh = dstest::Parse(dict);
        sh.replaceKey("/Function", fn);
        ComPtr<IQZK_Shading> old = ShadingOf(pdf()->makeIndirectObject(sh));
        ComPtr<IQZK_Shading> made = manager->ConvertShading(old, 1);
        ASSERT_TRUE(made);
        ASSERT_NE(IdOf(made.get()), IdOf(old.get()));
        QPDFObjectHandle f = DictOf(made.get()).getKey("/Function");
        ASSERT_TRUE(f.isStream());
        QPDFObjectHandle fd = f.getDict();
        EXPECT_EQ(fd.getKey("/FunctionType").getIntValue(), 0);
        EXPECT_EQ(fd.getKey("/Size").unparse(), c.size == "[3]" ? "[ 3 ]" : "[ 2 2 ]");
        EXPECT_EQ(fd.getKey("/BitsPerSample").getIntValue(), 8);
        EXPECT_EQ(fd.getKey("/Order").getIntValue(), 1);
        EXPECT_EQ(Numbers(fd.getKey("/Encode")), Numbers(dstest::Parse(c.encode)));
        EXPECT_EQ(Numbers(fd.getKey("/Range")), std::vector<float>({0, 1, 0, 1, 0, 1, 0, 1}));
        EXPECT_FALSE(fd.hasKey("/Decode"));
        EXPECT_EQ(fd.getKey("/Filter").unparse(), "/FlateDecode");

        auto data = f.getStreamData(qpdf_dl_all);
        ASSERT_EQ(data->getSize(), c.inputs.size() * 4);
        ComPtr<IQZK_ColorSpace> rgb = Std(0);
        StubPtr<ICLTransform> reference = Reference(rgb.get());
        for (std::size_t p = 0; p < c.inputs.size(); ++p) {
            const std::vector<float> want =
                Through(reference.get(),
                        {bytes[p][0] / 255.0f, bytes[p][1] / 255.0f * 0.5f, bytes[p][2] / 255.0f});
            for (int k = 0; k < 4; ++k) {
                const unsigned stored = data->getBuffer()[4 * p + std::size_t(k)];
                EXPECT_EQ(stored, unsigned(double(want[k] * 255.0f) + 0.00001))
                    << "grid point " << p << " component " << k;
            }
        }
    }
}

// 32-bit samples: a converted component of 1.0 is the largest sample, not one that wraps past
// it (1.0 x 4294967295 rounds up to 2^32 in single precision).
TEST_F(ShadingTest, ThirtyTwoBitSamplesDoNotWrap)
{
    OpenUnder(u"sRGB", kFamilyRGB, "0 0 1 1 re f\n", "<< >>");
    // Two CMYK grid points, paper white and full black, at 32 bits per sample.
    std::string samples(16, '\0');
    samples.append("\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF", 16);
    QPDFObjectHandle fn = Stream(samples, "<< /FunctionType 0 /Domain [0 1] /Size [2] "
                                          "/BitsPerSample 32 /Range [0 1 0 1 0 1 0 1] >>");
    QPDFObjectHandle sh =
        dstest::Parse("<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 1 0] >>");
    sh.replaceKey("/Function", fn);
    ComPtr<IQZK_Shading> old = ShadingOf(pdf()->makeIndirectObject(sh));
    ComPtr<IQZK_Shading> made = manager->ConvertShading(old, 1);
    ASSERT_TRUE(made);
    ASSERT_NE(IdOf(made.get()), IdOf(old.get()));
    QPDFObjectHandle f = DictOf(made.get()).getKey("/Function");
    ASSERT_TRUE(f.isStream());
    EXPECT_EQ(DictOf(made.get()).getKey("/ColorSpace").unparse(), "/DeviceRGB");
    auto data = f.getStreamData(qpdf_dl_all);
    ASSERT_EQ(data->getSize(), 2u * 3 * 4);
    ComPtr<IQZK_ColorSpace> cmyk = Std(1);
    StubPtr<ICLTransform> reference = Reference(cmyk.get());
    const std::vector<float> white = Through(reference.get(), {0, 0, 0, 0});
    for (int k = 0; k < 3; ++k) {
        const unsigned char* b = data->getBuffer() + 4 * k;
        const std::uint32_t v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                                (std::uint32_t(b[2]) << 8) | b[3];
        EXPECT_NEAR(v / 4294967295.0, white[k], 1e-6) << "component " << k;
    }
}

// A Separation shading under the CMYK intent keeps its colorant and its function: only its space
// changes, to the Separation with a CMYK alternate that the colour manager makes.
TEST_F(ShadingTest, SeparationShadingKeepsItsTintsAndGetsACmykAlternate)
{
    OpenUnderFogra39("0 0 1 1 re f\n", "<< >>");
    const std::string dict = "<< /ShadingType 2 /ColorSpace [/Separation /Spot /DeviceRGB << "
                             "/FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.9 0.2 0.1] /N 1 "
                             ">>] /Coords [0 0 1 0] /Background [0.5] /Function << "
                             "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>";
    ComPtr<IQZK_Shading> old = ShadingOf(pdf()->makeIndirectObject(dstest::Parse(dict)));
    ComPtr<IQZK_Shading> made = manager->ConvertShading(old, 1);
    ASSERT_TRUE(made);
    ASSERT_NE(IdOf(made.get()), IdOf(old.get()));
    QPDFObjectHandle space = DictOf(made.get()).getKey("/ColorSpace");
    ASSERT_TRUE(space.isArray());
    EXPECT_EQ(space.getArrayItem(0).unparse(), "/Separation");
    EXPECT_EQ(space.getArrayItem(1).unparse(), "/Spot");
    EXPECT_EQ(space.getArrayItem(2).unparse(), "/DeviceCMYK");
    EXPECT_EQ(DictOf(made.get()).getKey("/Function").unparseResolved(),
              DictOf(old.get()).getKey("/Function").unparseResolved());
    EXPECT_EQ(DictOf(made.get()).getKey("/Background").unparse(), "[ 0.5 ]");
    EXPECT_EQ(DictOf(old.get()).getKey("/ColorSpace").getArrayItem(2).unparse(), "/DeviceRGB");
}

// A mesh shading's colours go through the stream reader and writer: the new stream has the
// output space, x and y ranges as before and one 0 1 pair per output component, FlateDecode
// data and the reference colours; the old stream reads as before.
TEST_F(ShadingTest, MeshShadingColoursAreConvertedThroughTheStream)
{
    OpenUnderFogra39("0 0 1 1 re f\n", "<< >>");
    // Three free-form vertices: flag, x, y (8 bits each), then R G B.
    const unsigned char raw[] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 10, 200, 90};
    const std::string data(reinterpret_cast<const char*>(raw), sizeof raw);
    QPDFObjectHandle mesh = Stream(
        data, "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
              "/BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1] /Background [0 0 1] >>");
    ComPtr<IQZK_Shading> old = ShadingOf(mesh);
    ComPtr<IQZK_Shading> made = manager->ConvertShading(old, 1);
    ASSERT_TRUE(made);
    ASSERT_NE(IdOf(made.get()), IdOf(old.get()));
    QPDFObjectHandle s = ObjectOf(made.get());
    ASSERT_TRUE(s.isStream());
    QPDFObjectHandle d = s.getDict();
    EXPECT_EQ(d.getKey("/ColorSpace").unparse(), "/DeviceCMYK");
    EXPECT_EQ(d.getKey("/Decode").unparse(), "[ 0 100 0 100 0 1 0 1 0 1 0 1 ]");
    EXPECT_EQ(d.getKey("/Filter").unparse(), "/FlateDecode");
    EXPECT_EQ(mesh.getDict().getKey("/Decode").unparse(), "[ 0 100 0 100 0 1 0 1 0 1 ]");
    EXPECT_EQ(d.getKey("/Background").getArrayNItems(), 4);

    ComPtr<IQZK_ColorSpace> rgb = Std(0);
    StubPtr<ICLTransform> reference = Reference(rgb.get());
    StreamShadingReader reader(made, true);
    MeshElement e;
    for (int v = 0; v < 3; ++v) {
        ASSERT_TRUE(reader.ReadMeshElement(e)) << "vertex " << v;
        const unsigned char* in = raw + 6 * v + 3;
        const std::vector<float> want =
            Through(reference.get(), {in[0] / 255.0f, in[1] / 255.0f, in[2] / 255.0f});
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(e.colors[std::size_t(k)], want[k], 1.0 / 255 + 1e-6)
                << "vertex " << v << " component " << k;
    }
    EXPECT_FALSE(reader.ReadMeshElement(e));

    // A mesh whose colours are parametric values of a Function keeps its stream data and Decode
    // and gets the function converted instead.
    const unsigned char para[] = {0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 128};
    QPDFObjectHandle withFunction = Stream(
        std::string(reinterpret_cast<const char*>(para), sizeof para),
        std::string("<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                    "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 100 0 100 0 1] /Function ") +
            kRgbExponential + " >>");
    ComPtr<IQZK_Shading> parametric = ShadingOf(withFunction);
    ComPtr<IQZK_Shading> converted = manager->ConvertShading(parametric, 1);
    ASSERT_TRUE(converted);
    ASSERT_NE(IdOf(converted.get()), IdOf(parametric.get()));
    QPDFObjectHandle cs = ObjectOf(converted.get());
    ASSERT_TRUE(cs.isStream());
    EXPECT_EQ(cs.getDict().getKey("/ColorSpace").unparse(), "/DeviceCMYK");
    EXPECT_EQ(cs.getDict().getKey("/Decode").unparse(), "[ 0 100 0 100 0 1 ]");
    auto kept = cs.getStreamData(qpdf_dl_all);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept->getBuffer()), kept->getSize()),
              std::string(reinterpret_cast<const char*>(para), sizeof para));
    ComPtr<IQZK_Function> f = Function(cs.getDict().getKey("/Function"));
    ASSERT_TRUE(f);
    LONG outputs = 0;
    ASSERT_EQ(f->GetOutputCount(&outputs), S_OK);
    EXPECT_EQ(outputs, 4);

    // A Coons patch mesh whose first patch continues one that does not exist cannot be read
    // through: it is given back as it is.
    QPDFObjectHandle broken = Stream(
        std::string(40, '\x01'), "<< /ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                                 "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1 0 1 0 "
                                 "1] >>");
    ComPtr<IQZK_Shading> patches = ShadingOf(broken);
    EXPECT_EQ(manager->ConvertShading(patches, 1).get(), patches.get());
}

// Colours that are not one value per component of the space are refused, not read past their
// end: the conversion raises E_INVALIDARG and makes nothing, and the shading converter reports
// the shading as one the intent does not allow and keeps it on the element.
TEST_F(ShadingTest, ColoursShorterThanTheSpaceAreRefused)
{
    struct Case {
        const char* name;
        std::string shading;
        const char* space = "DeviceRGB "; // as the report names it
    };
    const Case cases[] = {
        {"a colour space the host cannot read",
         std::string("<< /ShadingType 2 /ColorSpace /NoSuchSpace /Coords [0 0 1 0] /Function ") +
             kRgbExponential + " >>",
         ""},
        {"Background of one value in DeviceRGB",
         std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Background "
                     "[0.5] /Function ") +
             kRgbExponential + " >>"},
        {"function of one output in DeviceRGB",
         "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << /FunctionType "
         "2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>"},
        {"array of two one-output functions in DeviceRGB",
         "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function [<< /FunctionType "
         "2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 "
         "[1] /N 1 >>] >>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenUnderFogra39("/Sh0 sh\n", "<< /Shading << /Sh0 " + c.shading + " >> >>");
        ComPtr<IQZK_Shading> old = ShadingOf(PageResource("/Shading", "/Sh0"));
        const std::string before = ObjectOf(old.get()).unparseResolved();
        try {
            manager->ConvertShading(old, 1);
            ADD_FAILURE() << "converted";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), E_INVALIDARG);
        }
        EXPECT_EQ(ObjectOf(old.get()).unparseResolved(), before);

        std::vector<ComPtr<IQZK_Element>> elements = Elements();
        ASSERT_EQ(elements.size(), 1u);
        const LONG id = ShadingIdOf(elements[0].get());
        EXPECT_FALSE(ConvertElements(elements));
        EXPECT_EQ(ShadingIdOf(elements[0].get()), id);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.incomp_shading_cs_with_outintent")), 1);
        EXPECT_EQ(Text(StringId("pdfa.msg.err.incomp_shading_cs_with_outintent")),
                  std::string(c.space) + " shading when output intent is DeviceCMYK");
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
    }
}

// One shading painted by two elements and by two patterns converts once: every user gets the
// same new shading; each pattern becomes a new pattern around it.  A pattern whose shading stays
// is still a new pattern, with the old shading.
TEST_F(ShadingTest, SharedShadingConvertsOnceForElementsAndPatterns)
{
    const std::string shading = std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 "
                                            "0 100 0] /Function ") +
                                kRgbExponential + " >>";
    OpenUnderFogra39(
        "/Sh0 sh\n/Sh0 sh\n",
        "<< /Shading << /Sh0 null >> /Pattern << /P1 << /PatternType 2 /Shading null >> /P2 << "
        "/PatternType 2 /Shading null /Matrix [2 0 0 2 0 0] >> /P3 << /PatternType 2 /Shading << "
        "/ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 1 0] /Function << /FunctionType 2 "
        "/Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >> >> >> >> >>");
    // The shading as one indirect object used in three places.
    QPDFObjectHandle resources = PageResources();
    QPDFObjectHandle sh = pdf()->makeIndirectObject(dstest::Parse(shading));
    resources.getKey("/Shading").replaceKey("/Sh0", sh);
    resources.getKey("/Pattern").getKey("/P1").replaceKey("/Shading", sh);
    resources.getKey("/Pattern").getKey("/P2").replaceKey("/Shading", sh);

    std::vector<ComPtr<IQZK_Element>> elements = Elements();
    ASSERT_EQ(elements.size(), 2u);
    const LONG oldId = ShadingIdOf(elements[0].get());
    ASSERT_EQ(ShadingIdOf(elements[1].get()), oldId);
    EXPECT_TRUE(ConvertElements(elements));
    const LONG newId = ShadingIdOf(elements[0].get());
    EXPECT_NE(newId, oldId);
    EXPECT_EQ(ShadingIdOf(elements[1].get()), newId);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.convert_shading_to")), 2);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.convert_shading_to")),
              "Shading colorspace was converted to DeviceCMYK");

    ComPtr<IQZK_Pattern> p1 = PatternOf(resources.getKey("/Pattern").getKey("/P1"));
    ComPtr<IQZK_Pattern> p2 = PatternOf(resources.getKey("/Pattern").getKey("/P2"));
    ComPtr<IQZK_Pattern> c1 = manager->ConvertShadingPattern(p1, 1);
    ComPtr<IQZK_Pattern> c2 = manager->ConvertShadingPattern(p2, 1);
    ASSERT_TRUE(c1 && c2);
    EXPECT_NE(c1.get(), p1.get());
    EXPECT_NE(c1.get(), c2.get());
    EXPECT_EQ(manager->ConvertShadingPattern(p1, 1).get(), c1.get()) << "remembered";
    for (IQZK_Pattern* c : {c1.get(), c2.get()}) {
        ComPtr<IQZK_Shading> s;
        ASSERT_EQ(c->GetShading(s.put()), S_OK);
        ASSERT_TRUE(s);
        EXPECT_EQ(IdOf(s.get()), newId) << "the one converted shading";
    }
    ComPtr<IQZS_Object> o2;
    ASSERT_EQ(c2->GetObject(o2.put()), S_OK);
    EXPECT_EQ(qzs::Unwrap(o2.get()).getKey("/Matrix").unparse(), "[ 2 0 0 2 0 0 ]");
    EXPECT_TRUE(sh.getKey("/ColorSpace").isNameAndEquals("/DeviceRGB")) << "the old one stays";

    ComPtr<IQZK_Pattern> p3 = PatternOf(resources.getKey("/Pattern").getKey("/P3"));
    ComPtr<IQZK_Shading> s3;
    ASSERT_EQ(p3->GetShading(s3.put()), S_OK);
    ComPtr<IQZK_Pattern> c3 = manager->ConvertShadingPattern(p3, 1);
    ASSERT_TRUE(c3);
    EXPECT_NE(c3.get(), p3.get());
    ComPtr<IQZK_Shading> kept;
    ASSERT_EQ(c3->GetShading(kept.put()), S_OK);
    EXPECT_EQ(IdOf(kept.get()), IdOf(s3.get()));
}

// A 4-component ICCBased shading needs no conversion under the CMYK intent; an element painting
// it with overprint mode 1 gets mode 0 and the fix is reported, one with mode 0 is left alone.
// A function-based shading with a calculator function is not converted and is reported.
TEST_F(ShadingTest, IccCmykShadingResetsOverprintModeAndCalculatorFunctionsAreReported)
{
    std::vector<BYTE> profile = qzk::DefaultProfileBytes(QZK_FAMILY_CMYK);
    ASSERT_GT(profile.size(), 128u);
    OpenUnderFogra39("/GS1 gs /Sh0 sh\n/GS0 gs /Sh0 sh\n/Sh1 sh\n",
                     "<< /ExtGState << /GS1 << /OPM 1 >> /GS0 << /OPM 0 >> >> >>");
    QPDFObjectHandle icc = Stream(std::string(profile.begin(), profile.end()), "<< /N 4 >>");
    QPDFObjectHandle resources = PageResources();
    QPDFObjectHandle shadings = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle sh0 = dstest::Parse(
        "<< /ShadingType 2 /Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 "
        "0 0] /C1 [0 1 0 0] /N 1 >> >>");
    QPDFObjectHandle space = QPDFObjectHandle::newArray();
    space.appendItem(QPDFObjectHandle::newName("/ICCBased"));
    space.appendItem(icc);
    sh0.replaceKey("/ColorSpace", space);
    shadings.replaceKey("/Sh0", sh0);
    QPDFObjectHandle calculator = Stream(
        "{ add 2 div dup dup }", "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>");
    QPDFObjectHandle sh1 = dstest::Parse("<< /ShadingType 1 /ColorSpace /DeviceRGB >>");
    sh1.replaceKey("/Function", calculator);
    shadings.replaceKey("/Sh1", sh1);
    resources.replaceKey("/Shading", shadings);

    std::vector<ComPtr<IQZK_Element>> elements = Elements();
    std::vector<ComPtr<IQZK_Element>> painting;
    for (const auto& e : elements) {
        LONG type = -1;
        ASSERT_EQ(e->GetType(&type), S_OK);
        if (type == QZK_ELEMENT_SHADING) painting.push_back(e);
    }
    ASSERT_EQ(painting.size(), 3u);
    std::vector<LONG> ids;
    for (const auto& e : painting)
        ids.push_back(ShadingIdOf(e.get()));
    EXPECT_FALSE(ConvertElements(painting)) << "the calculator shading is not converted";
    for (std::size_t i = 0; i < painting.size(); ++i)
        EXPECT_EQ(ShadingIdOf(painting[i].get()), ids[i]);
    auto modeOf = [](IQZK_Element* e) {
        ComPtr<IQZK_GraphicsState> gs;
        EXPECT_EQ(e->GetGraphicsState(gs.put()), S_OK);
        LONG mode = -1;
        EXPECT_EQ(gs->GetOverprintMode(&mode), S_OK);
        return mode;
    };
    EXPECT_EQ(modeOf(painting[0].get()), 0);
    EXPECT_EQ(modeOf(painting[1].get()), 0);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.set_op_mode_to_0")), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.err.incomp_shading_cs_with_outintent")), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.convert_shading_to")), 0);
}

// End to end: a file with an axial and a mesh shading in DeviceRGB, converted to PDF/A-1b with the
// FOGRA39 intent.  Every shading of the output is in DeviceCMYK, and qpdf finds the file sound.
TEST(ShadingCli, RgbShadingsConvertToACheckedPdfA1bFile)
{
    qztest::TestDir dir, tmp;
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "/Sh0 sh\n/Sh1 sh\n");
    QPDFObjectHandle axial = b.Pdf().makeIndirectObject(dstest::Parse(
        std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function ") +
        kRgbExponential + " >>"));
    const unsigned char raw[] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 10, 200, 90};
    QPDFObjectHandle mesh = QPDFObjectHandle::newStream(
        &b.Pdf(), std::string(reinterpret_cast<const char*>(raw), sizeof raw));
    QPDFObjectHandle md = dstest::Parse(
        "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
        "/BitsPerFlag 8 /Decode [0 200 0 200 0 1 0 1 0 1] >>");
    for (const auto& key : md.getKeys())
        mesh.getDict().replaceKey(key, md.getKey(key));
    QPDFObjectHandle resources = dstest::Parse("<< /Shading << >> >>");
    resources.getKey("/Shading").replaceKey("/Sh0", axial);
    resources.getKey("/Shading").replaceKey("/Sh1", b.Pdf().makeIndirectObject(mesh));
    page.replaceKey("/Resources", resources);
    const std::filesystem::path in = b.WriteTo(dir / "in.pdf");
    const std::string before = qztest::ReadFileBytes(in);
    const std::filesystem::path out = dir / "out.pdf";

    clitest::Result r = clitest::RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", "--profile",
                                             "FOGRA39", in.string(), out.string()},
                                            {"TMPDIR=" + tmp.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(qztest::ReadFileBytes(in), before);
    clitest::Result check = clitest::RunProcess({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.exitCode, 0) << check.output;

    // Every shading the page paints is one of the output space.
    QPDF q;
    q.processFile(out.string().c_str());
    QPDFObjectHandle outPage = q.getAllPages().at(0);
    QPDFObjectHandle shadings = outPage.getKey("/Resources").getKey("/Shading");
    auto data = outPage.getKey("/Contents").getStreamData(qpdf_dl_all);
    const std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    const std::regex painted("/([^\\s/]+)\\s+sh\\b");
    int count = 0;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), painted);
         it != std::sregex_iterator(); ++it) {
        QPDFObjectHandle sh = shadings.getKey("/" + (*it)[1].str());
        QPDFObjectHandle d = sh.isStream() ? sh.getDict() : sh;
        ASSERT_TRUE(d.isDictionary()) << (*it)[1].str();
        EXPECT_EQ(d.getKey("/ColorSpace").unparse(), "/DeviceCMYK")
            << "shading type " << d.getKey("/ShadingType").getIntValue();
        ++count;
    }
    EXPECT_EQ(count, 2) << content;
}

} // namespace
