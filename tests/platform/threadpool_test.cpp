#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/threadpool.h"

namespace
{

// Every index of the range is visited exactly once, for ranges smaller than, equal to and much
// larger than the thread count, and for a range that does not start at 0.
TEST(ThreadPool, VisitsEveryIndexOnce)
{
    struct Case {
        unsigned threads;
        std::size_t begin, end;
    };
    const Case cases[] = {
        {1, 0, 0},  {1, 0, 1},   {1, 0, 1000},  {2, 0, 1},   {2, 0, 2},      {3, 5, 6},
        {4, 0, 3},  {4, 0, 4},   {4, 0, 5},     {8, 0, 7},   {8, 0, 100000}, {8, 17, 5017},
        {16, 0, 1}, {16, 0, 64}, {0, 0, 10000}, {8, 10, 10}, {8, 10, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.threads << " threads, [" << c.begin << ", " << c.end << ")");
        qz::ThreadPool pool(c.threads);
        EXPECT_GE(pool.Threads(), 1u);
        if (c.threads) EXPECT_EQ(pool.Threads(), c.threads);
        std::size_t n = c.end > c.begin ? c.end - c.begin : 0;
        std::vector<std::atomic<int>> hits(c.end + 1);
        pool.ForEach(c.begin, c.end, [&](std::size_t i) {
            ASSERT_GE(i, c.begin);
            ASSERT_LT(i, c.end);
            hits[i].fetch_add(1);
        });
        std::size_t visited = 0;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            int want = (i >= c.begin && i < c.end) ? 1 : 0;
            EXPECT_EQ(hits[i].load(), want) << "index " << i;
            visited += std::size_t(hits[i].load());
        }
        EXPECT_EQ(visited, n);
        // The same pool serves the next loop as well.
        std::atomic<std::size_t> again{0};
        pool.ForEach(c.begin, c.end, [&](std::size_t) { again.fetch_add(1); });
        EXPECT_EQ(again.load(), n);
    }
}

// With eight threads the work really is spread: a loop whose calls wait for each other until
// eight of them are running at once can only finish when eight threads run it.
TEST(ThreadPool, RunsOnAsManyThreadsAsAsked)
{
    qz::ThreadPool pool(8);
    std::atomic<int> arrived{0};
    std::mutex m;
    std::set<std::thread::id> ids;
    pool.ForEach(0, 8, [&](std::size_t) {
        {
            std::lock_guard lock(m);
            ids.insert(std::this_thread::get_id());
        }
        arrived.fetch_add(1);
        while (arrived.load() < 8)
            std::this_thread::yield();
    });
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_TRUE(ids.count(std::this_thread::get_id())) << "the caller takes part";

    qz::ThreadPool single(1);
    std::set<std::thread::id> one;
    single.ForEach(0, 1000, [&](std::size_t) { one.insert(std::this_thread::get_id()); });
    EXPECT_EQ(one, std::set<std::thread::id>{std::this_thread::get_id()});
}

// A call that throws: the exception reaches the caller, after every call that had started has
// ended (none runs after ForEach returned), and the pool goes on working.
TEST(ThreadPool, ExceptionReachesTheCaller)
{
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        qz::ThreadPool pool(threads);
        std::atomic<int> running{0};
        std::atomic<int> afterReturn{0};
        std::atomic<bool> returned{false};
        try {
            pool.ForEach(0, 10000, [&](std::size_t i) {
                running.fetch_add(1);
                if (returned.load()) afterReturn.fetch_add(1);
                if (i == 77) {
                    running.fetch_sub(1);
                    throw std::runtime_error("row 77 failed");
                }
                std::this_thread::yield();
                running.fetch_sub(1);
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "row 77 failed");
        }
        returned = true;
        EXPECT_EQ(running.load(), 0);
        EXPECT_EQ(afterReturn.load(), 0);

        std::atomic<std::size_t> n{0};
        pool.ForEach(0, 500, [&](std::size_t) { n.fetch_add(1); });
        EXPECT_EQ(n.load(), 500u);
    }
}

// Loops started from inside a loop's calls, on the same pool, finish: every worker may be
// busy with an outer index while the inner loops run.
TEST(ThreadPool, NestedLoopsDoNotDeadlock)
{
    for (unsigned threads : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(threads);
        qz::ThreadPool pool(threads);
        std::vector<std::atomic<int>> hits(64 * 100);
        pool.ForEach(0, 64, [&](std::size_t outer) {
            pool.ForEach(0, 100, [&](std::size_t inner) { hits[outer * 100 + inner]++; });
        });
        for (std::size_t i = 0; i < hits.size(); ++i)
            ASSERT_EQ(hits[i].load(), 1) << "index " << i;
    }
}

// Several threads may run loops on one pool at the same time.
TEST(ThreadPool, ConcurrentCallers)
{
    qz::ThreadPool pool(4);
    std::vector<std::atomic<long>> sums(6);
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < sums.size(); ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                pool.ForEach(0, 1000, [&](std::size_t i) { sums[c] += long(i); });
        });
    for (auto& t : callers)
        t.join();
    for (auto& s : sums)
        EXPECT_EQ(s.load(), 20L * 999 * 1000 / 2);
}

} // namespace
