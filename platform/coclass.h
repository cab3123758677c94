// Reference-counting bases for this project's own objects.
//  - cCoClassStub: the minimal counted base of internal shared objects (no interface map).
//  - cCoClassUnknownT<Derived, Interfaces...>: a COM class answering IUnknown and the listed
//    interfaces (its static interface map), deleting itself when its count reaches 0.
#pragma once

#include <atomic>
#include <type_traits>

#include "platform/com.h"

// A new object starts at count 0; the first holder takes the first reference.
class cCoClassStub
{
public:
    cCoClassStub() noexcept = default;
    cCoClassStub(const cCoClassStub&) noexcept : count_(0) {}
    cCoClassStub& operator=(const cCoClassStub&) noexcept { return *this; }
    virtual ~cCoClassStub() = default;

    virtual std::int32_t AddRef() noexcept { return ++count_; }
    virtual std::int32_t Release() noexcept
    {
        std::int32_t n = --count_;
        if (n == 0) delete this;
        return n;
    }
    std::int32_t RefCount() const noexcept { return count_.load(); }

private:
    std::atomic<std::int32_t> count_{0};
};

// Counted holder for cCoClassStub-derived objects (the same semantics as ComPtr).
template <class T> class StubPtr : public qz::detail::CountedPtr<T>
{
    using Base = qz::detail::CountedPtr<T>;
    using Base::p_;

public:
    StubPtr() noexcept = default;
    StubPtr(std::nullptr_t) noexcept {}
    StubPtr(T* p) noexcept : Base(p) {}
    StubPtr(const StubPtr& o) noexcept : Base(o.p_) {}
    StubPtr(StubPtr&& o) noexcept { p_ = std::exchange(o.p_, nullptr); }
    template <class U>
    StubPtr(const StubPtr<U>& o) requires std::is_convertible_v<U*, T*> : StubPtr(o.get())
    {
    }
    StubPtr& operator=(StubPtr o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    friend bool operator==(const StubPtr& a, const StubPtr& b) noexcept { return a.p_ == b.p_; }
};

template <class T, class... Args> StubPtr<T> MakeStub(Args&&... args)
{
    return StubPtr<T>(new T(std::forward<Args>(args)...));
}

namespace qz::detail
{
template <class Self, class I, class... Rest> void* FindInterface(Self* self, REFIID riid) noexcept
{
    if (riid == qz::iid_of<I>()) return static_cast<I*>(self);
    if constexpr (sizeof...(Rest) > 0)
        return FindInterface<Self, Rest...>(self, riid);
    else
        return nullptr;
}
} // namespace qz::detail

// COM class over one or more interfaces.  Derived lists its interfaces (each derives from
// IUnknown); IUnknown resolves to the first.  Extra interfaces reachable only through a base
// interface (e.g. IQZW_FormatConverter under IQZW_ExportConverter) are named in
// ExtraInterfaces via Derived::FindExtraInterface when needed.
template <class Derived, class First, class... Rest>
class cCoClassUnknownT : public First, public Rest...
{
public:
    cCoClassUnknownT() noexcept = default;
    virtual ~cCoClassUnknownT() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        void* p = nullptr;
        if (riid == qz::iid_of<IUnknown>())
            p = static_cast<First*>(this);
        else
            p = qz::detail::FindInterface<cCoClassUnknownT, First, Rest...>(this, riid);
        if (!p) p = static_cast<Derived*>(this)->FindExtraInterface(riid);
        if (!p) return E_NOINTERFACE;
        static_cast<IUnknown*>(static_cast<First*>(this))->AddRef();
        *ppv = p;
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++count_); }
    ULONG Release() override
    {
        long n = --count_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    // Derived classes may hide this to answer further interface ids (base interfaces).
    void* FindExtraInterface(REFIID) noexcept { return nullptr; }

    // The object as IUnknown (its identity).
    IUnknown* Identity() noexcept { return static_cast<First*>(this); }

private:
    std::atomic<long> count_{0};
};

// Creates a COM object and hands out one reference in a ComPtr.
template <class T, class I = T, class... Args> ComPtr<I> MakeCom(Args&&... args)
{
    return ComPtr<I>(static_cast<I*>(new T(std::forward<Args>(args)...)));
}
