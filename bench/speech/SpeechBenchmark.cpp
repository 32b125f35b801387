// Speech engine speed on the full-size architecture with random weights, for each encoder format the engine
// runs: float32, bfloat16, and int8 on each integer instruction set (chosen as ORLAVINE_SPEECH_CPU does).
// Thread counts are set for OpenMP per benchmark, as the recogniser does, not with at::set_num_threads,
// which rebuilds libtorch's other thread pool each time. The int8 AVX2 figures still run oneDNN's attention
// products on the CPU's best instructions; for those too at AVX2, run with ONEDNN_MAX_CPU_ISA=AVX2.
// Make the models first: cmake --build build --target speech_bench_model speech_bench_dictating_model
// Run: build/bin/speech_benchmark [--benchmark_filter=...]; IdleResident one variant per process.

#include "../BusyCores.h"
#include "Worker/WorkerEnvironment.h"
#include "speech/MelFrontEnd.h"
#include "speech/Network.h"
#include "speech/NetworkJoint.h"
#include "speech/ScopedThreadCount.h"
#include "speech/SpeechModel.h"
#include "speech/TdtGreedyDecoder.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <malloc.h>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace speech;

const std::filesystem::path modelFolder = SPEECH_BENCH_MODEL;
const std::filesystem::path dictatingModelFolder = SPEECH_BENCH_DICTATING_MODEL;

double peakMemoryMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The resident set now, from /proc/self/status.
double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct EncoderVariant {
    const char* name;
    WeightFormat format;
    const char* cpu; // ORLAVINE_SPEECH_CPU while loading, or none
};

constexpr std::array<EncoderVariant, 5> variants{{{"fp32", WeightFormat::Float32, nullptr},
                                                  {"bf16", WeightFormat::BFloat16, nullptr},
                                                  {"int8-avx512-vnni", WeightFormat::Int8, "avx512-vnni"},
                                                  {"int8-avx-vnni", WeightFormat::Int8, "avx-vnni"},
                                                  {"int8-avx2", WeightFormat::Int8, "avx2"}}};
constexpr int64_t float32Variant = 0;

const EncoderVariant& variantOf(int64_t index) {
    return variants.at(static_cast<size_t>(index));
}

// Layers take their kernels when they are made: the variant's CPU level holds while it loads.
std::shared_ptr<const SpeechModel> loadVariant(const std::filesystem::path& folder, int64_t index) {
    const EncoderVariant& variant = variantOf(index);
    const char* previous = std::getenv("ORLAVINE_SPEECH_CPU");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    if (variant.cpu)
        setenv("ORLAVINE_SPEECH_CPU", variant.cpu, 1);
    auto loaded = SpeechModel::load(folder, variant.format);
    if (saved)
        setenv("ORLAVINE_SPEECH_CPU", saved->c_str(), 1);
    else
        unsetenv("ORLAVINE_SPEECH_CPU");
    return loaded;
}

std::shared_ptr<const SpeechModel> model(int64_t index) {
    static std::map<int64_t, std::shared_ptr<const SpeechModel>> models;
    auto& slot = models[index];
    if (!slot)
        slot = loadVariant(modelFolder, index);
    return slot;
}

int threadsOf(int64_t count) {
    return static_cast<int>(count);
}

// Speech-like test signal: voiced harmonics with a syllable-rate envelope and a little noise; each voice
// has its own pitch, syllable rate and noise.
std::vector<float> speechLike(double seconds, unsigned voice = 0) {
    std::mt19937 random(3 + voice);
    std::normal_distribution<float> noise(0.f, 0.01f);
    const double basePitch = 120 + 9.0 * voice;
    const double syllables = 4 + 0.15 * voice;
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000;
        const double pitch = basePitch + 30 * std::sin(2 * M_PI * 0.7 * t);
        const double envelope = std::max(0.0, std::sin(2 * M_PI * syllables * t));
        double voiced = 0;
        for (int harmonic = 1; harmonic <= 8; ++harmonic)
            voiced += std::sin(2 * M_PI * pitch * harmonic * t) / harmonic;
        samples[i] = static_cast<float>(0.2 * envelope * voiced) + noise(random);
    }
    return samples;
}

// Cold load from a warm page cache: parse, check, convert every tensor.
void BM_Load(benchmark::State& state) {
    const ScopedThreadCount threads(8);
    for (auto _ : state) {
        auto loaded = loadVariant(modelFolder, state.range(0));
        benchmark::DoNotOptimize(loaded);
    }
    state.SetLabel(variantOf(state.range(0)).name);
    state.counters["peakMB"] = peakMemoryMegabytes();
}

// The recogniser's warm-up after loading (kernel generation), paid once per process.
void BM_WarmUp(benchmark::State& state) {
    const ScopedThreadCount threads(8);
    const auto loaded = loadVariant(modelFolder, state.range(0));
    for (auto _ : state)
        Recognizer(loaded).warmUp();
    state.SetLabel(variantOf(state.range(0)).name);
}

// Real-time factor: seconds of work per second of audio, whole path from samples to text.
void BM_Transcribe(benchmark::State& state) {
    const double seconds = double(state.range(1));
    const ScopedThreadCount threads(threadsOf(state.range(2)));
    const Recognizer recognizer(model(state.range(0)));
    const auto samples = speechLike(seconds);
    recognizer.warmUp(); // as the worker does after loading
    double total = 0;
    size_t tokens = 0;
    for (auto _ : state) {
        auto decoderState = recognizer.makeDecoderState();
        const auto start = std::chrono::steady_clock::now();
        auto transcript = recognizer.transcribe(samples, decoderState);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tokens = transcript.tokens.size();
        benchmark::DoNotOptimize(transcript);
    }
    state.counters["tokens"] = double(tokens);
    state.SetLabel(std::string(variantOf(state.range(0)).name) + " " + std::to_string(state.range(2)) +
                   " threads");
    state.counters["RTF"] = total / double(state.iterations()) / seconds;
    state.counters["peakMB"] = peakMemoryMegabytes();
}

// A new recording length each call, as in real use: no call may pay for kernel generation again.
void BM_NewLengths(benchmark::State& state) {
    const ScopedThreadCount threads(8);
    const Recognizer recognizer(model(state.range(0)));
    auto warm = recognizer.makeDecoderState();
    recognizer.transcribe(speechLike(1), warm);
    double seconds = 4.0;
    for (auto _ : state) {
        seconds += 0.17;
        auto decoderState = recognizer.makeDecoderState();
        benchmark::DoNotOptimize(recognizer.transcribe(speechLike(seconds), decoderState));
    }
    state.SetLabel(variantOf(state.range(0)).name);
}

// One decoding step that emits a token (the recogniser decodes on at most two threads): prediction network
// update plus the joint at the next frame. The bench model's joint is biased to blank (random weights would
// emit at every frame), so real speech costs the transcription time plus this times its tokens (about 4 a
// second).
void BM_DecoderStep(benchmark::State& state) {
    const ScopedThreadCount threads(threadsOf(state.range(0)));
    at::InferenceMode inference;
    const auto& network = model(float32Variant)->network();
    const at::Tensor encoded = at::randn({64, network.config.modelDim});
    PredictorState predictor;
    for (int n = 0; n < network.config.predictionLayers; ++n) {
        predictor.hidden.push_back(at::zeros({1, network.config.predictionHidden}));
        predictor.cell.push_back(at::zeros({1, network.config.predictionHidden}));
    }
    NetworkJoint joint(network, encoded, predictor);
    int frame = 0;
    for (auto _ : state) {
        joint.emit(7);
        benchmark::DoNotOptimize(joint.logits(frame++ % 64));
    }
}

// The mel front end alone (samples to normalised features), the encoder's input; needs no model.
void BM_FrontEnd(benchmark::State& state) {
    const double seconds = double(state.range(0));
    const ScopedThreadCount threads(threadsOf(state.range(1)));
    at::InferenceMode inference;
    const MelFrontEnd frontEnd{ModelConfig{}};
    const auto samples = speechLike(seconds);
    const at::Tensor input =
        at::from_blob(const_cast<float*>(samples.data()), {int64_t(samples.size())}, at::kFloat);
    frontEnd.features(input);
    for (auto _ : state)
        benchmark::DoNotOptimize(frontEnd.features(input));
    state.SetLabel(std::to_string(state.range(1)) + " threads");
}

// The encoder alone on 5 s, to split the time between encoder and decoder.
void BM_Encode(benchmark::State& state) {
    const ScopedThreadCount threads(threadsOf(state.range(1)));
    at::InferenceMode inference;
    const auto samples = speechLike(5);
    const at::Tensor input =
        at::from_blob(const_cast<float*>(samples.data()), {int64_t(samples.size())}, at::kFloat);
    const auto& network = model(state.range(0))->network();
    const at::Tensor features = network.frontEnd.features(input);
    network.encode(features);
    for (auto _ : state)
        benchmark::DoNotOptimize(network.encode(features));
    state.SetLabel(std::string(variantOf(state.range(0)).name) + " " + std::to_string(state.range(1)) +
                   " threads");
}

// Accuracy cost of a format: relative error of the encoder output against float32 on the same audio.
void BM_FormatError(benchmark::State& state) {
    const ScopedThreadCount threads(8);
    at::InferenceMode inference;
    const auto samples = speechLike(5);
    const at::Tensor input =
        at::from_blob(const_cast<float*>(samples.data()), {int64_t(samples.size())}, at::kFloat);
    const auto& reference = model(float32Variant)->network();
    const auto& network = model(state.range(0))->network();
    const at::Tensor features = reference.frontEnd.features(input);
    double error = 0;
    for (auto _ : state) {
        const at::Tensor expected = reference.encode(features);
        const at::Tensor actual = network.encode(features);
        error = (actual - expected).norm().item<double>() / expected.norm().item<double>();
    }
    state.SetLabel(variantOf(state.range(0)).name);
    state.counters["relativeError"] = error;
}

// A joint that keeps the smallest decision margin it was asked for: the best token logit over the next best,
// and the same for the durations.
class MarginJoint : public TdtJoint {
public:
    MarginJoint(TdtJoint& joint, size_t tokens) : joint_(joint), tokens_(tokens) {}

    std::span<const float> logits(int frame) override {
        const auto row = joint_.logits(frame);
        tokenMargins.push_back(margin(row.subspan(0, tokens_)));
        durationMargin = std::min(durationMargin, margin(row.subspan(tokens_)));
        return row;
    }
    void emit(int token) override { joint_.emit(token); }

    std::vector<double> tokenMargins; // one a decoding step
    double durationMargin = std::numeric_limits<double>::infinity();

private:
    static double margin(std::span<const float> values) {
        std::vector<float> sorted(values.begin(), values.end());
        std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
        return double(sorted[0]) - double(sorted[1]);
    }

    TdtJoint& joint_;
    size_t tokens_;
};

struct Decoded {
    std::vector<TdtToken> tokens;
    std::vector<double> tokenMargins;
    double durationMargin = 0;
};

Decoded decodeWithMargins(const Network& network, const std::vector<float>& samples) {
    const at::Tensor input =
        at::from_blob(const_cast<float*>(samples.data()), {int64_t(samples.size())}, at::kFloat);
    const at::Tensor encoded = network.encode(network.frontEnd.features(input));
    PredictorState predictor;
    for (int n = 0; n < network.config.predictionLayers; ++n) {
        predictor.hidden.push_back(at::zeros({1, network.config.predictionHidden}));
        predictor.cell.push_back(at::zeros({1, network.config.predictionHidden}));
    }
    NetworkJoint networkJoint(network, encoded, predictor);
    MarginJoint joint(networkJoint, network.config.vocabulary.size() + 1);
    Decoded decoded;
    decoded.tokens = decodeTdtGreedy(
        joint, static_cast<int>(encoded.size(0)),
        {network.config.blank(), network.config.durations, network.config.maxSymbolsPerFrame});
    decoded.tokenMargins = joint.tokenMargins;
    decoded.durationMargin = joint.durationMargin;
    return decoded;
}

// Whether each faster format decides float32's tokens on the full-size model: twenty speech-like voices of
// 5 s through the dictating model (about fifteen words each, a token at every decoding step). Reports the
// recordings whose tokens (piece, frame and duration) all agree, float32's smallest token and duration
// margins (best logit over the next best), and the largest float32 margin where the two first differ.
void BM_FormatAgreement(benchmark::State& state) {
    const ScopedThreadCount threads(8);
    at::InferenceMode inference;
    const auto reference = loadVariant(dictatingModelFolder, float32Variant);
    const auto shipped = loadVariant(dictatingModelFolder, state.range(0));
    constexpr unsigned voices = 20;
    unsigned agreeing = 0;
    double tokens = 0;
    double tokenMargin = std::numeric_limits<double>::infinity();
    double durationMargin = std::numeric_limits<double>::infinity();
    double marginAtDivergence = 0;
    for (auto _ : state) {
        for (unsigned voice = 0; voice < voices; ++voice) {
            const auto samples = speechLike(5, voice);
            const Decoded expected = decodeWithMargins(reference->network(), samples);
            const Decoded actual = decodeWithMargins(shipped->network(), samples);
            agreeing += actual.tokens == expected.tokens;
            const auto divergence = std::mismatch(expected.tokens.begin(), expected.tokens.end(),
                                                  actual.tokens.begin(), actual.tokens.end())
                                        .first -
                                    expected.tokens.begin();
            if (size_t(divergence) < std::min(expected.tokens.size(), expected.tokenMargins.size()))
                marginAtDivergence = std::max(marginAtDivergence, expected.tokenMargins[size_t(divergence)]);
            tokens += double(expected.tokens.size());
            for (const double margin : expected.tokenMargins)
                tokenMargin = std::min(tokenMargin, margin);
            durationMargin = std::min(durationMargin, expected.durationMargin);
        }
    }
    state.SetLabel(variantOf(state.range(0)).name);
    state.counters["agreeing"] = agreeing;
    state.counters["of"] = voices;
    state.counters["tokensPerRecording"] = tokens / voices;
    state.counters["smallestTokenMargin"] = tokenMargin;
    state.counters["smallestDurationMargin"] = durationMargin;
    state.counters["largestMarginAtDivergence"] = marginAtDivergence;
}

// Long dictations as others' work takes cores: 300 s of the dictating model five times with `busy` cores
// kept busy, the median and the worst.
void BM_LongDictation(benchmark::State& state) {
    const ScopedThreadCount threads(8);
    const Recognizer recognizer(loadVariant(dictatingModelFolder, state.range(0)));
    recognizer.warmUp();
    const auto samples = speechLike(300);
    const BusyCores busy(static_cast<int>(state.range(1)));
    std::vector<double> seconds;
    for (auto _ : state) {
        auto decoderState = recognizer.makeDecoderState();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(recognizer.transcribe(samples, decoderState));
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    state.SetLabel(std::string(variantOf(state.range(0)).name) + " busy cores " +
                   std::to_string(state.range(1)));
    state.counters["medianSeconds"] = seconds[seconds.size() / 2];
    state.counters["worstSeconds"] = seconds.back();
    state.counters["worstOverMedian"] = seconds.back() / seconds[seconds.size() / 2];
}

// The resident set once a dictation is over and the recogniser waits for the next, as in the worker: the
// model loaded fresh, 30 s transcribed, freed heap returned. Run one variant per process.
void BM_IdleResident(benchmark::State& state) {
    const ScopedThreadCount threads(8);
    const double before = residentMegabytes();
    const Recognizer recognizer(loadVariant(dictatingModelFolder, state.range(0)));
    recognizer.warmUp();
    const auto samples = speechLike(30);
    for (auto _ : state) {
        auto decoderState = recognizer.makeDecoderState();
        benchmark::DoNotOptimize(recognizer.transcribe(samples, decoderState));
    }
    malloc_trim(0);
    state.SetLabel(variantOf(state.range(0)).name);
    state.counters["idleMB"] = residentMegabytes();
    state.counters["modelMB"] = residentMegabytes() - before;
    state.counters["peakMB"] = peakMemoryMegabytes();
}

constexpr int64_t lastVariant = int64_t(variants.size()) - 1;

BENCHMARK(BM_Load)->DenseRange(0, lastVariant)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmUp)->DenseRange(0, lastVariant)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode)
    ->ArgsProduct({benchmark::CreateDenseRange(0, lastVariant, 1), {8, 4, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Transcribe)
    ->ArgsProduct({benchmark::CreateDenseRange(0, lastVariant, 1), {5, 30, 300}, {8, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_NewLengths)
    ->DenseRange(0, lastVariant)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DecoderStep)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FrontEnd)->ArgsProduct({{5, 300}, {8, 2, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FormatError)->DenseRange(1, lastVariant)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatAgreement)->DenseRange(1, lastVariant)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongDictation)
    ->ArgsProduct({{0, 1, 2, 4}, {0, 2}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_IdleResident)->DenseRange(0, lastVariant)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// The engine's libraries read their settings as they load, so the benchmark starts itself again with the
// worker's settings: what it measures is what ships.
int main(int argc, char** argv) {
    bool missing = false;
    for (const auto& [name, value] : kWorkerEnvironment) {
        missing = missing || !std::getenv(name);
        setenv(name, value, 0);
    }
    if (missing) {
        execv("/proc/self/exe", argv);
        std::perror("cannot start again with the worker's settings");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
