/*
 * Empties, frees and copies tagged values. VariantCopy clears its destination first, so dst must
 * already hold an initialised value, while VariantInit overwrites without freeing.
 */
#include "platform/variant.h"

void VariantInit(VARIANT* v) noexcept
{
    if (!v) return;
    v->vt = VT_EMPTY;
    v->lVal = 0;
}

HRESULT VariantClear(VARIANT* v) noexcept
{
    if (!v) return E_POINTER;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    else if (v->vt == VT_UNKNOWN && v->punkVal)
        v->punkVal->Release();
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) noexcept
{
    if (!dst || !src) return E_POINTER;
    VariantClear(dst);
    *dst = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        dst->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!dst->bstrVal) {
            // dst still holds src's string pointer from the plain copy; emptying it keeps a later
            // clear from freeing src's string.
            VariantInit(dst);
            return E_OUTOFMEMORY;
        }
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
        src->punkVal->AddRef();
    }
    return S_OK;
}
