/*
 * Keeps the last shortcut-release time in one process-wide atomic, and reads the steady clock in
 * seconds so writer and reader measure alike.
 */
#include "Transcription/ShortcutReleaseClock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<double> g_lastShortcutReleaseAt{0};
}

double lastShortcutReleaseAt() {
    return g_lastShortcutReleaseAt.load();
}

void setLastShortcutReleaseAt(double seconds) {
    g_lastShortcutReleaseAt.store(seconds);
}

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
