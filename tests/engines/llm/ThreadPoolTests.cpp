#include "llm/ThreadPool.h"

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

} // namespace
