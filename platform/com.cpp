/*
 * Maps errno values to HRESULTs, prints GUIDs, compares COM objects by identity and raises
 * _com_error, whose text is built on the first what() call and then kept in the exception.
 */
#include "platform/com.h"

#include <cerrno>
#include <cstdio>

#include "platform/bstr.h"

namespace qz
{
HRESULT HrFromErrno(int e) noexcept
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENOMEM:
        return E_OUTOFMEMORY;
    case EINVAL:
        return E_INVALIDARG;
    default:
        return E_FAIL;
    }
}

std::string GuidToString(const GUID& g)
{
    // Braces, hyphens and 32 hex digits make 38 characters, 39 with the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

bool SameObject(IUnknown* a, IUnknown* b) noexcept
{
    if (a == b) return true;
    if (!a || !b) return false;
    // One object can have different addresses for its different interfaces, so both are asked for
    // IUnknown; the holders release those references on return.
    ComPtr<IUnknown> ua, ub;
    a->QueryInterface(iid_of<IUnknown>(), ua.put_void());
    b->QueryInterface(iid_of<IUnknown>(), ub.put_void());
    // Without the test of ua, two failed queries would compare as equal nulls.
    return ua && ua.get() == ub.get();
}
} // namespace qz

const char* _com_error::what() const noexcept
{
    try {
        if (what_.empty()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "HRESULT 0x%08X", unsigned(hr_));
            what_ = buf;
            if (!description_.empty()) what_ += ": " + qz::Utf16ToUtf8(description_);
        }
        return what_.c_str();
    } catch (...) {
        // Building the text can throw on allocation, which must not leave a noexcept function.
        return "_com_error";
    }
}

void _com_issue_error(HRESULT hr)
{
    throw _com_error(hr);
}
void _com_issue_error(HRESULT hr, const std::u16string& description)
{
    throw _com_error(hr, description);
}
