/*
 * Sizes a thread count from the cores and the load, taking the load as the runnable count in
 * /proc/loadavg minus the caller.
 */
#include "speech/ThreadBudget.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace speech {

int threadBudget(int cores, int runningElsewhere) {
    cores = std::max(cores, 1);
    // With 8 cores and 3 runnable elsewhere the budget is 5; with 7 elsewhere it is raised to 2; a
    // single core gives 1.
    return std::clamp(cores - std::max(runningElsewhere, 0), std::min(cores, 2), cores);
}

int runningElsewhere(std::string_view loadAverage) {
    // "0.52 0.58 0.59 3/412 12345": the fourth field is runnable/total, the caller among the runnable.
    std::istringstream fields{std::string(loadAverage)};
    std::string field;
    for (int i = 0; i < 4; ++i)
        if (!(fields >> field))
            return 0;
    int runnable = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), runnable);
    if (error != std::errc() || end == field.data() || *end != '/')
        return 0;
    // From "3/412" runnable is 3, so 2 run elsewhere; text that cannot be read this way gives 0.
    return std::max(runnable - 1, 0);
}

int runningElsewhere() {
    std::ifstream file("/proc/loadavg");
    std::stringstream text;
    text << file.rdbuf();
    return runningElsewhere(text.str());
}

} // namespace speech
