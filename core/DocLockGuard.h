// Scoped hold of a document's reader-writer lock (IQZK_DocLock), exclusive or shared, taken
// without a time limit and released at scope end.  A document without the lock interface is
// not locked.
#pragma once

#include "host/IQZK.h"

class DocLockGuard
{
public:
    // Queries document for IQZK_DocLock and takes its write (exclusive) or read lock.  A query
    // failure other than E_NOINTERFACE, a missing document (E_POINTER) and a failing lock call
    // raise _com_error; E_NOINTERFACE leaves the guard without a lock.  The document reference
    // is released before the constructor returns.
    DocLockGuard(ComPtr<IUnknown> document, bool exclusive);
    // Unlocks the side that was taken (nothing without a lock interface); never raises.
    ~DocLockGuard();
    DocLockGuard(const DocLockGuard&) = delete;
    DocLockGuard& operator=(const DocLockGuard&) = delete;

    bool IsLocked() const noexcept { return static_cast<bool>(lock_); }
    bool IsExclusive() const noexcept { return exclusive_; }

private:
    ComPtr<IQZK_DocLock> lock_;
    bool exclusive_;
};
