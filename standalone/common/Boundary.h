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

// The text of the last error turned into an HRESULT on this thread ("" when none).
const std::string& LastErrorMessage() noexcept;
void SetLastErrorMessage(std::string message) noexcept;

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
