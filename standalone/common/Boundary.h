// The one place where the stand-in host turns C++ exceptions into HRESULTs.  Every method of a
// stand-in class that the plug-in calls runs its body through HostCall, so no exception crosses
// the interface boundary.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/com.h"

namespace qzhost
{

// An error with an HRESULT and a message; the stand-in throws it where the code matters.
class HostError : public std::runtime_error
{
public:
    HostError(HRESULT hr, const std::string& message) : std::runtime_error(message), hr_(hr) {}
    HRESULT code() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

// Maps the exception in flight to an HRESULT (HostError's code, _com_error's, E_OUTOFMEMORY for
// bad_alloc, E_FAIL otherwise) and remembers its text as this thread's last error message.
HRESULT HrFromCurrentException() noexcept;

// The text of the last error turned into an HRESULT on this thread ("" when none).  Every
// message passes through SetLastErrorMessage, which shows registered files by their shown
// names (ShowFileNames).
const std::string& LastErrorMessage() noexcept;
void SetLastErrorMessage(std::string message) noexcept;

// The name under which the file at path appears in messages, for as long as owner keeps it: a
// working copy is shown as the user's file it copies, so that a library's message about the
// copy (qpdf names the file it reads in every exception) names the file the user gave.  An
// empty shownAs, or a shownAs equal to path, ends owner's entry; another owner's entry for the
// same path is left alone.
void SetShownFileName(const void* owner, const std::string& path,
                      const std::string& shownAs) noexcept;
// text with every path that has a shown name replaced by that name, longer paths first.
std::string ShowFileNames(std::string text);

// The host-call epoch, for caches of what the stand-in's PDF objects hold.  Every edit the
// stand-in makes to a document's objects happens inside a host call (the save included), and a
// host call moves the epoch when it starts and again when it ends; the structure library's own
// object calls, which do not move it, move it for each edit they make (NoteObjectsEdited).  So a
// value read from the objects at epoch e is still what they hold while the epoch is e and no
// host call is running on any thread (HostCallsRunning() == 0): a call that is running may be
// editing, or may already have edited and not yet ended.
namespace detail
{
extern std::atomic<std::uint64_t> g_hostEpoch;
extern std::atomic<long> g_hostCallsRunning;
} // namespace detail

inline std::uint64_t HostEpoch() noexcept
{
    return detail::g_hostEpoch.load();
}
inline long HostCallsRunning() noexcept
{
    return detail::g_hostCallsRunning.load();
}
inline void NoteObjectsEdited() noexcept
{
    ++detail::g_hostEpoch;
}

// HostCall without the epoch: only for calls that note every edit they make themselves.
template <class F> HRESULT UntrackedHostCall(F&& body) noexcept
{
    try {
        if constexpr (std::is_same_v<decltype(body()), HRESULT>)
            return body();
        else {
            body();
            return S_OK;
        }
    } catch (...) {
        return HrFromCurrentException();
    }
}

template <class F> HRESULT HostCall(F&& body) noexcept
{
    // Running before the epoch moves, and the epoch moves before it stops running, so a reader
    // that sees the call ended also sees the epoch it moved.
    ++detail::g_hostCallsRunning;
    ++detail::g_hostEpoch;
    const HRESULT hr = UntrackedHostCall(body);
    ++detail::g_hostEpoch;
    --detail::g_hostCallsRunning;
    return hr;
}

} // namespace qzhost
