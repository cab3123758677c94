// Portable COM base types: HRESULT, GUID/IID with a per-interface trait, IUnknown,
// the smart interface pointer and _com_error.  Written for this project; it mirrors the
// binary conventions the host boundary expects (interfaces are pure-virtual structs,
// reference counting, HRESULT results) without depending on any Windows header.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using ATOM32 = std::uint32_t; // PDF-name atom or string identifier registered with the host
using HWND = void*;

inline constexpr HRESULT MakeHr(std::uint32_t v)
{
    return static_cast<HRESULT>(v);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeHr(0x80004003u);
inline constexpr HRESULT E_ABORT = MakeHr(0x80004004u);
inline constexpr HRESULT E_FAIL = MakeHr(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005u);
inline constexpr HRESULT E_HANDLE = MakeHr(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057u);
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_CANCELLED = 1223;

inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD code)
{
    return code == 0 ? S_OK : MakeHr(0x80070000u | (code & 0xFFFFu));
}
// The cancelled-operation code every cancelled run ends with (0x800704C7).
inline constexpr HRESULT E_CANCELLED = HRESULT_FROM_WIN32(ERROR_CANCELLED);
// Our own code for "the document needs a password nobody gave" (FACILITY_ITF, custom).
inline constexpr HRESULT E_PASSWORD_REQUIRED = MakeHr(0x80040201u);
// Our own code for "the file is not a PDF the library can read".
inline constexpr HRESULT E_BAD_PDF = MakeHr(0x80040202u);

inline constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}

namespace qz
{
// The HRESULT for a POSIX errno value: not-found and access errors as their Win32 codes,
// ENOMEM and EINVAL as E_OUTOFMEMORY and E_INVALIDARG, anything else E_FAIL.
HRESULT HrFromErrno(int e) noexcept;
} // namespace qz
inline constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// ---------------------------------------------------------------- GUID / IID
struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;

namespace qz
{
constexpr unsigned HexDigit(char c)
{
    return (c >= '0' && c <= '9')   ? unsigned(c - '0')
           : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
           : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                    : throw "bad hex digit in GUID";
}
constexpr std::uint64_t HexRun(const char* s, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 4) | HexDigit(s[i]);
    return v;
}
// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (optionally in braces) at compile time.
constexpr GUID ParseGuid(const char* s)
{
    if (*s == '{') ++s;
    GUID g{};
    g.Data1 = std::uint32_t(HexRun(s, 8));
    g.Data2 = std::uint16_t(HexRun(s + 9, 4));
    g.Data3 = std::uint16_t(HexRun(s + 14, 4));
    g.Data4[0] = std::uint8_t(HexRun(s + 19, 2));
    g.Data4[1] = std::uint8_t(HexRun(s + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = std::uint8_t(HexRun(s + 24 + 2 * i, 2));
    return g;
}
std::string GuidToString(const GUID& g); // "{XXXXXXXX-...}" upper case

// Per-interface IID trait; specialised by QZ_DECLARE_IID.  Stands in for __uuidof.
template <class T> struct IidOf;
template <class T> constexpr const IID& iid_of()
{
    return IidOf<T>::value;
}
} // namespace qz

// Declares the IID of interface I (at namespace scope, after I is declared).
#define QZ_DECLARE_IID(I, text)                                                                    \
    template <> struct qz::IidOf<I> {                                                              \
        static constexpr IID value = qz::ParseGuid(text);                                          \
    }

// ---------------------------------------------------------------- IUnknown
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
QZ_DECLARE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");

// ---------------------------------------------------------------- _com_error
// Raised inside the plug-in for a failing host call or a missing interface pointer.
class _com_error : public std::exception
{
public:
    explicit _com_error(HRESULT hr, std::u16string description = {})
        : hr_(hr), description_(std::move(description))
    {
    }
    HRESULT Error() const noexcept { return hr_; }
    const std::u16string& Description() const noexcept { return description_; }
    const char* what() const noexcept override;

private:
    HRESULT hr_;
    std::u16string description_;
    mutable std::string what_;
};

[[noreturn]] void _com_issue_error(HRESULT hr);
[[noreturn]] void _com_issue_error(HRESULT hr, const std::u16string& description);

// Raises _com_error for a failing HRESULT; returns the (successful) code otherwise.
inline HRESULT CheckHr(HRESULT hr)
{
    if (FAILED(hr)) _com_issue_error(hr);
    return hr;
}

// ---------------------------------------------------------------- smart pointer
namespace qz::detail
{
// What the counted holders (ComPtr, StubPtr) share: one pointer that holds one reference,
// dropped by reset and on destruction.  Dereferencing while null raises _com_error(E_POINTER).
template <class T> class CountedPtr
{
public:
    void reset() noexcept
    {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const noexcept { return p_; }
    T* operator->() const
    {
        if (!p_) _com_issue_error(E_POINTER);
        return p_;
    }
    T& operator*() const
    {
        if (!p_) _com_issue_error(E_POINTER);
        return *p_;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

protected:
    CountedPtr() noexcept = default;
    // Takes a new reference on p.
    explicit CountedPtr(T* p) noexcept : p_(p)
    {
        if (p_) p_->AddRef();
    }
    CountedPtr(const CountedPtr&) = delete;
    CountedPtr& operator=(const CountedPtr&) = delete;
    ~CountedPtr() { reset(); }

    T* p_ = nullptr;
};
} // namespace qz::detail

// Reference-counted interface pointer.  Dereferencing while null raises _com_error(E_POINTER),
// as the host SDK's smart pointers do; construction from another interface queries it.
template <class T> class ComPtr : public qz::detail::CountedPtr<T>
{
    using Base = qz::detail::CountedPtr<T>;
    using Base::p_;

public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference on p.
    ComPtr(T* p) noexcept : Base(p) {}
    ComPtr(const ComPtr& o) noexcept : Base(o.p_) {}
    ComPtr(ComPtr&& o) noexcept { p_ = std::exchange(o.p_, nullptr); }
    template <class U>
    ComPtr(const ComPtr<U>& o) requires std::is_convertible_v<U*, T*> : ComPtr(o.get())
    {
    }

    ComPtr& operator=(const ComPtr& o) noexcept
    {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept
    {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p) noexcept
    {
        ComPtr(p).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept
    {
        this->reset();
        return *this;
    }

    // Adopts p without adding a reference (p came from an out parameter).
    static ComPtr Attach(T* p) noexcept
    {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    T* Detach() noexcept { return std::exchange(p_, nullptr); }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    // Releases what it holds and gives the address for an out parameter.
    T** put() noexcept
    {
        this->reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // QueryInterface for U; null when the object does not answer (no exception).
    template <class U> ComPtr<U> As() const noexcept
    {
        ComPtr<U> r;
        if (p_) p_->QueryInterface(qz::iid_of<U>(), r.put_void());
        return r;
    }
    // Creates a holder of U from any interface; null when it does not answer.
    template <class U> static ComPtr FromUnknown(U* p) noexcept
    {
        ComPtr r;
        if (p) p->QueryInterface(qz::iid_of<T>(), r.put_void());
        return r;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }
};

namespace qz
{
// True when a and b are the same COM object (compares their IUnknown identities).
bool SameObject(IUnknown* a, IUnknown* b) noexcept;
} // namespace qz
