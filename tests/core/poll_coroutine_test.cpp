// The coroutine task of the image stages: awaiting, results, and who frees a coroutine frame.
#include <gtest/gtest.h>

#include <coroutine>
#include <variant>
#include <vector>

#include "core/CoroutineTask.h"

namespace
{

// Counts live coroutine frames: each stage takes a Tracker parameter, and a coroutine keeps its
// parameters' copies in its frame until the frame is destroyed.
int g_liveFrames = 0;
struct Tracker {
    Tracker() { ++g_liveFrames; }
    Tracker(const Tracker&) { ++g_liveFrames; }
    ~Tracker() { --g_liveFrames; }
};

// A suspension point resumed by the test (stands for a stage that waits on something).
struct Gate {
    std::coroutine_handle<> waiting;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiting = h; }
    void await_resume() const noexcept {}
    void Open()
    {
        auto h = std::exchange(waiting, {});
        h.resume();
    }
};

CoroutineTask Immediate(HRESULT hr, Tracker = {})
{
    co_return hr;
}

CoroutineTask WaitsAtGate(Gate& gate, HRESULT hr, std::vector<int>* trace, Tracker = {})
{
    if (trace) trace->push_back(1);
    co_await gate;
    if (trace) trace->push_back(2);
    co_return hr;
}

// A stage that starts a sub-stage, awaits it and answers its result plus one.
CoroutineTask AwaitsSub(CoroutineTask sub, std::vector<int>* trace, Tracker = {})
{
    HRESULT r = co_await sub;
    if (trace) trace->push_back(3);
    co_return r + 1;
}

// A stage that awaits a sub-stage it starts in the same expression.
CoroutineTask AwaitsInline(Gate& gate, Tracker = {})
{
    HRESULT r = co_await WaitsAtGate(gate, 20, nullptr);
    co_return r * 2;
}

CoroutineTask Throws(Tracker = {})
{
    _com_issue_error(E_ACCESSDENIED);
    co_return S_OK;
}

} // namespace

TEST(CoroutineTask, FinishedSubStageIsTakenWithoutSuspending)
{
    {
        CoroutineTask outer = AwaitsSub(Immediate(41), nullptr);
        ASSERT_EQ(outer.Index(), CoroutineTask::kCoroutine);
        // The whole chain ran at once: both stages are done, no frame waits.
        EXPECT_TRUE(outer.IsReady());
        EXPECT_EQ(outer.Result(), 42);
        // Both finished frames wait for their tasks (the inner task is a parameter kept in the
        // outer frame).
        EXPECT_EQ(g_liveFrames, 2);
    }
    EXPECT_EQ(g_liveFrames, 0);
}

TEST(CoroutineTask, SuspendedSubStageResumesItsAwaiterWhenItFinishes)
{
    Gate gate;
    std::vector<int> trace;
    {
        CoroutineTask outer = AwaitsSub(WaitsAtGate(gate, 7, &trace), &trace);
        EXPECT_FALSE(outer.IsReady());
        EXPECT_EQ(trace, (std::vector<int>{1}));
        EXPECT_EQ(g_liveFrames, 2);
        gate.Open(); // the sub-stage finishes and hands control straight to its awaiter
        EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
        ASSERT_TRUE(outer.IsReady());
        EXPECT_EQ(outer.Result(), 8);
    }
    EXPECT_EQ(g_liveFrames, 0);
}

TEST(CoroutineTask, TemporarySubStageLivesAcrossTheSuspension)
{
    Gate gate;
    {
        CoroutineTask outer = AwaitsInline(gate);
        EXPECT_FALSE(outer.IsReady());
        // Both frames, and the sub-stage call's own argument, which lives as long as its full
        // expression.
        EXPECT_EQ(g_liveFrames, 3);
        gate.Open();
        ASSERT_TRUE(outer.IsReady());
        EXPECT_EQ(outer.Result(), 40);
        EXPECT_EQ(g_liveFrames, 1) << "the temporary task freed the finished sub-stage";
    }
    EXPECT_EQ(g_liveFrames, 0);
}

TEST(CoroutineTask, DestroyingTaskOfFinishedCoroutineFreesItsFrame)
{
    {
        CoroutineTask t = Immediate(S_FALSE);
        EXPECT_EQ(g_liveFrames, 1); // finished, kept at its final suspension for the result
        EXPECT_EQ(t.Result(), S_FALSE);
    }
    EXPECT_EQ(g_liveFrames, 0);
}

TEST(CoroutineTask, RunningCoroutineWhoseTaskWentFreesItselfWhenItFinishes)
{
    Gate gate;
    std::vector<int> trace;
    {
        CoroutineTask t = WaitsAtGate(gate, S_OK, &trace);
        EXPECT_EQ(g_liveFrames, 1);
    }
    // The task is gone but the coroutine still waits: its frame must stay valid.
    EXPECT_EQ(g_liveFrames, 1);
    gate.Open();
    EXPECT_EQ(trace, (std::vector<int>{1, 2}));
    EXPECT_EQ(g_liveFrames, 0);
}

TEST(CoroutineTask, FinishingWithoutContinuationReturnsToTheResumer)
{
    Gate gate;
    std::vector<int> trace;
    CoroutineTask t = WaitsAtGate(gate, 5, &trace);
    gate.Open(); // nobody awaits: the no-op continuation brings control back here
    trace.push_back(9);
    EXPECT_EQ(trace, (std::vector<int>{1, 2, 9}));
    EXPECT_TRUE(t.IsReady());
    EXPECT_EQ(t.Result(), 5);
}

TEST(CoroutineTask, ValueAndEmptyTasks)
{
    CoroutineTask value(E_FAIL);
    TaskAwaiter a{&value};
    EXPECT_TRUE(a.await_ready());
    EXPECT_FALSE(a.await_suspend(std::noop_coroutine()));
    EXPECT_EQ(a.await_resume(), E_FAIL);

    CoroutineTask empty;
    TaskAwaiter e{&empty};
    EXPECT_TRUE(e.await_ready());
    EXPECT_THROW(e.await_resume(), std::bad_variant_access);
    TaskAwaiter none{};
    EXPECT_TRUE(none.await_ready());
    EXPECT_THROW(none.await_resume(), std::bad_variant_access);

    // A moved-from task is empty and owns nothing.
    CoroutineTask src = Immediate(3);
    CoroutineTask dst = std::move(src);
    EXPECT_EQ(src.Index(), 2u);
    EXPECT_EQ(dst.Result(), 3);
}

TEST(CoroutineTask, ResultOfUnfinishedCoroutineIsRefused)
{
    Gate gate;
    CoroutineTask t = WaitsAtGate(gate, S_OK, nullptr);
    try {
        t.Result();
        FAIL() << "an unfinished coroutine handed out a result";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_UNEXPECTED);
    }
    gate.Open();
}

TEST(CoroutineTask, HostErrorInsideStageReachesTheTaker)
{
    {
        CoroutineTask outer = AwaitsSub(Throws(), nullptr);
        try {
            outer.Result();
            FAIL() << "the stage's error was lost";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), E_ACCESSDENIED);
        }
    }
    EXPECT_EQ(g_liveFrames, 0);
}
