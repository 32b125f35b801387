// Press to first captured sample: the time from the recorder's engine start to the first frames in the
// tap, after the engine was warmed at launch and left idle for the argument's milliseconds between
// presses. Runs against the sound server in PULSE_SERVER, e.g. inside the private test services:
//
//   source tests/test-services.sh && orlavine_services_start
//   build/bin/FirstSampleBenchmark
//   orlavine_services_stop
#include "Platform/AudioServer/PulseAudioInputEngine.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

void pressToFirstSample(benchmark::State& state) {
    PulseAudioInputEngine engine;
    engine.selectDevice({});
    if (!(engine.inputFormat().sampleRate > 0)) {
        state.SkipWithError("no sound server");
        return;
    }
    std::mutex mutex;
    std::condition_variable arrived;
    bool hasFrames = false;
    engine.installTap([&](const float*, std::size_t frames) {
        if (frames == 0)
            return;
        {
            std::lock_guard lock(mutex);
            hasFrames = true;
        }
        arrived.notify_all();
    });
    engine.warmUp();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        {
            std::lock_guard lock(mutex);
            hasFrames = false;
        }
        auto pressed = std::chrono::steady_clock::now();
        engine.start();
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return hasFrames; })) {
            state.SkipWithError("no frames within 5 s");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count());
        lock.unlock();
        engine.stop();
    }
    engine.removeTap();
}

BENCHMARK(pressToFirstSample)
    ->Arg(100)
    ->Arg(3000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
