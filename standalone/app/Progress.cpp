/*
 * Reports progress and cancellation for a run. Both monitor classes take range, position, flags
 * and the operation bracket from MonitorT, which guards them with one lock per monitor.
 * ConsoleMonitor draws the bar and decides cancellation from its test hook and the process-wide
 * interrupt count; SubMonitor scales its position into a share of its parent and forwards texts
 * and cancel queries there. The SIGINT handler only counts, so a run notices Ctrl-C when it next
 * polls IsCanceled, and InstallInterruptHandler must have run for that to work.
 */
#include "standalone/app/Progress.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <mutex>

#include "platform/bstr.h"
#include "platform/coclass.h"
#include "standalone/common/Boundary.h"

QZ_DECLARE_IID(qzhost::ConsoleProgress, "5C7E0A2B-94E1-4D38-A0F6-3B2E8D61C4A7");

namespace qzhost
{
namespace
{

// Atomic because the handler can interrupt any thread at any point, where taking a lock could
// deadlock. It is a count so that the handler can tell the first signal from the second.
std::atomic<int> g_interrupts{0};
std::once_flag g_handlerOnce;

extern "C" void OnInterrupt(int)
{
    // The first Ctrl-C asks the run to stop; a second one ends the process the usual way, so a
    // run that does not poll can still be interrupted.
    if (g_interrupts.fetch_add(1) > 0) {
        // SIGINT is blocked while its own handler runs, so the raised signal stays pending and
        // takes the default action once the handler returns.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
}

bool Finite(double v)
{
    return std::isfinite(v);
}

// Range, position, flags and the operation bracket, as every monitor keeps them.
struct MonitorState {
    // Kept above zero by SetRange, because Draw and SubMonitor divide by it.
    double range = 1.0;
    double pos = 0.0;
    LONG flags = 0;
    bool started = false;
    std::u16string text, title;
};

// The accessors every monitor answers alike, over its state behind one lock.  Derived may hide
// OnChanged (range changed) and OnEnded (operation ended); both are called with the lock held.
template <class Derived, class Interface>
class MonitorT : public cCoClassUnknownT<Derived, Interface>
{
public:
    HRESULT GetRange(double* range) override
    {
        if (!range) return E_POINTER;
        std::lock_guard l(m_);
        *range = s_.range;
        return S_OK;
    }
    HRESULT SetRange(double range) override
    {
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values.
        if (!(range > 0) || !Finite(range)) return E_INVALIDARG;
        std::lock_guard l(m_);
        s_.range = range;
        // Keeps the position inside the range: at position 8 of 10, a new range of 5 moves it to
        // 5.
        if (s_.pos > range) s_.pos = range;
        // The cast reaches the hook of Derived without a virtual call; the empty versions below
        // serve a class that defines none.
        static_cast<Derived*>(this)->OnChanged();
        return S_OK;
    }
    HRESULT GetPos(double* pos) override
    {
        if (!pos) return E_POINTER;
        std::lock_guard l(m_);
        *pos = s_.pos;
        return S_OK;
    }
    HRESULT GetFlags(LONG* flags) override
    {
        if (!flags) return E_POINTER;
        std::lock_guard l(m_);
        *flags = s_.flags;
        return S_OK;
    }
    HRESULT SetFlags(LONG flags) override
    {
        std::lock_guard l(m_);
        s_.flags = flags;
        return S_OK;
    }
    HRESULT SetFlagsMasked(LONG value, LONG mask) override
    {
        std::lock_guard l(m_);
        // Only bits set in mask change: flags 5 with value 2 and mask 3 give 4 | 2 = 6.
        s_.flags = (s_.flags & ~mask) | (value & mask);
        return S_OK;
    }
    HRESULT BeginOperation() override
    {
        std::lock_guard l(m_);
        // Operations do not nest: a second begin changes nothing, and a single EndOperation closes
        // the bracket.
        if (s_.started) return S_FALSE;
        s_.started = true;
        return S_OK;
    }
    HRESULT EndOperation() override
    {
        std::lock_guard l(m_);
        if (!s_.started) return S_FALSE;
        s_.started = false;
        static_cast<Derived*>(this)->OnEnded();
        return S_OK;
    }
    // The monitors have no cancel signal of their own; IsCanceled is the answer.
    HRESULT GetCancelSignal(ICancelSignal** signal) override
    {
        if (!signal) return E_POINTER;
        *signal = nullptr;
        return S_OK;
    }

protected:
    void OnChanged() {}
    void OnEnded() {}

    // The position clamped into the range (called with the lock held).
    double Clamped(double pos) const { return pos < 0 ? 0 : pos > s_.range ? s_.range : pos; }

    mutable std::mutex m_;
    MonitorState s_;
};

class ConsoleMonitor final : public MonitorT<ConsoleMonitor, ConsoleProgress>
{
    // Lets the base call OnChanged and OnEnded, which are private here.
    friend class MonitorT<ConsoleMonitor, ConsoleProgress>;

public:
    explicit ConsoleMonitor(int fd) : fd_(fd), bar_(isatty(fd) == 1) {}
    ~ConsoleMonitor() override
    {
        // Ends a bar line left open when the operation was never closed, so later output starts on
        // a fresh line.
        if (lineOpen_) Put("\n");
    }

    void* FindExtraInterface(REFIID riid) noexcept
    {
        // The class lists only ConsoleProgress, so its base interface IProgressMon is answered
        // here.
        return riid == qz::iid_of<IProgressMon>() ? static_cast<IProgressMon*>(this) : nullptr;
    }

    HRESULT SetPos(double pos) override
    {
        // NaN would pass through Clamped unchanged, as both of its comparisons are false.
        // Infinities are accepted and clamp to an end of the range.
        if (std::isnan(pos)) return E_INVALIDARG;
        std::lock_guard l(m_);
        s_.pos = Clamped(pos);
        Draw();
        return S_OK;
    }
    HRESULT SetText(LPCOLESTR text) override
    {
        return HostCall([&] {
            std::lock_guard l(m_);
            s_.text = text ? text : u"";
            Draw();
        });
    }
    HRESULT GetText(BSTR* text) override
    {
        std::lock_guard l(m_);
        return ReturnBstr(s_.text, text);
    }
    HRESULT SetTitle(LPCOLESTR title) override
    {
        return HostCall([&] {
            std::lock_guard l(m_);
            s_.title = title ? title : u"";
        });
    }
    HRESULT GetTitle(BSTR* title) override
    {
        std::lock_guard l(m_);
        return ReturnBstr(s_.title, title);
    }
    HRESULT IsCanceled(VARIANT_BOOL* canceled) override
    {
        if (!canceled) return E_POINTER;
        std::unique_lock l(m_);
        ++polls_;
        // With a count of 3, two polls only count down and the third raises the signal. The
        // counter is then set to -1, so this happens once.
        if (interruptRemaining_ > 0 && --interruptRemaining_ == 0) {
            interruptRemaining_ = -1;
            // The lock is not held while the signal is handled; the handler itself touches only
            // the atomic count.
            l.unlock();
            std::raise(SIGINT); // runs the handler on this thread before it returns
            l.lock();
        }
        // With a count of 2, two polls answer false and the third sets hookCanceled_, which then
        // stays set until a negative count clears it.
        if (hookRemaining_ == 0)
            hookCanceled_ = true;
        else if (hookRemaining_ > 0)
            --hookRemaining_;
        *canceled = ToVariantBool(hookCanceled_ || InterruptReceived());
        return S_OK;
    }
    void SetCancelAfterPolls(std::int64_t polls) override
    {
        std::lock_guard l(m_);
        hookRemaining_ = polls < 0 ? -1 : polls;
        if (polls < 0) hookCanceled_ = false;
    }
    void SetInterruptAfterPolls(std::int64_t polls) override
    {
        std::lock_guard l(m_);
        // Zero also turns the hook off, as IsCanceled acts only on a positive count.
        interruptRemaining_ = polls <= 0 ? -1 : polls;
    }
    std::int64_t PollCount() const override
    {
        std::lock_guard l(m_);
        return polls_;
    }
    bool DrawsBar() const override { return bar_; }

private:
    void OnChanged() { Draw(); }
    // The bar's line ends with the operation.
    void OnEnded()
    {
        if (lineOpen_) {
            Put("\n");
            lineOpen_ = false;
            // Forgetting the last line makes the next operation draw its bar even if it looks the
            // same.
            lastLine_.clear();
        }
    }

    void Put(const std::string& s)
    {
        std::size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return; // the bar is a courtesy: a closed terminal is not an error
            done += std::size_t(n);
        }
    }

    // Redraws the bar line when what it shows changed (called with the lock held).
    void Draw()
    {
        if (!bar_) return;
        constexpr int kWidth = 30;
        // Rounds to the nearest percent. Position 1 of 3 gives 33, so 33 * 30 / 100 = 9 marks and
        // 21 dots. The clamped position keeps this within 0 to 100, so neither string length goes
        // negative.
        int percent = int(std::floor(100.0 * s_.pos / s_.range + 0.5));
        int filled = percent * kWidth / 100;
        std::string line = "[" + std::string(std::size_t(filled), '#') +
                           std::string(std::size_t(kWidth - filled), '.') + "] ";
        std::string pct = std::to_string(percent) + "%";
        // Pads the percentage to four characters, the width of "100%", so the text after it does
        // not shift.
        line += std::string(4 - std::min<std::size_t>(4, pct.size()), ' ') + pct;
        std::string text = qz::Utf16ToUtf8(s_.text);
        if (text.size() > 60) text = text.substr(0, 57) + "...";
        if (!text.empty()) line += "  " + text;
        // Small steps that leave the visible line unchanged cost no terminal write.
        if (line == lastLine_) return;
        // Clear to the end of the line so a shorter text leaves nothing of the longer one.
        Put("\r" + line + "\x1b[K");
        lastLine_ = line;
        lineOpen_ = true;
    }

    const int fd_;
    const bool bar_;
    std::int64_t polls_ = 0;
    std::int64_t hookRemaining_ = -1;
    std::int64_t interruptRemaining_ = -1;
    bool hookCanceled_ = false;
    bool lineOpen_ = false;
    std::string lastLine_;
};

// Maps its own range onto weight units of the parent, starting at base. It keeps its parent alive,
// and the parent may itself be a SubMonitor, so shares can be nested.
class SubMonitor final : public MonitorT<SubMonitor, IProgressMon>
{
public:
    SubMonitor(ComPtr<IProgressMon> parent, double weight, double base)
        : parent_(std::move(parent)), weight_(weight), base_(base)
    {
    }

    HRESULT SetPos(double pos) override
    {
        if (std::isnan(pos)) return E_INVALIDARG;
        double mapped;
        {
            std::lock_guard l(m_);
            s_.pos = Clamped(pos);
            // With base 4 and weight 3, position 0.5 of 1.0 becomes 4 + 3 * 0.5 = 5.5 in the
            // parent.
            mapped = base_ + weight_ * (s_.pos / s_.range);
        }
        // Called after the lock is released, so the parent never runs under this monitor's lock.
        return parent_->SetPos(mapped);
    }
    HRESULT SetText(LPCOLESTR text) override { return parent_->SetText(text); }
    HRESULT GetText(BSTR* text) override { return parent_->GetText(text); }
    HRESULT SetTitle(LPCOLESTR title) override { return parent_->SetTitle(title); }
    HRESULT GetTitle(BSTR* title) override { return parent_->GetTitle(title); }
    // Sub-monitors have no cancel signal of their own; the parent's IsCanceled is the answer.
    HRESULT IsCanceled(VARIANT_BOOL* canceled) override { return parent_->IsCanceled(canceled); }

private:
    ComPtr<IProgressMon> parent_;
    const double weight_;
    const double base_;
};

} // namespace

ComPtr<ConsoleProgress> CreateConsoleProgress(int outputFd)
{
    return MakeCom<ConsoleMonitor, ConsoleProgress>(outputFd);
}

void InstallInterruptHandler()
{
    std::call_once(g_handlerOnce, [] {
        struct sigaction sa {
        };
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        // Lets interrupted system calls that support it resume after the first Ctrl-C instead of
        // failing with EINTR.
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
    });
}

bool InterruptReceived()
{
    return g_interrupts.load() > 0;
}
void ClearInterrupt()
{
    // Starts the count afresh, so the next Ctrl-C again asks for a stop instead of ending the
    // process.
    g_interrupts.store(0);
}

ComPtr<IProgressMon> CreateSubProgress(IProgressMon* parent, double weight)
{
    if (!parent) throw HostError(E_POINTER, "sub-progress without a parent monitor");
    if (!(weight > 0) || !Finite(weight))
        throw HostError(E_INVALIDARG, "sub-progress weight must be a positive number");
    double base = 0;
    // The start is read once, so create each sub-monitor only when the parent has reached the
    // point where its share begins.
    CheckHr(parent->GetPos(&base));
    return MakeCom<SubMonitor, IProgressMon>(ComPtr<IProgressMon>(parent), weight, base);
}

} // namespace qzhost
