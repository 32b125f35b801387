/*
 * Derives a thread budget from the core count and other programs' load, taking the runnable count
 * from /proc/loadavg minus this process's running threads found under /proc/self/task.
 * LoadFollowingBudget caches that budget and measures again only once its interval has passed.
 */
#include "threads/ThreadBudget.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace threads {

int threadBudget(int cores, int runningElsewhere) {
    cores = std::max(cores, 1);
    return std::clamp(cores - std::max(runningElsewhere, 0), std::min(cores, 2), cores);
}

int runningElsewhere(std::string_view loadAverage, int runningHere) {
    // "0.52 0.58 0.59 3/412 12345": the fourth field is runnable/total.
    std::istringstream fields{std::string(loadAverage)};
    std::string field;
    for (int i = 0; i < 4; ++i)
        if (!(fields >> field))
            return 0;
    int runnable = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), runnable);
    if (error != std::errc() || end == field.data() || *end != '/')
        return 0;
    // Runnable 6 with 3 running here leaves 3; a count below one here still subtracts one, for the
    // caller.
    return std::max(runnable - std::max(runningHere, 1), 0);
}

namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

// The state letter follows the parenthesised command name in /proc/<pid>/task/<tid>/stat.
int runningThreadsHere() {
    int running = 0;
    std::error_code error;
    // If the folder cannot be opened, the loop runs zero times; a task that is gone before its
    // stat is read yields empty text and is not counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string stat = fileText(task.path() / "stat");
        // The last ')' is used because the command name may itself contain ')'; the state letter
        // comes after the following space.
        const auto name = stat.rfind(')');
        running += name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'R';
    }
    return running;
}

int runningElsewhere() {
    return runningElsewhere(fileText("/proc/loadavg"), runningThreadsHere());
}

LoadFollowingBudget::LoadFollowingBudget(int cores, Clock::duration interval, std::function<int()> elsewhere,
                                         std::function<Clock::time_point()> now)
    : cores_(std::max(cores, 1)), interval_(interval), elsewhere_(std::move(elsewhere)),
      now_(std::move(now)) {}

int LoadFollowingBudget::threads() {
    const Clock::time_point now = now_();
    // threadBudget never returns 0 because cores_ is at least 1, so threads_ is 0 only before the
    // first measurement. With a 1 s interval, calls at 0, 0.5 and 1.2 s measure at 0 and 1.2 s.
    if (threads_ == 0 || now - measured_ >= interval_) {
        threads_ = threadBudget(cores_, elsewhere_());
        measured_ = now;
    }
    return threads_;
}

} // namespace threads
