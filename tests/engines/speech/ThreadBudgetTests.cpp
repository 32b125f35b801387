/*
 * Checks speech::threadBudget against a table expecting the cores others' threads leave, never
 * under two, or one when fewer cores exist, and speech::runningElsewhere against load-average
 * lines, where any unreadable form counts as zero.
 */
#include "speech/ThreadBudget.h"

#include <gtest/gtest.h>

namespace {

using speech::runningElsewhere;
using speech::threadBudget;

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

TEST(ThreadBudget, ReadsTheRunnableCountWithoutTheCaller) {
    // 3 runnable, less the caller, gives 2.
    EXPECT_EQ(runningElsewhere("0.52 0.58 0.59 3/412 12345\n"), 2);
    EXPECT_EQ(runningElsewhere("9.10 7.00 5.00 1/180 99"), 0);
    for (const char* unreadable :
         {"", "0.5 0.5 0.5", "0.5 0.5 0.5 x/3 1", "0.5 0.5 0.5 7 1", "0.5 0.5 0.5 0/3 1"})
        EXPECT_EQ(runningElsewhere(unreadable), 0) << unreadable;
    EXPECT_GE(runningElsewhere(), 0);
}

} // namespace
