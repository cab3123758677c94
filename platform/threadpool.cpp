#include "platform/threadpool.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace qz
{

// One running ForEach.  Indices are claimed one at a time from next; done counts the claimed
// indices whose call has ended (or that were passed over after a failure), so the loop is over
// when done reaches the range's size.  Workers hold the loop by shared pointer: one may still
// claim (and find nothing) after the caller has returned.
struct ThreadPool::Loop {
    std::size_t begin = 0;
    std::size_t count = 0;
    const std::function<void(std::size_t)>* body = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;     // guarded by mutex
    std::exception_ptr error; // the first failure, guarded by mutex
};

ThreadPool::ThreadPool(unsigned threads)
{
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    try {
        for (unsigned i = 1; i < threads; ++i)
            workers_.emplace_back([this] { WorkerMain(); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_)
            t.join();
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_)
        t.join();
}

void ThreadPool::Work(Loop& loop)
{
    std::size_t ended = 0;
    for (;;) {
        std::size_t i = loop.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= loop.count) break;
        if (!loop.failed.load(std::memory_order_relaxed)) {
            try {
                (*loop.body)(loop.begin + i);
            } catch (...) {
                std::lock_guard lock(loop.mutex);
                if (!loop.error) loop.error = std::current_exception();
                loop.failed = true;
            }
        }
        ++ended;
    }
    if (ended == 0) return;
    std::lock_guard lock(loop.mutex);
    loop.done += ended;
    if (loop.done == loop.count) loop.finished.notify_all();
}

void ThreadPool::WorkerMain()
{
    for (;;) {
        std::shared_ptr<Loop> loop;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Queued loops belong to callers that are waiting for them, so they are worked
            // before stopping (the destructor runs only when no loop is running anyway).
            if (queue_.empty()) return;
            loop = std::move(queue_.front());
            queue_.pop_front();
        }
        Work(*loop);
    }
}

void ThreadPool::ForEach(std::size_t begin, std::size_t end,
                         const std::function<void(std::size_t)>& body)
{
    if (end <= begin) return;
    auto loop = std::make_shared<Loop>();
    loop->begin = begin;
    loop->count = end - begin;
    loop->body = &body;
    // Invite at most one worker per index beyond the caller's own.
    std::size_t helpers = std::min<std::size_t>(workers_.size(), loop->count - 1);
    if (helpers > 0) {
        {
            std::lock_guard lock(mutex_);
            for (std::size_t k = 0; k < helpers; ++k)
                queue_.push_back(loop);
        }
        if (helpers == workers_.size())
            wake_.notify_all();
        else
            for (std::size_t k = 0; k < helpers; ++k)
                wake_.notify_one();
    }
    Work(*loop);
    std::unique_lock lock(loop->mutex);
    loop->finished.wait(lock, [&] { return loop->done == loop->count; });
    if (loop->error) std::rethrow_exception(loop->error);
}

} // namespace qz
