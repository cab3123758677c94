// The trees hand the colour manager what it needs: the document drivers its target space and
// bits limit once the output intent is set, the element passes every element's graphics state;
// and a nested run of an embedded document works with a colour manager of its own.
#include <gtest/gtest.h>

#include "color/CColorManager.h"
#include "color/ProfilesInfo.h"
#include "core/RunOperations.h"
#include "tests/support/PdfBuilder.h"
#include "tests/trees/TreesFixture.h"
#include "trees/ConversionTrees.h"
#include "trees/PDFA_DocConverter.h"

namespace
{

using treetest::Context;

std::filesystem::path OnePage(const qztest::TestDir& dir, const std::string& name)
{
    qztest::PdfBuilder b;
    b.AddPage({0, 0, 200, 200}, "0 0 1 rg 0 0 100 100 re f\n");
    return b.WriteTo(dir / name);
}

// The run's set-up as the export run does it: the profile list, then colour management bound
// to the working document.
void SetUpColour(Context& context, IQZK_Document* doc)
{
    ComPtr<IQZK_ColorManagement> cm;
    ASSERT_EQ(context.get()->qzk->GetColorManagement(cm.put()), S_OK);
    context.get()->profiles.reset(new ProfilesInfo(cm.get()));
    context.get()->translator.InitColorManagement(context.get(), doc);
}

LONG TypeOf(IQZK_ColorSpace* space)
{
    LONG t = -1;
    if (space) space->GetType(&t);
    return t;
}

LONG TargetTypeOfFamily(int family)
{
    return family == kFamilyGray ? 2 : family == kFamilyRGB ? 0 : family == kFamilyCMYK ? 1 : -1;
}

struct DriverCase {
    const char* name;
    bool pdfx;
    int partOrStandard;
    std::int32_t maxBits;
};

const DriverCase kDrivers[] = {
    {"PDF/A-1b", false, 1, 8}, {"PDF/A-2b", false, 2, 0}, {"PDF/A-4", false, 4, 0},
    {"PDF/X-1a", true, 1, 8},  {"PDF/X-3", true, 2, 8},   {"PDF/X-4", true, 3, 0},
};

TEST(ColourWiring, DriversSetTheTargetAndBitsLimitAndPassEveryGraphicsState)
{
    for (const DriverCase& c : kDrivers) {
        SCOPED_TRACE(c.name);
        qztest::TestDir dir;
        Context context(c.pdfx ? treetest::PdfxOptions(c.partOrStandard).get()
                               : treetest::PdfaOptions(c.partOrStandard, 1, false).get());
        ComPtr<IQZK_Document> doc = context.Open(OnePage(dir, "in.pdf"));
        ASSERT_TRUE(doc);
        SetUpColour(context, doc.get());
        CColorManager* manager = context.get()->translator.colorManager.get();
        ASSERT_TRUE(manager);
        manager->maxBitsPerComponent = 99;
        if (c.pdfx) {
            BuildPdfxTree(context.get())->Convert(doc.get());
        } else {
            BuildPdfaTree(context.get())->Convert(doc.get());
        }
        ASSERT_NE(context.get()->outputIntent.family, kFamilyNone) << "no output intent was set";
        EXPECT_EQ(TypeOf(manager->GetTargetSpace().get()),
                  TargetTypeOfFamily(context.get()->outputIntent.family));
        EXPECT_EQ(manager->maxBitsPerComponent, c.maxBits);
        // The page's one element reached the manager with its graphics state.
        EXPECT_TRUE(manager->GetGraphicsState());
        EXPECT_EQ(context.get()->translator.colorManager.get(), manager);
    }
}

TEST(ColourWiring, ARunWithoutOutputFamilyLeavesTheManagerWithoutTarget)
{
    qztest::TestDir dir;
    Context context(treetest::PdfaOptions(2, 1, false).get());
    ComPtr<IQZK_Document> doc = context.Open(OnePage(dir, "in.pdf"));
    ASSERT_TRUE(doc);
    SetUpColour(context, doc.get());
    CColorManager* manager = context.get()->translator.colorManager.get();
    ASSERT_TRUE(manager);
    SetRunColorTarget(context.get(), doc.get(), -1, 8);
    EXPECT_FALSE(manager->GetTargetSpace());
    EXPECT_EQ(manager->maxBitsPerComponent, 8);
    // The decisions need a target: asked without one they raise, for the caller to report.
    ComPtr<IQZK_ColorSpace> rgb;
    ASSERT_EQ(doc->GetStdColorSpace(0, rgb.put()), S_OK);
    EXPECT_THROW(manager->NeedsConversion(rgb.get()), _com_error);
}

TEST(ColourWiring, NestedRunHasAManagerOfItsOwn)
{
    qztest::TestDir dir;
    Context context(treetest::PdfaOptions(2, 1, false).get());
    ComPtr<IQZK_Document> outer = context.Open(OnePage(dir, "outer.pdf"));
    ASSERT_TRUE(outer);
    SetUpColour(context, outer.get());
    StubRef<CColorManager> before = context.get()->translator.colorManager;
    CColorManager* manager = before.get();
    ASSERT_TRUE(manager);
    // A target the nested run would never choose: any change to it shows.
    ComPtr<IQZK_ColorSpace> gray;
    ASSERT_EQ(outer->GetStdColorSpace(2, gray.put()), S_OK);
    manager->SetTargetSpace(gray);
    manager->SetGraphicsState(nullptr);
    manager->maxBitsPerComponent = 3;

    ComPtr<IQZK_Document> embedded = context.Open(OnePage(dir, "embedded.pdf"));
    ASSERT_TRUE(embedded);
    EXPECT_NE(context.get()->operations.convertNested(*context.get(), embedded.get()).status, 2);

    EXPECT_EQ(context.get()->translator.colorManager.get(), manager);
    EXPECT_EQ(manager->GetTargetSpace().get(), gray.get());
    EXPECT_EQ(manager->maxBitsPerComponent, 3);
    EXPECT_FALSE(manager->GetGraphicsState()) << "the nested elements went to another manager";
    EXPECT_EQ(manager->GetDocument(), outer.get());
}

} // namespace
