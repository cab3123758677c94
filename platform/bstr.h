// BSTR: length-prefixed UTF-16 text allocated by the sender and freed by the receiver.
// Wide text in this project is char16_t (the host compares UTF-16 code units), never wchar_t.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com.h"

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Allocation: the 32-bit byte length sits just before the text; the text is NUL-terminated.
BSTR SysAllocString(LPCOLESTR text);                       // null text gives null
BSTR SysAllocStringLen(LPCOLESTR text, std::uint32_t len); // text may be null: zero-filled
void SysFreeString(BSTR s) noexcept;                       // null is fine
std::uint32_t SysStringLen(BSTR s) noexcept;               // characters; 0 for null

namespace qz
{
BSTR AllocBstr(std::u16string_view text);      // raises _com_error(E_OUTOFMEMORY) on failure
std::u16string_view BstrView(BSTR s) noexcept; // null gives empty

// UTF-8 <-> UTF-16.  Invalid input sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
} // namespace qz

// Owning BSTR holder (move-only).  Hands its text to an out parameter with put().
class Bstr
{
public:
    Bstr() noexcept = default;
    Bstr(std::u16string_view text) : s_(qz::AllocBstr(text)) {}
    Bstr(const char16_t* text) : Bstr(std::u16string_view(text ? text : u"")) {}
    explicit Bstr(std::string_view utf8) : Bstr(std::u16string_view(qz::Utf8ToUtf16(utf8))) {}
    Bstr(const Bstr& o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
    Bstr(Bstr&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    ~Bstr() { SysFreeString(s_); }
    Bstr& operator=(Bstr o) noexcept
    {
        std::swap(s_, o.s_);
        return *this;
    }

    static Bstr Attach(BSTR s) noexcept
    {
        Bstr b;
        b.s_ = s;
        return b;
    }
    BSTR Detach() noexcept
    {
        BSTR s = s_;
        s_ = nullptr;
        return s;
    }
    // A copy for a receiver that frees it.
    BSTR Copy() const { return s_ ? SysAllocStringLen(s_, SysStringLen(s_)) : nullptr; }
    BSTR* put() noexcept
    {
        SysFreeString(s_);
        s_ = nullptr;
        return &s_;
    }

    BSTR get() const noexcept { return s_; }
    std::u16string_view view() const noexcept { return qz::BstrView(s_); }
    std::u16string str() const { return std::u16string(view()); }
    std::string utf8() const { return qz::Utf16ToUtf8(view()); }
    std::uint32_t length() const noexcept { return SysStringLen(s_); }
    bool empty() const noexcept { return length() == 0; }
    explicit operator bool() const noexcept { return s_ != nullptr; }

    friend bool operator==(const Bstr& a, const Bstr& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const Bstr& a, std::u16string_view b) noexcept { return a.view() == b; }

private:
    BSTR s_ = nullptr;
};

// Writes a new BSTR for text into *out; E_POINTER for a missing out pointer,
// E_OUTOFMEMORY when it cannot be allocated.  For host-facing getters.
HRESULT ReturnBstr(std::u16string_view text, BSTR* out) noexcept;
