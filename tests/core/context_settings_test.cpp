// The settings reader: options (in the stand-in host's parameter containers) in, settings out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/CConfig.h"
#include "core/ConverterParams.h"
#include "shell/ModuleResources.h"
#include "standalone/app/Cab.h"

namespace
{

// The options the export converters start from: a root of the module's parameter template.
ComPtr<IAUX_Cab> FromTemplate(std::u16string_view root)
{
    // The resource comes back as bytes and not as a terminated string, so its length is passed
    // along with the pointer when the view over it is made below.
    auto bytes = FindModuleResource(kParamTemplateResourceId, kXmlResourceType);
    // A fatal assertion needs a function returning void, so an empty resource is only recorded
    // here and the call goes on with an empty view. The test body then stops at its own check of
    // the container.
    EXPECT_FALSE(bytes.empty());
    return qzhost::CreateCabFromTemplate(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), root);
}

// Empty leaves every answer to the reader's defaults. The two templates are different roots of one
// and the same resource.
enum class Base { Empty, PdfaTemplate, PdfxTemplate };

// One option to set before the read. The kind decides which of value and text counts, and the
// other keeps its default. Both strings are borrowed pointers, so they must outlive the case; the
// table passes literals.
struct Item {
    const char16_t* name;
    char kind; // 'b' Bool, 'i' Int, 's' String
    int value = 0;
    const char16_t* text = nullptr;
};
Item B(const char16_t* n, bool v)
{
    // The flag travels as 1 or 0 and becomes the host's boolean only when the item is set on the
    // root.
    return {n, 'b', v ? 1 : 0};
}
Item I(const char16_t* n, int v)
{
    return {n, 'i', v};
}
Item S(const char16_t* n, const char16_t* v)
{
    return {n, 's', 0, v};
}

// The whole record, booleans as the host's values (-1 / 0).
struct Record {
    // Records are filled by position in Read, in the defaults and in the table rows. Most fields
    // are plain ints, so a changed order here would still compile and compare the wrong settings.
    int mode, pdfx, part, conformance, levelCode;
    std::u16string profile;
    int dpi;
    int autoConf, saveLayers, removeAA, removeAlt, embed, rasterizeOnError, removePrintAnnots;
};

Record Read(const ConverterParams& p)
{
    // The order must be that of the fields of Record, since nothing but the position ties a
    // setting to its field.
    return {p.mode,
            p.pdfxStandard,
            p.part,
            p.conformance,
            p.levelCode,
            p.profile.str(),
            p.rasterDPI,
            p.autoPDFAConformance,
            p.saveLayersFromDocView,
            p.removeAdditionalActionsFromAllAnnots,
            p.removeAlternatePresentations,
            p.embedSubset,
            p.rasterizeOnError,
            p.removeAnnotsFromPrintableArea};
}

// Each field has its own non-fatal check with a label, so one run shows every setting that differs
// and not just the first.
void ExpectRecord(const Record& got, const Record& want)
{
    EXPECT_EQ(got.mode, want.mode) << "mode";
    EXPECT_EQ(got.pdfx, want.pdfx) << "PDF/X standard";
    EXPECT_EQ(got.part, want.part) << "Part";
    EXPECT_EQ(got.conformance, want.conformance) << "Conformance";
    EXPECT_EQ(got.levelCode, want.levelCode) << "level code";
    EXPECT_EQ(got.profile, want.profile) << "Profile";
    EXPECT_EQ(got.dpi, want.dpi) << "RasterDPI";
    EXPECT_EQ(got.autoConf, want.autoConf) << "AutoPDFAConformance";
    EXPECT_EQ(got.saveLayers, want.saveLayers) << "SaveLayersFromDocView";
    EXPECT_EQ(got.removeAA, want.removeAA) << "RemoveAdditionalActionsFromAllAnnots";
    EXPECT_EQ(got.removeAlt, want.removeAlt) << "RemoveAlternatePresentations";
    EXPECT_EQ(got.embed, want.embed) << "EmbedSubset";
    EXPECT_EQ(got.rasterizeOnError, want.rasterizeOnError) << "RasterizeOnError";
    EXPECT_EQ(got.removePrintAnnots, want.removePrintAnnots) << "RemoveAnnotsFromPrintableArea";
}

// The host's true is -1, and the comparison is on the exact number, so a setting stored as 1 would
// fail even though it also counts as true in C++.
constexpr int Y = -1; // host true
constexpr int N = 0;

// What options without any item give: the reader's own defaults.
const Record kReaderDefaults{2, 0, 2, 0, 16, u"", 300, N, Y, N, Y, Y, Y, N};

// The record comes in by value, so the edit changes a copy and the shared defaults stay as they
// are. The edit is a plain function pointer, which means that a lambda passed here can't capture
// anything.
Record With(Record r, void (*edit)(Record&))
{
    edit(r);
    return r;
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores. The items are laid over the base, and expected is the complete
// record, including settings that the row doesn't touch.
struct SettingsCase {
    const char* name;
    Base base;
    std::vector<Item> items;
    Record expected;
};

class ReadFromParams : public ::testing::TestWithParam<SettingsCase>
{
};

TEST_P(ReadFromParams, OptionsInSettingsOut)
{
    const SettingsCase& sc = GetParam();
    // Any base other than the first two falls to the PDF/X root, so a new enumerator needs its own
    // branch here.
    ComPtr<IAUX_Cab> cab = sc.base == Base::Empty          ? qzhost::CreateEmptyCab()
                           : sc.base == Base::PdfaTemplate ? FromTemplate(u"ConvertorRoot")
                                                           : FromTemplate(u"PDFXParamsRoot");
    // Fatal, because the next step dereferences the container.
    ASSERT_TRUE(cab);
    ComPtr<IAUX_CabNode> root;
    ASSERT_EQ(cab->GetRoot(root.put()), S_OK);
    for (const Item& it : sc.items) {
        // Items go onto the root after the template has filled it, so they replace template values
        // and leave the others. With the PDF/A template and Part 1, the template's Conformance 1
        // remains and the level code becomes 1 + 1 = 2.
        HRESULT hr = it.kind == 'b'   ? root->SetBool(it.name, ToVariantBool(it.value != 0))
                     : it.kind == 'i' ? root->SetInt(it.name, it.value)
                                      : root->SetString(it.name, it.text);
        // A set that failed would leave the option absent, and the reader's default could then
        // pass for the value read. The row therefore ends here on any failure.
        ASSERT_EQ(hr, S_OK);
    }
    // Through the context, as a run reads them.
    CConfig ctx(cab.get());
    // The context must keep the very container it was given, which is why the pointers are
    // compared and not the contents.
    EXPECT_EQ(ctx.options, cab.get());
    ASSERT_TRUE(ctx.settings);
    ExpectRecord(Read(*ctx.settings), sc.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadFromParams,
    ::testing::Values(
        SettingsCase{"NoItemsGiveTheReadersDefaults", Base::Empty, {}, kReaderDefaults},
        SettingsCase{"PdfaTemplateValuesWinOverReaderDefaults",
                     Base::PdfaTemplate,
                     {},
                     Record{2, 0, 2, 1, 17, u"sRGB IEC61966-2.1", 300, N, Y, Y, N, Y, Y, N}},
        SettingsCase{"PdfxTemplateMakesPdfx4Run",
                     Base::PdfxTemplate,
                     {},
                     Record{1, 3, 2, 0, 16, u"SWOP", 300, N, Y, N, Y, Y, Y, N}},
        SettingsCase{"Standard2IgnoresPartAndConformance",
                     Base::Empty,
                     {I(u"Standard", 2), I(u"Part", 4), I(u"Conformance", 2)},
                     With(kReaderDefaults,
                          [](Record& r) {
                              // Part 4 and Conformance 2 are present in the options, yet the
                              // record keeps part 2, conformance 0 and code 16, because a PDF/X
                              // run leaves them unread.
                              r.mode = 1;
                              r.pdfx = 2;
                          })},
        SettingsCase{"Standard1IsPdfx1a",
                     Base::Empty,
                     {I(u"Standard", 1)},
                     With(kReaderDefaults,
                          [](Record& r) {
                              // Standard 1 and Standard 2 carry over unchanged into the PDF/X
                              // setting; the other values tested, apart from -1, end at 3.
                              r.mode = 1;
                              r.pdfx = 1;
                          })},
        SettingsCase{"Standard0IsPdfx4",
                     Base::Empty,
                     {I(u"Standard", 0)},
                     With(kReaderDefaults,
                          [](Record& r) {
                              // Zero is a present value and not a missing one, so it still selects
                              // a PDF/X run.
                              r.mode = 1;
                              r.pdfx = 3;
                          })},
        SettingsCase{"Standard7IsPdfx4",
                     Base::Empty,
                     {I(u"Standard", 7)},
                     With(kReaderDefaults,
                          [](Record& r) {
                              // A number above the known ones is neither refused nor stored as it
                              // is: 7 gives 3, just as 0 does.
                              r.mode = 1;
                              r.pdfx = 3;
                          })},
        SettingsCase{"StandardMinus1CountsAsAbsent",
                     Base::Empty,
                     {I(u"Standard", -1), I(u"Part", 3), I(u"Conformance", 1)},
                     With(kReaderDefaults,
                          [](Record& r) {
                              // With -1 the mode stays at the PDF/A default of 2, so Part and
                              // Conformance are read after all. Part 3 contributes 256 and
                              // conformance 1 is added, which gives 257.
                              r.part = 3;
                              r.conformance = 1;
                              r.levelCode = 257;
                          })},
        SettingsCase{"PdfxWinsOverAutoConformance",
                     Base::Empty,
                     {I(u"Standard", 3), B(u"AutoPDFAConformance", true)},
                     With(kReaderDefaults,
                          [](Record& r) {
                              // The automatic flag is still recorded as true, but it doesn't force
                              // part 1 here: part, conformance and level code keep the defaults 2,
                              // 0 and 16.
                              r.mode = 1;
                              r.pdfx = 3;
                              r.autoConf = Y;
                          })},
        SettingsCase{"AutoConformanceForcesPart1LevelA",
                     Base::Empty,
                     {B(u"AutoPDFAConformance", true), I(u"Part", 3), I(u"Conformance", 2)},
                     With(kReaderDefaults,
                          [](Record& r) {
                              // The flag overrides the explicit Part 3 and Conformance 2, although
                              // they are set after it. Part 1 with conformance 0 gives the code 1
                              // + 0 = 1, where the items alone would give 258.
                              r.autoConf = Y;
                              r.part = 1;
                              r.conformance = 0;
                              r.levelCode = 1;
                          })},
        SettingsCase{"Part4ConformanceE",
                     Base::Empty,
                     {I(u"Part", 4), I(u"Conformance", 1)},
                     With(kReaderDefaults,
                          [](Record& r) {
                              // Part 4 contributes 4096, so conformance 1 makes 4097.
                              r.part = 4;
                              r.conformance = 1;
                              r.levelCode = 4097;
                          })},
        SettingsCase{"Part3ConformanceU",
                     Base::Empty,
                     {I(u"Part", 3), I(u"Conformance", 2)},
                     With(kReaderDefaults,
                          [](Record& r) {
                              // The same 256 for part 3 as above, now with conformance 2, makes
                              // 258.
                              r.part = 3;
                              r.conformance = 2;
                              r.levelCode = 258;
                          })},
        SettingsCase{"Part1ConformanceB",
                     Base::PdfaTemplate,
                     {I(u"Part", 1)},
                     Record{2, 0, 1, 1, 2, u"sRGB IEC61966-2.1", 300, N, Y, Y, N, Y, Y, N}},
        SettingsCase{"RasterDpiBelow72IsRaised",
                     Base::Empty,
                     {I(u"RasterDPI", 50)},
                     With(kReaderDefaults, [](Record& r) { r.dpi = 72; })},
        SettingsCase{"RasterDpi72Stays",
                     Base::Empty,
                     {I(u"RasterDPI", 72)},
                     With(kReaderDefaults, [](Record& r) { r.dpi = 72; })},
        SettingsCase{"RasterDpi600Stays",
                     Base::Empty,
                     {I(u"RasterDPI", 600)},
                     With(kReaderDefaults, [](Record& r) { r.dpi = 600; })},
        SettingsCase{"EveryBooleanAndTheProfileAreRead",
                     Base::Empty,
                     {B(u"RemoveAdditionalActionsFromAllAnnots", true),
                      S(u"Profile", u"Coated FOGRA39"), B(u"SaveLayersFromDocView", false),
                      B(u"RemoveAlternatePresentations", false),
                      B(u"RemoveAnnotsFromPrintableArea", true), B(u"EmbedSubset", false),
                      B(u"RasterizeOnError", false)},
                     Record{2, 0, 2, 0, 16, u"Coated FOGRA39", 300, N, N, Y, N, N, N, Y}}),
    [](const ::testing::TestParamInfo<SettingsCase>& i) { return std::string(i.param.name); });

// The construction values are not the defaults used when reading an empty container. Mode is 0
// instead of 2, Profile is "sRGB" instead of empty, RasterDPI is 0 instead of 300, and the flags
// for additional actions and for rasterizing on error are the other way round.
TEST(ConverterParams, ConstructionValues)
{
    ConverterParams p;
    ExpectRecord(Read(p), Record{0, 0, 2, 0, 16, u"sRGB", 0, N, Y, Y, Y, Y, N, N});
    p.ReadFromParams(nullptr); // missing options: nothing is read
    ExpectRecord(Read(p), Record{0, 0, 2, 0, 16, u"sRGB", 0, N, Y, Y, Y, Y, N, N});
}

// The code is 16 to the power of part - 1, plus the conformance. Parts 1 to 4 thus start at 1, 16,
// 256 and 4096.
TEST(ConverterParams, LevelCodeOfEveryPart)
{
    EXPECT_EQ(ConverterParams::LevelCode(1, 0), 1);
    // 16 for part 2 plus conformance 2.
    EXPECT_EQ(ConverterParams::LevelCode(2, 2), 18);
    EXPECT_EQ(ConverterParams::LevelCode(3, 0), 256);
    EXPECT_EQ(ConverterParams::LevelCode(4, 2), 4098);
    // Outside 1 to 4 the part adds nothing (and nothing undefined happens).
    EXPECT_EQ(ConverterParams::LevelCode(0, 1), 1);
    // Only the conformance is left, so this equals the code of part 1 with conformance 0. The code
    // alone doesn't tell the two apart.
    EXPECT_EQ(ConverterParams::LevelCode(40, 1), 1);
}

// A parameter container that cannot give its root dictionary: the host failing the call.  The
// stand-in's own containers always have one, so this small fixture shows the failure path.
class RootlessCab : public cCoClassUnknownT<RootlessCab, IAUX_Cab>
{
public:
    // The call reports success and hands back a null root, so a reader that looks at the result
    // code alone would take it for a usable dictionary.
    HRESULT GetRoot(IAUX_CabNode** root) override
    {
        if (root) *root = nullptr;
        return S_OK;
    }
};

TEST(ConverterParams, UnreadableOptionsFailNamingTheOptionAndKeepConstructionValues)
{
    ComPtr<IAUX_Cab> cab = MakeCom<RootlessCab, IAUX_Cab>();
    ConverterParams p;
    try {
        p.ReadFromParams(cab.get());
        // Reached only when the read did not throw. It records the failure and returns from the
        // test, so the catch block can't hide it.
        FAIL() << "an unreadable option was passed over silently";
    } catch (const _com_error& e) {
        // GetRoot answered S_OK, so this code comes from the check on the null root and not from
        // the host's result.
        EXPECT_EQ(e.Error(), E_POINTER);
        // The quotes are part of the text looked for. A missing root affects every option alike,
        // so the name shows at which one the read gave up.
        EXPECT_NE(e.Description().find(u"\"RemoveAdditionalActionsFromAllAnnots\""),
                  std::u16string::npos);
    }
    // Every setting keeps its construction value: Profile "sRGB", RasterDPI 0 (not raised),
    // mode 0 (neither PDF/X nor PDF/A).
    ExpectRecord(Read(p), Record{0, 0, 2, 0, 16, u"sRGB", 0, N, Y, Y, Y, Y, N, N});

    // The context made from such options does not come into being half read.
    EXPECT_THROW(CConfig{cab.get()}, _com_error);
}

TEST(CConfig, DefaultContextIsEmpty)
{
    CConfig ctx;
    // Without a container there is nothing to read, so no settings object is made. Code given such
    // a context must test for it first.
    EXPECT_FALSE(ctx.settings);
    EXPECT_EQ(ctx.report, nullptr);
    EXPECT_EQ(ctx.fontLocator, nullptr);
    EXPECT_EQ(ctx.options, nullptr);
    EXPECT_EQ(ctx.ftLibrary, nullptr);
    EXPECT_EQ(ctx.saveFlags, 0);
    EXPECT_TRUE(ctx.metadataDone.empty());
    // Index -1 and family 3 together stand for no output intent chosen yet, as 0 would already be
    // a valid colour model.
    EXPECT_EQ(ctx.outputIntent.index, -1);
    EXPECT_EQ(ctx.outputIntent.family, 3);
    EXPECT_EQ(ctx.GetPollCounter(), 0u);
    EXPECT_FALSE(ctx.IsCancelLatched());
    EXPECT_FALSE(ctx.progress);
    EXPECT_FALSE(ctx.app);
    EXPECT_EQ(ctx.translator.context, nullptr);
    EXPECT_TRUE(ctx.translator.resourceCache.empty());
}

TEST(CConfig, SettingsAreCountedObjects)
{
    ComPtr<IAUX_Cab> cab = qzhost::CreateEmptyCab();
    // Declared outside the inner block so that it outlives the context and can show who still owns
    // the settings.
    StubPtr<ConverterParams> kept;
    {
        CConfig ctx(cab.get());
        // The context is the sole owner at this point.
        EXPECT_EQ(ctx.settings->RefCount(), 1);
        kept = ctx.settings;
        // The assignment shares the object and adds a reference; a copy of the settings would have
        // left both counts at 1.
        EXPECT_EQ(kept->RefCount(), 2);
    }
    EXPECT_EQ(kept->RefCount(), 1) << "the context released its reference";
    // The settings stay readable after their context is gone. An empty container gives the PDF/A
    // mode.
    EXPECT_EQ(kept->mode, kModePDFA);
}

// A cCoClassStub object released at count 1 is destroyed and the answer is 0.
TEST(CoClassStub, ReleaseAtOneDestroys)
{
    // Static because a local class can't use the automatic variables of the function around it.
    static int destroyed = 0;
    struct Probe : cCoClassStub {
        // Release works from the base class, so the destructor must be virtual for this body to
        // run and be counted.
        ~Probe() override { ++destroyed; }
    };
    Probe* p = new Probe;
    // A new object starts at count 0, so the creator has to take the first reference itself.
    EXPECT_EQ(p->AddRef(), 1);
    EXPECT_EQ(p->AddRef(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    // The pointer is dangling from here on, so the last check reads only the static counter.
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

} // namespace
