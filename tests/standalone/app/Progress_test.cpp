// Console and sub-progress monitors: range arithmetic, cancellation, the bar on terminals only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/bstr.h"
#include "standalone/app/Progress.h"
#include "standalone/common/Boundary.h"

namespace
{

// Drives console monitors and the sub-monitors made from them through their public calls, then
// reads back position, flags, text and cancellation. Apart from the last test, each takes its
// monitor from a helper that writes to a shared pipe, so arithmetic is checked without any
// drawing. A sub-monitor has its own range but passes moves, texts and cancel polls on to its
// parent, so many checks act on one and read the other. The interrupt state belongs to the
// process, not to a monitor, and has to be cleared around the test that raises it.
double PosOf(IProgressMon* m)
{
    double p = -1;
    EXPECT_EQ(m->GetPos(&p), S_OK);
    return p;
}

bool Canceled(IProgressMon* m)
{
    VARIANT_BOOL c = 0;
    EXPECT_EQ(m->IsCanceled(&c), S_OK);
    return c != 0;
}

ComPtr<qzhost::ConsoleProgress> QuietMonitor()
{
    // A pipe is not a terminal: nothing is drawn, nothing blocks.
    static int fds[2] = {-1, -1};
    // The static pair starts at -1, so the pipe is made on the first call and later calls reuse
    // it. It is left open, which keeps the descriptor valid for monitors of later tests.
    if (fds[0] < 0 && pipe(fds) != 0) ADD_FAILURE() << "pipe";
    return qzhost::CreateConsoleProgress(fds[1]);
}

TEST(Progress, RangeAndPositionClamp)
{
    auto m = QuietMonitor();
    EXPECT_EQ(m->SetRange(0.0), E_INVALIDARG);
    EXPECT_EQ(m->SetRange(-2.0), E_INVALIDARG);
    ASSERT_EQ(m->SetRange(7.0), S_OK);
    m->SetPos(9.0);
    EXPECT_EQ(PosOf(m.get()), 7.0);
    m->SetPos(-1.0);
    EXPECT_EQ(PosOf(m.get()), 0.0);
    EXPECT_EQ(m->BeginOperation(), S_OK);
    // A second begin reports S_FALSE and does not nest: one end closes the operation, and the next
    // end is the redundant one.
    EXPECT_EQ(m->BeginOperation(), S_FALSE);
    EXPECT_EQ(m->EndOperation(), S_OK);
    EXPECT_EQ(m->EndOperation(), S_FALSE);
    m->SetFlags(0x0F);
    // The second argument is the mask of bits to replace: 0x0F without the bits of 0x33 leaves
    // 0x0C, and adding 0x30 gives 0x3C.
    m->SetFlagsMasked(0x30, 0x33);
    LONG flags = 0;
    m->GetFlags(&flags);
    EXPECT_EQ(flags, 0x3C);
    ComPtr<ICancelSignal> signal;
    EXPECT_EQ(m->GetCancelSignal(signal.put()), S_OK);
    EXPECT_FALSE(signal);
}

TEST(Progress, SubMonitorsMapOntoTheirShareOfTheParent)
{
    auto m = QuietMonitor();
    m->SetRange(7.0);
    m->SetPos(1.0);
    // Weight 1 from position 1: the sub's whole range covers 1..2 of the parent.
    auto sub = qzhost::CreateSubProgress(m.get(), 1.0);
    ASSERT_EQ(sub->SetRange(10.0), S_OK);
    // Half of the sub's range times weight 1, added to the start at 1, puts the parent at 1.5.
    sub->SetPos(5.0);
    EXPECT_DOUBLE_EQ(PosOf(m.get()), 1.5);
    EXPECT_DOUBLE_EQ(PosOf(sub.get()), 5.0);
    sub->SetPos(50.0); // clamped to the sub's own range
    EXPECT_DOUBLE_EQ(PosOf(m.get()), 2.0);

    // Page iteration: one quarter of a sub per page, in a sub of a sub.
    m->SetPos(2.0);
    auto pages = qzhost::CreateSubProgress(m.get(), 4.0); // covers 2..6
    for (int i = 0; i < 4; ++i) {
        // A new sub starts where its parent stands now, so each page must be made after the one
        // before has moved. No range is set, so 1.0 is a full page; four quarters fill pages, and
        // the parent goes from 2 to 6.
        auto page = qzhost::CreateSubProgress(pages.get(), 0.25);
        page->SetPos(1.0);
    }
    EXPECT_DOUBLE_EQ(PosOf(pages.get()), 1.0);
    EXPECT_DOUBLE_EQ(PosOf(m.get()), 6.0);

    // Texts go to the parent.
    sub->SetText(u"Saving document");
    Bstr text;
    m->GetText(text.put());
    EXPECT_EQ(text.view(), u"Saving document");

    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(qzhost::CreateSubProgress(m.get(), bad), qzhost::HostError);
    EXPECT_THROW(qzhost::CreateSubProgress(nullptr, 1.0), qzhost::HostError);
}

TEST(Progress, CancelAfterPollsReachesSubMonitors)
{
    auto m = QuietMonitor();
    auto sub = qzhost::CreateSubProgress(m.get(), 1.0);
    EXPECT_FALSE(Canceled(m.get()));
    // The limit counts from this call: two more polls pass and the third is cancelled, whether
    // they come through the sub or the parent. PollCount also includes the poll made before the
    // limit was set, hence 5 below.
    m->SetCancelAfterPolls(2);
    EXPECT_FALSE(Canceled(sub.get()));
    EXPECT_FALSE(Canceled(m.get()));
    EXPECT_TRUE(Canceled(sub.get()));
    EXPECT_TRUE(Canceled(m.get())); // stays cancelled
    EXPECT_EQ(m->PollCount(), 5);
    // A negative limit lifts the cancellation again, while 0 cancels at the very next poll.
    m->SetCancelAfterPolls(-1);
    EXPECT_FALSE(Canceled(m.get()));
    m->SetCancelAfterPolls(0);
    EXPECT_TRUE(Canceled(m.get()));
}

TEST(Progress, CtrlCCancelsEveryConsoleMonitor)
{
    // The handler has to be in place before the raise, since SIGINT by default ends the process.
    qzhost::InstallInterruptHandler();
    qzhost::ClearInterrupt();
    auto m = QuietMonitor();
    EXPECT_FALSE(Canceled(m.get()));
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(qzhost::InterruptReceived());
    EXPECT_TRUE(Canceled(m.get()));
    EXPECT_TRUE(Canceled(qzhost::CreateSubProgress(m.get(), 1.0).get()));
    qzhost::ClearInterrupt();
    EXPECT_FALSE(Canceled(m.get()));
}

// Collects what is waiting on fd and stops once 50 ms pass without data. The callers still hold
// the writing end open, so there is no end of file to wait for and a bare read would block.
std::string Drain(int fd)
{
    std::string out;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    return out;
}

TEST(Progress, BarIsDrawnOnATerminalOnly)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        auto m = qzhost::CreateConsoleProgress(fds[1]);
        EXPECT_FALSE(m->DrawsBar());
        m->SetPos(0.5);
        m->SetText(u"Converting");
    }
    EXPECT_EQ(Drain(fds[0]), "");
    close(fds[0]);
    close(fds[1]);

    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. The slave
    // side can be opened after grantpt and unlockpt have succeeded.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal available";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    {
        auto m = qzhost::CreateConsoleProgress(slave);
        EXPECT_TRUE(m->DrawsBar());
        m->BeginOperation();
        m->SetRange(7.0);
        m->SetText(u"Saving document");
        // 3.5 of 7 is one half, so the text shows 50% and the bar has as many filled cells as
        // dots.
        m->SetPos(3.5);
        m->EndOperation();
    }
    std::string shown = Drain(master);
    EXPECT_NE(shown.find("50%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Saving document"), std::string::npos) << shown;
    EXPECT_NE(shown.find("###############..............."), std::string::npos) << shown;
    close(slave);
    close(master);
}

} // namespace
