// A counted reference to a cCoClassStub-derived object that may be held, copied, shared and
// released where T is only forward-declared.  The context holds the objects of the colour and
// resource subsystems this way, so its header does not depend on theirs; get() and reset(T*)
// need T complete and are used only by code that knows the type.
#pragma once

#include <utility>

#include "platform/coclass.h"

template <class T> class StubRef
{
public:
    StubRef() noexcept = default;
    StubRef(const StubRef& o) noexcept : p_(o.p_)
    {
        if (p_) p_->AddRef();
    }
    StubRef(StubRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~StubRef() { clear(); }
    StubRef& operator=(StubRef o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }

    // Takes a new reference on p.
    void reset(T* p) noexcept { *this = StubRef(static_cast<cCoClassStub*>(p)); }
    void clear() noexcept
    {
        if (cCoClassStub* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const noexcept { return static_cast<T*>(p_); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Whether both name the same object.
    friend bool operator==(const StubRef& a, const StubRef& b) noexcept { return a.p_ == b.p_; }

private:
    explicit StubRef(cCoClassStub* p) noexcept : p_(p)
    {
        if (p_) p_->AddRef();
    }
    cCoClassStub* p_ = nullptr;
};
