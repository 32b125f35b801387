#include "Audio/RecordingSignalPath.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>

namespace {

// The tap's work for one second of 48 kHz stereo input: resampling to 16 kHz mono, the WAV write, the
// level and the spectrum bands. One iteration is one second of audio, so the time per iteration divided
// by one second is the fraction of real time the audio thread spends. The argument is the buffer size in
// frames: 1024 as a hardware tap delivers, 480 for the 10 ms fragments the recorder asks of the server.
void tapWorkPerSecondOfInput(benchmark::State& state) {
    constexpr size_t kRate = 48000;
    const auto buffer = static_cast<size_t>(state.range(0));
    std::vector<float> input(kRate * 2);
    for (size_t i = 0; i < kRate; ++i) {
        auto t = static_cast<double>(i) / kRate;
        input[2 * i] = input[2 * i + 1] =
            static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                               0.05 * std::sin(2 * std::numbers::pi * 2500 * t));
    }
    QTemporaryDir directory(QDir::tempPath() + "/orlavine-bench-XXXXXX");
    size_t levels = 0;
    size_t bands = 0;
    RecordingSignalPath path(
        SampleRateConverter::make(kRate, 2), std::make_unique<WavFileWriter>(directory.filePath("bench.wav")),
        [&](float) { ++levels; }, [&](const std::vector<float>&) { ++bands; });
    for (auto _ : state) {
        for (size_t offset = 0; offset + buffer <= kRate; offset += buffer)
            path.process(input.data() + offset * 2, buffer);
    }
    path.close();
    benchmark::DoNotOptimize(levels);
    benchmark::DoNotOptimize(bands);
    state.counters["audioSecondsPerSecond"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(tapWorkPerSecondOfInput)->Arg(1024)->Arg(480)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
