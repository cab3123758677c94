// A fixed set of worker threads with a parallel for-each over an index range.  The number of
// threads is chosen by whoever makes the pool (the machine's core count is only a default), so
// that a measurement can compare one thread with eight on any machine.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qz
{

class ThreadPool
{
public:
    // A pool whose ForEach runs on threads threads: the calling thread and threads − 1 workers
    // started here (0 means the machine's hardware concurrency).  A pool of 1 starts no thread
    // and runs every loop on the caller.  Throws std::system_error when a thread cannot start
    // (the workers already started are stopped first).
    explicit ThreadPool(unsigned threads);
    ~ThreadPool(); // waits for the workers to stop; no ForEach may be running
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Threads a loop runs on, the caller included.
    unsigned Threads() const { return unsigned(workers_.size()) + 1; }

    // Calls body(i) for every i in [begin, end), each index exactly once, on the pool's workers
    // and the calling thread, and returns when every call has returned.  When a call throws,
    // indices not yet started are not started, and the first exception is rethrown here after
    // every started call has ended.  Safe to call from several threads at once and from inside
    // a body (a nested loop): the thread that starts a loop works on it itself until no index
    // is left, and waits only for indices other threads are running, so nesting cannot
    // deadlock.
    void ForEach(std::size_t begin, std::size_t end, const std::function<void(std::size_t)>& body);

private:
    struct Loop;
    void WorkerMain();
    static void Work(Loop& loop);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Loop>> queue_; // one entry per worker invited to a loop
    bool stopping_ = false;
};

} // namespace qz
