// Minimal VARIANT: the subset the host boundary uses (empty, 32-bit integer, boolean,
// BSTR, IUnknown, double).
#pragma once

#include <cstdint>

#include "platform/bstr.h"
#include "platform/com.h"

using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;
inline constexpr VARIANT_BOOL ToVariantBool(bool b)
{
    return b ? VARIANT_TRUE : VARIANT_FALSE;
}

enum VARTYPE_ : std::uint16_t {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
};
using VARTYPE = std::uint16_t;

// vt tells which union member is live. The struct has no destructor and its plain assignment
// copies pointers without ownership, so owners go through VariantClear and VariantCopy.
struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    union {
        std::int32_t lVal;
        double dblVal;
        BSTR bstrVal;
        VARIANT_BOOL boolVal;
        IUnknown* punkVal;
    };
    VARIANT() : lVal(0) {}
};

void VariantInit(VARIANT* v) noexcept;
HRESULT VariantClear(VARIANT* v) noexcept; // frees a BSTR, releases an IUnknown
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) noexcept;

// Owning VARIANT holder.
class Variant
{
public:
    Variant() noexcept = default;
    Variant(std::int32_t v) noexcept
    {
        v_.vt = VT_I4;
        v_.lVal = v;
    }
    Variant(double v) noexcept
    {
        v_.vt = VT_R8;
        v_.dblVal = v;
    }
    Variant(bool v) noexcept
    {
        v_.vt = VT_BOOL;
        v_.boolVal = ToVariantBool(v);
    }
    Variant(std::u16string_view text)
    {
        v_.vt = VT_BSTR;
        v_.bstrVal = qz::AllocBstr(text);
    }
    // Without this overload a char16_t pointer would convert to bool rather than to a string view.
    // The text must be non-null and zero-terminated.
    Variant(const char16_t* text) : Variant(std::u16string_view(text)) {}
    // Takes a reference of its own, given back by the destructor. A null p still makes a
    // VT_UNKNOWN value, which clearing and copying tolerate.
    Variant(IUnknown* p) noexcept
    {
        v_.vt = VT_UNKNOWN;
        v_.punkVal = p;
        if (p) p->AddRef();
    }
    Variant(const Variant& o) { VariantCopy(&v_, &o.v_); }
    Variant& operator=(const Variant& o)
    {
        // Clearing first would free the very value about to be copied when an object is assigned
        // to itself.
        if (this != &o) {
            VariantClear(&v_);
            VariantCopy(&v_, &o.v_);
        }
        return *this;
    }
    ~Variant() { VariantClear(&v_); }

    const VARIANT& get() const noexcept { return v_; }
    // For out parameters: the old value is freed first, and whatever is then written through the
    // pointer belongs to this holder.
    VARIANT* put() noexcept
    {
        VariantClear(&v_);
        return &v_;
    }
    operator const VARIANT&() const noexcept { return v_; }

private:
    VARIANT v_;
};
