#include "threads/ThreadBudget.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using threads::runningElsewhere;
using threads::threadBudget;

TEST(ThreadBudget, LeavesTheCoresOthersRunOnButKeepsTwo) {
    struct Case {
        int cores, elsewhere, threads;
    };
    for (const auto& [cores, elsewhere, threads] :
         {Case{8, 0, 8}, Case{8, 2, 6}, Case{8, 6, 2}, Case{8, 40, 2}, Case{8, -1, 8}, Case{2, 3, 2},
          Case{1, 0, 1}, Case{0, 0, 1}})
        EXPECT_EQ(threadBudget(cores, elsewhere), threads)
            << cores << " cores, " << elsewhere << " elsewhere";
}

TEST(ThreadBudget, CountsRunnableThreadsOutsideThisProcess) {
    EXPECT_EQ(runningElsewhere("0.52 0.58 0.59 3/412 12345\n", 1), 2);
    EXPECT_EQ(runningElsewhere("0.52 0.58 0.59 9/412 12345", 7), 2);
    EXPECT_EQ(runningElsewhere("9.10 7.00 5.00 1/180 99", 1), 0);
    EXPECT_EQ(runningElsewhere("9.10 7.00 5.00 4/180 99", 0), 3);
    EXPECT_EQ(runningElsewhere("9.10 7.00 5.00 2/180 99", 5), 0);
    for (const char* unreadable :
         {"", "0.5 0.5 0.5", "0.5 0.5 0.5 x/3 1", "0.5 0.5 0.5 7 1", "0.5 0.5 0.5 0/3 1"})
        EXPECT_EQ(runningElsewhere(unreadable, 1), 0) << unreadable;
}

// This process's own busy threads are counted as its own, so they are not taken for others' work.
TEST(ThreadBudget, CountsThisProcessesRunnableThreads) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> spinning;
    spinning.reserve(3);
    for (int i = 0; i < 3; ++i)
        spinning.emplace_back([&stop, &started] {
            ++started;
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    // A thread still being set up (the sanitizers' start-up handshake) sleeps until it runs its own code.
    while (started.load() < 3)
        std::this_thread::yield();
    const int here = threads::runningThreadsHere();
    stop = true;
    for (auto& thread : spinning)
        thread.join();
    EXPECT_GE(here, 4); // the caller and three spinning threads, on a core or waiting for one
}

// Measured when first asked and again only once the interval has passed, so it follows others' load through
// long work at a bounded cost.
TEST(ThreadBudget, FollowsTheLoadAtMostOncePerInterval) {
    using namespace std::chrono_literals;
    using Clock = threads::LoadFollowingBudget::Clock;
    Clock::time_point now{};
    int elsewhere = 0;
    int measurements = 0;
    threads::LoadFollowingBudget budget(
        8, 200ms,
        [&] {
            ++measurements;
            return elsewhere;
        },
        [&] { return now; });
    struct Step {
        std::chrono::milliseconds after;
        int elsewhere, threads, measurements;
    };
    for (const auto& [after, load, threads, count] :
         {Step{0ms, 2, 6, 1}, Step{0ms, 7, 6, 1}, Step{199ms, 7, 6, 1}, Step{1ms, 7, 2, 2},
          Step{150ms, 0, 2, 2}, Step{50ms, 0, 8, 3}, Step{1000ms, 1, 7, 4}}) {
        now += after;
        elsewhere = load;
        EXPECT_EQ(budget.threads(), threads) << after.count() << " ms later, " << load << " elsewhere";
        EXPECT_EQ(measurements, count) << after.count() << " ms later";
    }
    EXPECT_EQ(budget.cores(), 8);
}

} // namespace
