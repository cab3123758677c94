// Small helpers the colour manager's sources share: colour-space queries that raise on a
// missing space, object identity, and the document's write lock held for a scope.
#pragma once

#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"
#include "platform/coclass.h"

namespace colorspace
{

// IQZK_Color::GetType of a pattern colour.
inline constexpr LONG kColorPattern = 10;

inline LONG TypeOf(IQZK_ColorSpace* space)
{
    if (!space) throw _com_error(E_POINTER);
    LONG t = -1;
    CheckHr(space->GetType(&t));
    return t;
}

inline LONG IdOf(IQZK_ColorSpace* space)
{
    if (!space) throw _com_error(E_POINTER);
    LONG id = 0;
    CheckHr(space->GetProfileId(&id));
    return id;
}

inline std::uint32_t CountOf(IQZK_ColorSpace* space)
{
    if (!space) return 0;
    LONG n = 0;
    CheckHr(space->GetComponentCount(&n));
    return n > 0 ? std::uint32_t(n) : 0;
}

inline ComPtr<IUnknown> IdentityOf(IUnknown* object)
{
    ComPtr<IUnknown> u;
    if (object) object->QueryInterface(qz::iid_of<IUnknown>(), u.put_void());
    return u;
}

// The same object by IUnknown identity; false when either is missing.
inline bool SameSpace(IQZK_ColorSpace* a, IQZK_ColorSpace* b)
{
    if (!a || !b) return false;
    if (a == b) return true;
    ComPtr<IUnknown> ua = IdentityOf(a), ub = IdentityOf(b);
    return ua && ua.get() == ub.get();
}

// The state's transfer function when it has one that is not the identity.
inline ComPtr<IQZK_TransferFunction> ActiveTransfer(IQZK_GraphicsState* state)
{
    if (!state) return {};
    ComPtr<IQZK_TransferFunction> f;
    CheckHr(state->GetTransferFunction(f.put()));
    if (!f) return {};
    VARIANT_BOOL identity = VARIANT_TRUE;
    CheckHr(f->IsIdentity(&identity));
    return identity ? ComPtr<IQZK_TransferFunction>() : f;
}

inline ComPtr<IQZS_Object> ObjectOf(IQZK_ColorSpace* space)
{
    ComPtr<IQZS_Object> object;
    if (space) CheckHr(space->GetObject(object.put()));
    return object;
}

inline ComPtr<IQZK_ColorSpace> BaseOf(IQZK_ColorSpace* space)
{
    ComPtr<IQZK_ColorSpace> base;
    if (space) CheckHr(space->GetBaseSpace(base.put()));
    return base;
}

// Item index of an array object; none for another object or an index out of range.
inline ComPtr<IQZS_Object> ItemOf(IQZS_Object* array, int index)
{
    if (!array) return {};
    int type = 0, count = 0;
    CheckHr(array->GetType(&type));
    if (type != QZS_ARRAY) return {};
    CheckHr(array->GetCount(&count));
    if (index < 0 || index >= count) return {};
    ComPtr<IQZS_Object> item;
    CheckHr(array->GetItem(index, item.put()));
    return item;
}

inline int CountOfArray(IQZS_Object* array)
{
    if (!array) return 0;
    int type = 0, count = 0;
    CheckHr(array->GetType(&type));
    if (type != QZS_ARRAY) return 0;
    CheckHr(array->GetCount(&count));
    return count;
}

// The document's write lock, taken without time limit for the scope; work goes on unlocked
// when the document has no lock or locking fails.
class ScopedWriteLock
{
public:
    explicit ScopedWriteLock(IQZK_Document* document)
    {
        if (!document) return;
        ComPtr<IQZK_DocLock> lock;
        if (FAILED(document->QueryInterface(qz::iid_of<IQZK_DocLock>(), lock.put_void())) || !lock)
            return;
        if (SUCCEEDED(lock->LockWrite(-1))) lock_ = lock;
    }
    ~ScopedWriteLock()
    {
        if (lock_) lock_->UnlockWrite();
    }
    ScopedWriteLock(const ScopedWriteLock&) = delete;
    ScopedWriteLock& operator=(const ScopedWriteLock&) = delete;

private:
    ComPtr<IQZK_DocLock> lock_;
};

} // namespace colorspace
