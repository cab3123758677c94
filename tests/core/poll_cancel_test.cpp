// The context's cancellation poll over the stand-in host's progress monitor and "AUX" library.
#include <gtest/gtest.h>

#include "core/CConfig.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/app/Progress.h"

namespace
{

// Drives CConfig::PollCancel with a monitor that counts how often it is asked, and checks the
// answer, the caller's status and the latch. A latched cancellation answers first; otherwise a
// failed status is tested against the AUX library's cancel codes, and only then does the call
// counter advance, with every third counted call reaching the monitor. AttachMonitor places the
// monitor in the context and also returns it, so that a test can read PollCount afterwards.
ComPtr<qzhost::ConsoleProgress> AttachMonitor(CConfig& ctx, std::int64_t cancelAfter)
{
    ComPtr<qzhost::ConsoleProgress> mon = qzhost::CreateConsoleProgress();
    mon->SetCancelAfterPolls(cancelAfter);
    ctx.progress = ComPtr<IProgressMon>(mon.get());
    return mon;
}

ComPtr<IAUX_Library> Aux()
{
    auto log = qzhost::CreateMessageLog();
    log->SetEcho(false);
    return qzhost::CreateAuxLibrary(log);
}

TEST(PollCancel, AsksTheMonitorOnEveryThirdCallAndLatches)
{
    CConfig ctx;
    auto mon = AttachMonitor(ctx, 0); // the monitor reports cancellation whenever asked
    HRESULT status = S_OK;
    EXPECT_FALSE(ctx.PollCancel(status));
    EXPECT_FALSE(ctx.PollCancel(status));
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(mon->PollCount(), 0) << "polls 1 and 2 cost nothing but the counter";

    EXPECT_TRUE(ctx.PollCancel(status));
    EXPECT_EQ(status, E_CANCELLED);
    EXPECT_EQ(mon->PollCount(), 1);
    EXPECT_TRUE(ctx.IsCancelLatched());

    // From now on the answer is at once, without asking the host.
    status = S_OK;
    EXPECT_TRUE(ctx.PollCancel(status));
    EXPECT_EQ(status, E_CANCELLED);
    // Once latched, even a different failure in the caller's status is replaced by E_CANCELLED.
    status = E_FAIL;
    EXPECT_TRUE(ctx.PollCancel(status));
    EXPECT_EQ(status, E_CANCELLED);
    EXPECT_EQ(mon->PollCount(), 1);
    // The two latched calls returned before the counter, so it still stands at 3.
    EXPECT_EQ(ctx.GetPollCounter(), 3u);
}

TEST(PollCancel, CancellationSeenAtTheNextThirdCall)
{
    CConfig ctx;
    auto mon = AttachMonitor(ctx, 1); // answers false once, then true
    HRESULT status = S_OK;
    std::vector<bool> answers;
    for (int i = 0; i < 7; ++i)
        answers.push_back(ctx.PollCancel(status));
    // Call 3 asks and gets false, calls 4 and 5 do not ask, call 6 asks again and gets true, and
    // call 7 is answered by the latch. That makes two questions in seven calls.
    EXPECT_EQ(answers, (std::vector<bool>{false, false, false, false, false, true, true}));
    EXPECT_EQ(mon->PollCount(), 2);
}

TEST(PollCancel, MonitorThatNeverCancels)
{
    CConfig ctx;
    auto mon = AttachMonitor(ctx, -1);
    HRESULT status = S_OK;
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(ctx.PollCancel(status));
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(mon->PollCount(), 3);
    EXPECT_EQ(ctx.GetPollCounter(), 9u);
    EXPECT_FALSE(ctx.IsCancelLatched());
}

// The counter advances only when there is a monitor to ask, so ten calls leave it at 0.
TEST(PollCancel, WithoutMonitorNeverCountsNorCancels)
{
    CConfig ctx;
    ctx.aux = Aux();
    HRESULT status = S_OK;
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(ctx.PollCancel(status));
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(ctx.GetPollCounter(), 0u);
}

TEST(PollCancel, FailureThatIsACancelCodeStopsWithoutLatching)
{
    CConfig ctx;
    ctx.aux = Aux();
    auto mon = AttachMonitor(ctx, -1);
    HRESULT status = E_ABORT; // the stand-in's AUX library calls this a cancellation
    EXPECT_TRUE(ctx.PollCancel(status));
    EXPECT_EQ(status, E_ABORT) << "the caller's code is left as it is";
    EXPECT_FALSE(ctx.IsCancelLatched());
    EXPECT_EQ(ctx.GetPollCounter(), 0u);
    // With nothing latched, the stop lasts only as long as the caller keeps its failed status: a
    // fresh S_OK goes on.
    status = S_OK;
    EXPECT_FALSE(ctx.PollCancel(status));
}

TEST(PollCancel, FailureThatIsNoCancelCodeGoesOnAndStaysUnchanged)
{
    CConfig ctx;
    ctx.aux = Aux();
    auto mon = AttachMonitor(ctx, -1);
    HRESULT status = E_FAIL;
    // Three calls are needed for the monitor to be asked once, which shows that a failed status
    // does not hold up the counting.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(ctx.PollCancel(status));
    EXPECT_EQ(status, E_FAIL);
    EXPECT_EQ(mon->PollCount(), 1) << "the steps after the cancel-code test still ran";
}

// Without the library even E_ABORT is an ordinary failure: the poll answers false and leaves the
// code alone.
TEST(PollCancel, CancelCodeWithoutAuxLibraryIsNotRecognised)
{
    CConfig ctx;
    HRESULT status = E_ABORT;
    EXPECT_FALSE(ctx.PollCancel(status));
    EXPECT_EQ(status, E_ABORT);
}

} // namespace
