#pragma once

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

} // namespace threads
