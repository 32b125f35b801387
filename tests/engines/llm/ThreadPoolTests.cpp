#include "llm/ThreadPool.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Coverage {
    std::vector<int> visits;
    std::set<std::thread::id> threads;
};

Coverage runSection(llm::ThreadPool& pool, size_t count) {
    Coverage coverage{std::vector<int>(count), {}};
    std::mutex mutex;
    pool.parallelFor(count, [&](size_t begin, size_t end) {
        std::lock_guard lock(mutex);
        coverage.threads.insert(std::this_thread::get_id());
        for (size_t i = begin; i < end; ++i)
            ++coverage.visits[i];
    });
    return coverage;
}

// However many threads a section may use, it covers its range once; with a limit it uses no more threads.
TEST(ThreadPool, LimitedSectionsCoverTheirRangeOnFewerThreads) {
    llm::ThreadPool pool(4);
    for (const size_t limit :
         {size_t(1), size_t(2), size_t(4), size_t(9), size_t(0), size_t(3), size_t(4), size_t(2)}) {
        pool.limitThreads(limit);
        for (int round = 0; round < 50; ++round) {
            const auto coverage = runSection(pool, 1000);
            EXPECT_EQ(coverage.visits, std::vector<int>(1000, 1)) << limit;
            EXPECT_LE(coverage.threads.size(), std::clamp<size_t>(limit, 1, 4)) << limit;
            if (limit <= 1) {
                EXPECT_EQ(*coverage.threads.begin(), std::this_thread::get_id());
            }
        }
    }
}

// A thread held up in its first chunk leaves the rest of its share to the others: the held chunk is let
// go only once every other chunk is done, which never happens if shares are not taken over.
TEST(ThreadPool, HeldUpThreadsShareIsTakenOver) {
    llm::ThreadPool pool(4);
    for (int round = 0; round < 20; ++round) {
        constexpr size_t count = 16;
        std::mutex mutex;
        std::condition_variable changed;
        size_t others = 0;
        bool released = true;
        pool.parallelFor(count, [&](size_t begin, size_t end) {
            std::unique_lock lock(mutex);
            // The first chunk of the second thread's share.
            if (begin == count / 4) {
                released = changed.wait_for(lock, std::chrono::seconds(60),
                                            [&] { return others == count - (end - begin); });
                return;
            }
            others += end - begin;
            changed.notify_all();
        });
        EXPECT_TRUE(released) << round;
        EXPECT_EQ(others, count - 1) << round;
    }
}

} // namespace
