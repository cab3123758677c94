// Where LeveledConverter::AddConverter puts a new converter, and when it initialises it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "core/CConfig.h"
#include "framework_fixtures.h"

using namespace fwtest;

namespace
{

constexpr int kNewId = 999;

// "<holder id>.own" or "<holder id>.sub" for the converter c inside tree, or "" when absent.
std::string Locate(const LeveledConverter& tree, const CBaseConverter* c)
{
    for (auto& o : tree.GetOwnLevel())
        if (o.get() == c) return std::to_string(tree.GetId()) + ".own";
    for (auto& s : tree.GetSubLevels()) {
        if (s.get() == c) return std::to_string(tree.GetId()) + ".sub";
        std::string inner = Locate(*s, c);
        if (!inner.empty()) return inner;
    }
    return "";
}

struct Tree {
    Journal journal;
    std::unique_ptr<RecordingLeveled> root;
};

enum class Shape {
    Root,       // a document-level root alone
    Chain,      // root (0) -> page-level leveled (1) -> element-level leveled (3)
    RootWithGE, // root (0) -> element-level leveled (3) as its only sub-level
};

void Build(Tree& t, CConfig* ctx, Shape shape)
{
    t.root = std::make_unique<RecordingLeveled>(ctx, 100, kLevelDocument, &t.journal);
    if (shape == Shape::Chain) {
        t.root->AddConverter(std::make_unique<RecordingLeveled>(ctx, 200, kLevelPage, &t.journal));
        t.root->AddConverter(
            std::make_unique<RecordingLeveled>(ctx, 300, kLevelElement, &t.journal));
    } else if (shape == Shape::RootWithGE) {
        t.root->AddConverter(
            std::make_unique<RecordingLeveled>(ctx, 300, kLevelElement, &t.journal));
    }
    t.journal.clear();
}

struct RoutingCase {
    const char* name;
    Shape shape;
    bool leveled; // the added converter is a LeveledConverter
    int level;
    const char* expected; // holder and list, or "destroyed"
};

class Routing : public ::testing::TestWithParam<RoutingCase>
{
};

TEST_P(Routing, LandsWhereTheRulesSay)
{
    const RoutingCase& rc = GetParam();
    CConfig ctx;
    Tree t;
    Build(t, &ctx, rc.shape);

    std::unique_ptr<CBaseConverter> c;
    if (rc.leveled)
        c = std::make_unique<RecordingLeveled>(&ctx, kNewId, rc.level, &t.journal);
    else
        c = std::make_unique<RecordingConverter>(&ctx, kNewId, rc.level, &t.journal);
    CBaseConverter* raw = c.get();
    t.root->AddConverter(std::move(c));

    const std::string init = "init:" + std::to_string(kNewId);
    const std::string destroy = "destroy:" + std::to_string(kNewId);
    if (std::string(rc.expected) == "destroyed") {
        EXPECT_EQ(t.journal, (Journal{destroy})) << "destroyed without being initialised";
        return;
    }
    EXPECT_EQ(t.journal, (Journal{init})) << "initialised exactly once";
    EXPECT_EQ(Locate(*t.root, raw), rc.expected);
    // Init ran with the parent already set to the holder.
    LeveledConverter* parentAtInit = rc.leveled
                                         ? static_cast<RecordingLeveled*>(raw)->parentAtInit
                                         : static_cast<RecordingConverter*>(raw)->parentAtInit;
    ASSERT_NE(parentAtInit, nullptr);
    EXPECT_EQ(parentAtInit, raw->GetParent());
    EXPECT_EQ(std::to_string(parentAtInit->GetId()),
              std::string(rc.expected).substr(0, std::string(rc.expected).find('.')));
}

INSTANTIATE_TEST_SUITE_P(
    AddConverter, Routing,
    ::testing::Values(
        RoutingCase{"SameLevelJoinsOwnList", Shape::Root, false, kLevelDocument, "100.own"},
        RoutingCase{"PlainOtherLevelWithoutSubLevelIsDestroyed", Shape::Root, false, kLevelPage,
                    "destroyed"},
        RoutingCase{"LeveledOtherLevelBecomesSubLevel", Shape::Root, true, kLevelPage, "100.sub"},
        RoutingCase{"PageConverterReachesPageLevel", Shape::Chain, false, kLevelPage, "200.own"},
        RoutingCase{"ElementConverterTravelsToElementLevel", Shape::Chain, false, kLevelElement,
                    "300.own"},
        RoutingCase{"DocumentConverterStaysAtRoot", Shape::Chain, false, kLevelDocument, "100.own"},
        RoutingCase{"LeveledOfChainLevelJoinsItsOwnList", Shape::Chain, true, kLevelElement,
                    "300.own"},
        // The resource level: no leveled converter of level 2 in the chain, so a plain one
        // falls off the end and a leveled one becomes the last leveled converter's sub-level.
        RoutingCase{"PlainResourceConverterIsDestroyed", Shape::Chain, false, kLevelResource,
                    "destroyed"},
        RoutingCase{"ResourceLevelBecomesSubLevelOfElementLevel", Shape::Chain, true,
                    kLevelResource, "300.sub"},
        // Handed to the first sub-level whatever its level, even a deeper one.
        RoutingCase{"ShallowerConverterHandedToDeeperSubLevel", Shape::RootWithGE, false,
                    kLevelPage, "destroyed"},
        RoutingCase{"ShallowerLeveledBecomesSubLevelOfDeeper", Shape::RootWithGE, true, kLevelPage,
                    "300.sub"}),
    [](const ::testing::TestParamInfo<RoutingCase>& i) { return std::string(i.param.name); });

TEST(AddConverter, EmptyConverterIsIgnored)
{
    CConfig ctx;
    Tree t;
    Build(t, &ctx, Shape::Chain);
    t.root->AddConverter(nullptr);
    EXPECT_TRUE(t.journal.empty());
    EXPECT_TRUE(t.root->GetOwnLevel().empty());
    EXPECT_EQ(t.root->GetSubLevels().size(), 1u);
}

TEST(AddConverter, OwnLevelKeepsOrderOfAdding)
{
    CConfig ctx;
    Tree t;
    Build(t, &ctx, Shape::Chain);
    for (int id : {5, 3, 9})
        t.root->AddConverter(
            std::make_unique<RecordingConverter>(&ctx, id, kLevelDocument, &t.journal));
    std::vector<int> ids;
    for (auto& c : t.root->GetOwnLevel())
        ids.push_back(c->GetId());
    EXPECT_EQ(ids, (std::vector<int>{5, 3, 9}));
}

// A leveled converter's Init may add converters of its own; they are placed under it, and the
// converter itself joins its holder after its Init.
class SelfBuilding : public RecordingLeveled
{
public:
    using RecordingLeveled::RecordingLeveled;
    void Init() override
    {
        RecordingLeveled::Init();
        AddConverter(
            std::make_unique<RecordingConverter>(GetContext(), 301, kLevelElement, journal_));
    }
};

TEST(AddConverter, InitMayBuildTheConvertersOwnList)
{
    CConfig ctx;
    Tree t;
    Build(t, &ctx, Shape::Root);
    t.root->AddConverter(std::make_unique<RecordingLeveled>(&ctx, 200, kLevelPage, &t.journal));
    t.journal.clear();
    auto ge = std::make_unique<SelfBuilding>(&ctx, 300, kLevelElement, &t.journal);
    SelfBuilding* raw = ge.get();
    t.root->AddConverter(std::move(ge));
    EXPECT_EQ(t.journal, (Journal{"init:300", "init:301"}));
    EXPECT_EQ(Locate(*t.root, raw), "200.sub");
    ASSERT_EQ(raw->GetOwnLevel().size(), 1u);
    EXPECT_EQ(raw->GetOwnLevel()[0]->GetId(), 301);
}

TEST(LeveledConverter, DestroysOwnLevelThenSubLevelsInListOrder)
{
    CConfig ctx;
    Tree t;
    Build(t, &ctx, Shape::Chain);
    t.root->AddConverter(std::make_unique<RecordingConverter>(&ctx, 1, kLevelDocument, &t.journal));
    t.root->AddConverter(std::make_unique<RecordingConverter>(&ctx, 2, kLevelDocument, &t.journal));
    t.root->AddConverter(std::make_unique<RecordingConverter>(&ctx, 21, kLevelPage, &t.journal));
    t.root->AddConverter(std::make_unique<RecordingConverter>(&ctx, 31, kLevelElement, &t.journal));
    t.journal.clear();
    t.root.reset();
    // The root's destructor body runs first (it journals), then its lists go in order; the page
    // level's own converter goes before its element sub-level.
    EXPECT_EQ(t.journal, (Journal{"destroy:100", "destroy:1", "destroy:2", "destroy:200",
                                  "destroy:21", "destroy:300", "destroy:31"}));
}

} // namespace
