#include "core/PdfNameAtomTable.h"

#include <mutex>

#include "host/IQZS.h"

ATOM32 PdfNameAtomTable[kPdfNameCount] = {};

namespace
{
std::mutex g_atomsMutex;
bool g_atomsRegistered = false; // set once every name has its atom
} // namespace

HRESULT RegisterPdfNameAtoms(IQZS_Library* library)
{
    std::lock_guard<std::mutex> lock(g_atomsMutex);
    if (g_atomsRegistered) return S_OK;
    if (!library) return E_POINTER;
    // A failed registration must not pass unnoticed: an atom left 0 would compare equal to
    // the 0 that the library's getters give for an absent key or name.
    HRESULT result = S_OK;
    for (std::size_t i = 0; i < kPdfNameCount; ++i) {
        ATOM32 atom = 0;
        HRESULT hr = library->StrToAtom(kPdfNames[i], &atom);
        if (FAILED(hr) || atom == 0) {
            if (SUCCEEDED(result)) result = FAILED(hr) ? hr : E_UNEXPECTED;
            atom = 0;
        }
        PdfNameAtomTable[i] = atom;
    }
    g_atomsRegistered = SUCCEEDED(result);
    return result;
}
