// The reader-writer lock of one document, re-entrant per thread.  The core document and its
// object-level document share one instance (the object-level document makes it; its exclusive
// Lock is the write lock), so that every lock a conversion takes on either of them excludes the
// same other threads.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/com.h"

namespace qzhost
{

class DocRWLock
{
public:
    // wait: −1 without time-out, 0 a single try, n > 0 at most n milliseconds.
    // Results: S_OK taken, S_FALSE not taken in time, E_ACCESSDENIED when taking it could never
    // succeed (the write lock asked by a thread that holds read locks while other threads read
    // too: waiting would dead-lock).
    //
    // A thread that holds the write lock may take the write and the read lock again; a thread
    // that holds read locks may take more even while a writer waits (otherwise it would wait
    // for itself).  A thread that is the only reader may take the write lock.
    HRESULT LockWrite(long wait);
    HRESULT LockRead(long wait);
    // E_UNEXPECTED when the calling thread holds no such lock.
    HRESULT UnlockWrite();
    HRESULT UnlockRead();

    // For tests and diagnostics.
    bool HeldForWriteByThisThread() const;
    int ReadDepthOfThisThread() const;

private:
    template <class Pred> bool WaitFor(std::unique_lock<std::mutex>& lk, long wait, Pred ready);

    mutable std::mutex m_;
    std::condition_variable changed_;
    std::thread::id writer_;
    int writeDepth_ = 0;
    int writersWaiting_ = 0;
    std::map<std::thread::id, int> readers_;
};

} // namespace qzhost
