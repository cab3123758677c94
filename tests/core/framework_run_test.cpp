// Running a converter list (StopsChain, cancellation, results), the Finish and OnContentEnd
// cascades, the output colour family and the report operations of the converter base.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "framework_fixtures.h"
#include "standalone/app/Progress.h"

using namespace fwtest;

namespace
{

// Any live host object will do as the object a list is run on.
ComPtr<IUnknown> SomeObject()
{
    // The recording converters ignore their argument, so all that matters is that it isn't null. A
    // progress monitor is simply an object that is easy to create.
    ComPtr<IProgressMon> p = qzhost::CreateConsoleProgress();
    return ComPtr<IUnknown>(p.get());
}

// Builds a root whose own list holds one converter for each behaviour, in the given order, with
// ids counting from 1. They are all of document level like the root, so none is passed on to a
// sub-level.
std::unique_ptr<RecordingLeveled> RootWith(CConfig* ctx, Journal* j,
                                           const std::vector<Behaviour>& list)
{
    auto root = std::make_unique<RecordingLeveled>(ctx, 100, kLevelDocument, j);
    int id = 1;
    for (const Behaviour& b : list)
        root->AddConverter(std::make_unique<RecordingConverter>(ctx, id++, kLevelDocument, j, b));
    // Adding a converter journals its Init; clearing leaves only what the test itself causes.
    j->clear();
    return root;
}

// The converted journal is compared as a whole, so it proves the order and also that the
// converters after a stop did not run.
struct ListCase {
    const char* name;
    std::vector<Behaviour> list;
    bool expected;
    Journal converted;
};

class OwnLevelRun : public ::testing::TestWithParam<ListCase>
{
};

TEST_P(OwnLevelRun, ResultAndWhoRan)
{
    const ListCase& lc = GetParam();
    CConfig ctx;
    Journal j;
    auto root = RootWith(&ctx, &j, lc.list);
    ComPtr<IUnknown> obj = SomeObject();
    // The answer is true only if every converter that ran answered true. For {T, FStop, T} the
    // second one gives false and ends the list, so the result is false and "convert:3" never
    // appears.
    EXPECT_EQ(root->Convert(obj.get()), lc.expected);
    EXPECT_EQ(j, lc.converted);
}

constexpr Behaviour T{};
// Only the convert answer is given; the rest keep their defaults, so the list goes on after this
// one.
constexpr Behaviour F{false};
constexpr Behaviour TStop{true, true, true, true};
constexpr Behaviour FStop{false, true, true, true};

INSTANTIATE_TEST_SUITE_P(
    ConvertChildren, OwnLevelRun,
    ::testing::Values(ListCase{"EmptyListAnswersTrue", {}, true, {}},
                      ListCase{"FalseInTheMiddleStopsNothing",
                               {T, F, T},
                               false,
                               {"convert:1", "convert:2", "convert:3"}},
                      ListCase{"StopsChainEndsListAndItsFalseCounts",
                               {T, FStop, T},
                               false,
                               {"convert:1", "convert:2"}},
                      ListCase{
                          "StopsChainEndsListBeforeALaterFalse", {TStop, F}, true, {"convert:1"}}),
    [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.name); });

TEST(ConvertChildren, EmptyObjectRunsNothing)
{
    CConfig ctx;
    Journal j;
    auto root = RootWith(&ctx, &j, {T, T});
    // A null object answers false even though both converters would answer true, while an empty
    // list on a live object answers true.
    EXPECT_FALSE(root->Convert(nullptr));
    EXPECT_TRUE(j.empty());
}

TEST(ConvertChildren, CancelledBeforeTheFirstConverterRunsNoneAndAnswersTrue)
{
    CConfig ctx;
    // The concrete type is kept because the cancel limit and the poll count are not reached
    // through the interface that the context holds.
    ComPtr<qzhost::ConsoleProgress> mon = qzhost::CreateConsoleProgress();
    mon->SetCancelAfterPolls(0);
    ctx.progress = ComPtr<IProgressMon>(mon.get());
    Journal j;
    auto root = RootWith(&ctx, &j, {F, F});
    ComPtr<IUnknown> obj = SomeObject();
    // Both converters would answer false, so true shows that neither was asked and that cancelling
    // is not in itself a failure.
    EXPECT_TRUE(root->Convert(obj.get()));
    EXPECT_TRUE(j.empty());
}

TEST(ConvertChildren, CancellationIsTestedBeforeEachConverter)
{
    CConfig ctx;
    ComPtr<qzhost::ConsoleProgress> mon = qzhost::CreateConsoleProgress();
    mon->SetCancelAfterPolls(1); // the test before the second converter sees the cancellation
    ctx.progress = ComPtr<IProgressMon>(mon.get());
    Journal j;
    auto root = RootWith(&ctx, &j, {F, T, T});
    ComPtr<IUnknown> obj = SomeObject();
    // The false comes from the first converter, which ran before the cancellation. Stopping early
    // keeps the result gathered so far.
    EXPECT_FALSE(root->Convert(obj.get()));
    EXPECT_EQ(j, (Journal{"convert:1"}));
    // One poll lets the first converter run and the second reports the cancellation. There is no
    // third, because the list ends there.
    EXPECT_EQ(mon->PollCount(), 2);
}

TEST(ConvertChildren, MonitorThatNeverCancelsLetsAllRun)
{
    CConfig ctx;
    ComPtr<qzhost::ConsoleProgress> mon = qzhost::CreateConsoleProgress();
    ctx.progress = ComPtr<IProgressMon>(mon.get());
    Journal j;
    auto root = RootWith(&ctx, &j, {T, T, T});
    ComPtr<IUnknown> obj = SomeObject();
    EXPECT_TRUE(root->Convert(obj.get()));
    EXPECT_EQ(j.size(), 3u);
    // One poll for each converter and none after the last.
    EXPECT_EQ(mon->PollCount(), 3);
}

// A tree with converters on three levels, one Finish and one OnContentEnd answering false.
std::unique_ptr<RecordingLeveled> ThreeLevelTree(CConfig* ctx, Journal* j)
{
    auto root = std::make_unique<RecordingLeveled>(ctx, 100, kLevelDocument, j);
    // The leveled converters must go in before the plain ones. A plain page or element converter
    // that finds no holder of its level is destroyed, not kept for later.
    root->AddConverter(std::make_unique<RecordingLeveled>(ctx, 200, kLevelPage, j));
    root->AddConverter(std::make_unique<RecordingLeveled>(ctx, 300, kLevelElement, j));
    // Convert still succeeds and the chain isn't stopped; only Finish and OnContentEnd answer
    // false.
    Behaviour fails{true, false, false, false};
    root->AddConverter(std::make_unique<RecordingConverter>(ctx, 1, kLevelDocument, j));
    // The failing converters, here and on the element level, are each followed by a sibling, so a
    // cascade that gave up at the first false would leave a gap in the journal.
    root->AddConverter(std::make_unique<RecordingConverter>(ctx, 2, kLevelDocument, j, fails));
    root->AddConverter(std::make_unique<RecordingConverter>(ctx, 3, kLevelDocument, j));
    root->AddConverter(std::make_unique<RecordingConverter>(ctx, 21, kLevelPage, j));
    root->AddConverter(std::make_unique<RecordingConverter>(ctx, 31, kLevelElement, j, fails));
    root->AddConverter(std::make_unique<RecordingConverter>(ctx, 32, kLevelElement, j));
    j->clear();
    return root;
}

TEST(Finish, ReachesEveryConverterOfTheTreeEvenAfterFalseAndWhenCancelled)
{
    CConfig ctx;
    ComPtr<qzhost::ConsoleProgress> mon = qzhost::CreateConsoleProgress();
    mon->SetCancelAfterPolls(0); // Finish makes no cancellation test
    ctx.progress = ComPtr<IProgressMon>(mon.get());
    Journal j;
    auto root = ThreeLevelTree(&ctx, &j);
    EXPECT_FALSE(root->Finish());
    // The ids 100, 200 and 300 are absent because the leveled fixtures pass the call down without
    // journalling it themselves.
    EXPECT_EQ(j,
              (Journal{"finish:1", "finish:2", "finish:3", "finish:21", "finish:31", "finish:32"}));
    EXPECT_EQ(mon->PollCount(), 0);
}

TEST(Finish, AllTrueAnswersTrue)
{
    CConfig ctx;
    Journal j;
    auto root = RootWith(&ctx, &j, {T, T});
    EXPECT_TRUE(root->Finish());
    EXPECT_EQ(j, (Journal{"finish:1", "finish:2"}));
}

TEST(OnContentEnd, ReachesEveryConverterOfTheTree)
{
    CConfig ctx;
    Journal j;
    auto root = ThreeLevelTree(&ctx, &j);
    ComPtr<IUnknown> obj = SomeObject();
    // The two false answers, from ids 2 and 31, reach the root's result although later converters
    // answer true.
    EXPECT_FALSE(root->OnContentEnd(obj.get()));
    EXPECT_EQ(j, (Journal{"end:1", "end:2", "end:3", "end:21", "end:31", "end:32"}));
}

TEST(CBaseConverter, BaseAnswers)
{
    CConfig ctx;
    // LeveledConverter keeps the base answers of the slots it does not override.
    LeveledConverter plain(&ctx, 7);
    EXPECT_EQ(plain.GetId(), 7);
    EXPECT_EQ(plain.GetLevel(), kLevelDocument);
    EXPECT_FALSE(plain.StopsChain());
    EXPECT_TRUE(plain.OnLastElementRemoved());
    EXPECT_EQ(plain.GetParent(), nullptr);
    EXPECT_EQ(plain.GetContext(), &ctx);
    EXPECT_FALSE(plain.GetDocument()) << "unattached, nothing cached";
}

TEST(CBaseConverter, OutputColorFamilyFollowsTheOutputColourModel)
{
    struct Case {
        int model;
        int family;
    };
    // Models 0, 1 and 2 map to gray, RGB and CMYK. Model 3, which a new context starts with, gives
    // -1, and so do values outside the range such as 7 and -1.
    for (Case c : {Case{3, -1}, Case{0, kColorFamilyDeviceGray}, Case{1, kColorFamilyDeviceRGB},
                   Case{2, kColorFamilyDeviceCMYK}, Case{7, -1}, Case{-1, -1}}) {
        CConfig ctx;
        ctx.outputIntent.family = c.model;
        LeveledConverter conv(&ctx, 1);
        EXPECT_EQ(conv.GetOutputColorFamily(), c.family) << "model " << c.model;
    }
    CConfig fresh;
    EXPECT_EQ(LeveledConverter(&fresh, 1).GetOutputColorFamily(), -1) << "before any output intent";
}

TEST(CBaseConverter, ReportMessageRecordsIntoTheContextsReportOnly)
{
    CConfig ctx;
    LeveledConverter conv(&ctx, 1);
    conv.ReportMessage(4711, kSeverityError, kObjectPage); // no report: nothing, and no failure

    ConversionReport report(nullptr);
    // Set after the converter was made. It still takes effect, because the converter goes through
    // its context at each message.
    ctx.report = &report;
    conv.ReportMessage(4711, kSeverityError, kObjectPage);
    ReportParams params;
    SetReportParamText(params, 1, u"X");
    conv.ReportMessageWithParams(4712, params, kSeverityFix, kObjectElement);

    const auto& entries = report.GetEntries();
    // Two codes, one entry list each. The message sent before there was a report was dropped, not
    // held back for later.
    ASSERT_EQ(entries.size(), 2u);
    const ReportEntry& e = entries.at(4711).at(0);
    EXPECT_EQ(e.severity, kSeverityError);
    EXPECT_EQ(e.objectKind, 1);
    EXPECT_TRUE(e.parameters.empty());
    // The converter is attached to no document, and the single location recorded is -1.
    EXPECT_EQ(e.locations, (std::vector<std::int32_t>{-1}));
    const ReportEntry& f = entries.at(4712).at(0);
    EXPECT_EQ(f.severity, kSeverityFix);
    EXPECT_EQ(f.parameters, params);
    int fixes = 0, warnings = 0, errors = 0;
    // Each severity is counted on its own, so the fix and the error don't add up in one total.
    report.GetCounts(&fixes, &warnings, &errors);
    EXPECT_EQ(fixes, 1);
    EXPECT_EQ(errors, 1);
}

} // namespace
