#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace threads {

// The threads a transcription spreads its tensor work over: the cores that no other program is running on,
// never fewer than two. A thread that has to wait for a core stops all the others at every step, so on a
// busy machine fewer threads finish sooner.
int threadBudget(int cores, int runningElsewhere);

// Threads runnable on the machine outside this process, from the text of /proc/loadavg and the number of
// this process's own runnable threads (the caller among them, and pool threads still spinning after their
// last task); 0 when unknown.
int runningElsewhere(std::string_view loadAverage, int runningHere);
int runningElsewhere();   // reads /proc/loadavg and this process's threads' states
int runningThreadsHere(); // this process's threads that are running or waiting for a core

// The budget of work that runs long enough for other programs' load to change under it: measured when first
// asked for, and again when asked once `interval` has passed since, so a moment's load at the start does not
// hold for the whole of it and the asking stays cheap for short work.
class LoadFollowingBudget {
public:
    using Clock = std::chrono::steady_clock;
    LoadFollowingBudget(
        int cores, Clock::duration interval,
        std::function<int()> elsewhere = [] { return runningElsewhere(); },
        std::function<Clock::time_point()> now = Clock::now);

    int cores() const { return cores_; } // the most threads() gives
    int threads();

private:
    int cores_;
    Clock::duration interval_;
    std::function<int()> elsewhere_;
    std::function<Clock::time_point()> now_;
    Clock::time_point measured_;
    int threads_ = 0; // 0 until measured
};

} // namespace threads
