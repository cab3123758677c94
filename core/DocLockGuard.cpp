/*
 * Ties a document's read or write lock to a scope, with a non-null lock_ as the sign that there is
 * something to unlock.
 */
#include "core/DocLockGuard.h"

namespace
{
// Waits without a time limit.
constexpr LONG kWaitForever = -1;
} // namespace

DocLockGuard::DocLockGuard(ComPtr<IUnknown> document, bool exclusive) : exclusive_(exclusive)
{
    ComPtr<IQZK_DocLock> lock;
    HRESULT hr = document->QueryInterface(qz::iid_of<IQZK_DocLock>(), lock.put_void());
    document.reset();
    if (hr == E_NOINTERFACE) return;
    CheckHr(hr);
    if (!lock) return;
    CheckHr(exclusive ? lock->LockWrite(kWaitForever) : lock->LockRead(kWaitForever));
    // Stored only once the lock call has succeeded, so the destructor never unlocks a lock that
    // was not obtained.
    lock_ = std::move(lock);
}

DocLockGuard::~DocLockGuard()
{
    if (!lock_) return;
    if (exclusive_)
        lock_->UnlockWrite();
    else
        lock_->UnlockRead();
}
