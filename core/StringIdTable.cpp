#include "core/StringIdTable.h"

#include <mutex>

#include "host/IQZW.h"

ATOM32 StringIdTable[kStringNameCount] = {};

namespace
{
std::mutex g_idsMutex;
bool g_idsRegistered = false; // set once every name has its identifier
} // namespace

HRESULT RegisterStringIds(IQZW_Application* application)
{
    std::lock_guard<std::mutex> lock(g_idsMutex);
    if (g_idsRegistered) return S_OK;
    if (!application) return E_POINTER;
    // An identifier left 0 would make unrelated messages and items share the number 0, so a
    // failure is reported and the registration repeated at the next set-up.
    HRESULT result = S_OK;
    for (std::size_t i = 0; i < kStringNameCount; ++i) {
        ATOM32 id = 0;
        HRESULT hr = application->StrToID(kStringNames[i], -1, &id);
        if (FAILED(hr) || id == 0) {
            if (SUCCEEDED(result)) result = FAILED(hr) ? hr : E_UNEXPECTED;
            id = 0;
        }
        StringIdTable[i] = id;
    }
    g_idsRegistered = SUCCEEDED(result);
    return result;
}
