// The one place where the stand-in host turns C++ exceptions into HRESULTs.  Every method of a
// stand-in class that the plug-in calls runs its body through HostCall, so no exception crosses
// the interface boundary.
#pragma once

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

template <class F> HRESULT HostCall(F&& body) noexcept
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

} // namespace qzhost
