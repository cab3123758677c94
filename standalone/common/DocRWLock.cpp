/*
 * Lets many threads read or one thread write, counting depth per thread so that nested calls on
 * one thread do not block each other. All state is guarded by m_, and waiting goes through WaitFor
 * on changed_, which is notified when a thread's read or write depth falls to zero and when a
 * waiting writer gives up. Every successful lock call needs its own unlock on the same thread.
 */
#include "standalone/common/DocRWLock.h"

#include <chrono>

namespace qzhost
{

template <class Pred>
bool DocRWLock::WaitFor(std::unique_lock<std::mutex>& lk, long wait, Pred ready)
{
    if (ready()) return true;
    if (wait == 0) return false;
    if (wait < 0) {
        changed_.wait(lk, ready);
        return true;
    }
    return changed_.wait_for(lk, std::chrono::milliseconds(wait), ready);
}

HRESULT DocRWLock::LockWrite(long wait)
{
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(m_);
    if (writeDepth_ > 0 && writer_ == me) {
        ++writeDepth_;
        return S_OK;
    }
    const bool iRead = readers_.count(me) != 0;
    auto otherReaders = [&] { return readers_.size() - (readers_.count(me) ? 1 : 0); };
    // The caller's own reads do not count. If A and B both read and A asks to write, A is refused
    // at once: B might ask as well, and neither would ever let go.
    if (iRead && otherReaders() > 0) return E_ACCESSDENIED;
    ++writersWaiting_;
    const bool got = WaitFor(lk, wait, [&] { return writeDepth_ == 0 && otherReaders() == 0; });
    --writersWaiting_;
    if (!got) {
        changed_.notify_all(); // readers held back by this waiting writer may go on
        return S_FALSE;
    }
    writer_ = me;
    writeDepth_ = 1;
    return S_OK;
}

HRESULT DocRWLock::LockRead(long wait)
{
    const auto me = std::this_thread::get_id();
    std::unique_lock lk(m_);
    auto it = readers_.find(me);
    if (it != readers_.end() || (writeDepth_ > 0 && writer_ == me)) {
        // The read count rises even under the thread's own write lock, so UnlockWrite may come
        // first and leave the read lock standing.
        ++readers_[me];
        return S_OK;
    }
    // New readers give way to a waiting writer, so a stream of readers cannot starve it.
    if (!WaitFor(lk, wait, [&] { return writeDepth_ == 0 && writersWaiting_ == 0; }))
        return S_FALSE;
    ++readers_[me];
    return S_OK;
}

HRESULT DocRWLock::UnlockWrite()
{
    std::unique_lock lk(m_);
    if (writeDepth_ == 0 || writer_ != std::this_thread::get_id()) return E_UNEXPECTED;
    if (--writeDepth_ == 0) {
        writer_ = {};
        lk.unlock();
        changed_.notify_all();
    }
    return S_OK;
}

HRESULT DocRWLock::UnlockRead()
{
    std::unique_lock lk(m_);
    auto it = readers_.find(std::this_thread::get_id());
    if (it == readers_.end()) return E_UNEXPECTED;
    if (--it->second == 0) {
        readers_.erase(it);
        lk.unlock();
        changed_.notify_all();
    }
    return S_OK;
}

bool DocRWLock::HeldForWriteByThisThread() const
{
    std::lock_guard lk(m_);
    return writeDepth_ > 0 && writer_ == std::this_thread::get_id();
}

int DocRWLock::ReadDepthOfThisThread() const
{
    std::lock_guard lk(m_);
    auto it = readers_.find(std::this_thread::get_id());
    return it == readers_.end() ? 0 : it->second;
}

} // namespace qzhost
