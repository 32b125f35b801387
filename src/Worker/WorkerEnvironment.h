#pragma once

#include <array>

// Settings the worker process starts with where the environment has none of its own: they are read as the
// engine's libraries load, before any of its code runs. Plain C++, so the engine benchmarks start the same
// way.
struct WorkerSetting {
    const char* name;
    const char* value;
};

// libgomp's threads spin about 300,000 rounds (several milliseconds) before they sleep between parallel
// steps; when another program takes a core, spinners keep the working threads from theirs and a step takes a
// scheduler slice. A short spin still bridges the gaps between back-to-back steps.
inline constexpr std::array<WorkerSetting, 1> kWorkerEnvironment{{{"GOMP_SPINCOUNT", "10000"}}};
