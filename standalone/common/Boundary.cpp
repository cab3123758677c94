#include "standalone/common/Boundary.h"

#include <new>

#include "platform/bstr.h"

namespace qzhost
{
namespace
{
thread_local std::string t_lastError;
}

const std::string& LastErrorMessage() noexcept
{
    return t_lastError;
}

void SetLastErrorMessage(std::string message) noexcept
{
    try {
        t_lastError = std::move(message);
    } catch (...) {
    }
}

HRESULT HrFromCurrentException() noexcept
{
    try {
        throw;
    } catch (const HostError& e) {
        SetLastErrorMessage(e.what());
        return e.code();
    } catch (const _com_error& e) {
        SetLastErrorMessage(e.what());
        return e.Error();
    } catch (const std::bad_alloc&) {
        SetLastErrorMessage("out of memory");
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        SetLastErrorMessage(e.what());
        return E_FAIL;
    } catch (...) {
        SetLastErrorMessage("unknown error");
        return E_FAIL;
    }
}
} // namespace qzhost
