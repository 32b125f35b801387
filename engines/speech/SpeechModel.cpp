#include "speech/SpeechModel.h"

#include "safetensors/SafetensorsFile.h"
#include "speech/AudioFile.h"
#include "speech/CpuLevel.h"
#include "speech/Network.h"
#include "speech/NetworkJoint.h"
#include "speech/ScopedThreadCount.h"
#include "threads/ThreadBudget.h"

#include <ATen/Parallel.h>
#include <chrono>
#include <malloc.h>
#include <omp.h>
#include <thread>

namespace speech {

namespace {

safetensors::SafetensorsFile openWeights(const std::filesystem::path& path) {
    try {
        return safetensors::SafetensorsFile::open(path);
    } catch (const safetensors::FormatError& error) {
        throw SpeechError(std::string("cannot load the speech model: ") + error.what());
    }
}

} // namespace

// A layer of a long recording's encoder takes about this long: often enough to follow others' load, and
// never for a short recording, whose whole encoding takes less.
constexpr std::chrono::milliseconds budgetInterval{200};

struct DecoderState::Storage {
    PredictorState predictor;
};

namespace {

void useAllCores() {
    // libtorch defaults to half the cores.
    static const bool once = [] {
        at::set_num_threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
        return true;
    }();
    (void)once;
}

// A long recording's encoder buffers are tens of megabytes each. glibc maps blocks that size afresh for every
// recording, and first touching their pages costs more than the products that fill them (on a virtual
// machine, about 55 ms for 60 MB). Kept in the heap, freed blocks are reused; a heap whose
// free top passes 256 MB, as after a long recording, is still given back.
void reuseFreedBlocks() {
    static const bool once = [] {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
        return true;
    }();
    (void)once;
}

} // namespace

WeightFormat shippedWeightFormat() {
    // Int8 gives float32's tokens on the fixtures but not yet on most of the 20 speech-like recordings of the
    // full-size benchmark model, whose decisions come down to thousandths; until it does, float32 it is.
    if (cpuLevel() >= CpuLevel::Avx512Bf16 && BFloat16Linear::available())
        return WeightFormat::BFloat16;
    return WeightFormat::Float32;
}

SpeechModel::SpeechModel(std::unique_ptr<Network> network) : network_(std::move(network)) {}

SpeechModel::~SpeechModel() = default;

const ModelConfig& SpeechModel::config() const {
    return network_->config;
}

std::shared_ptr<const SpeechModel> SpeechModel::load(const std::filesystem::path& folder, WeightFormat format,
                                                     const SpeechProgressCallback& progress) {
    useAllCores();
    const auto report = [&](double fraction, const char* file) {
        if (progress)
            progress({fraction, SpeechPhase::Compiling, 0, 0, file});
    };
    report(0, configFile);
    const ModelConfig config = ModelConfig::fromFile(folder / configFile);
    report(0, weightsFile);
    at::InferenceMode inference;
    std::unique_ptr<Network> network;
    {
        // The network owns its copies; the mapped pages go back when the file closes.
        const safetensors::SafetensorsFile weights = openWeights(folder / weightsFile);
        try {
            network =
                loadNetwork(config, weights, format, [&](double fraction) { report(fraction, weightsFile); });
        } catch (const c10::Error& error) {
            throw SpeechError(std::string("cannot load the speech model: ") + error.what_without_backtrace());
        }
    }
    return std::shared_ptr<const SpeechModel>(new SpeechModel(std::move(network)));
}

DecoderState::DecoderState(int layers, int hidden) : storage_(std::make_unique<Storage>()) {
    for (int n = 0; n < layers; ++n) {
        storage_->predictor.hidden.push_back(at::zeros({1, hidden}, at::kFloat));
        storage_->predictor.cell.push_back(at::zeros({1, hidden}, at::kFloat));
    }
}

DecoderState::DecoderState(DecoderState&&) noexcept = default;
DecoderState& DecoderState::operator=(DecoderState&&) noexcept = default;
DecoderState::~DecoderState() = default;

int DecoderState::layers() const {
    return static_cast<int>(storage_->predictor.hidden.size());
}

Recognizer::Recognizer(std::shared_ptr<const SpeechModel> model, RecognitionConfig config)
    : model_(std::move(model)), config_(config),
      transcript_(model_->config().vocabulary, model_->config().frameSeconds()) {
    reuseFreedBlocks();
}

int Recognizer::decoderLayers() const {
    return model_->config().predictionLayers;
}

DecoderState Recognizer::makeDecoderState() const {
    return DecoderState(decoderLayers(), model_->config().predictionHidden);
}

void Recognizer::warmUp() const {
    auto state = makeDecoderState();
    transcribe(std::vector<float>(static_cast<size_t>(model_->config().sampleRate), 0.f), state);
}

SpeechTranscript Recognizer::transcribe(const std::filesystem::path& audio, DecoderState& state) const {
    const ModelConfig& config = model_->config();
    const DecodedAudio decoded = readAudioFile(audio, config.sampleRate, config_.maxAudioSeconds);
    SpeechTranscript transcript = transcribe(decoded.samples, state);
    transcript.durationSeconds = decoded.durationSeconds;
    return transcript;
}

SpeechTranscript Recognizer::transcribe(const std::vector<float>& samples, DecoderState& state) const {
    try {
        return recognise(samples, state);
    } catch (const c10::Error& error) {
        throw SpeechError(std::string("speech recognition failed: ") + error.what_without_backtrace());
    }
}

SpeechTranscript Recognizer::recognise(const std::vector<float>& samples, DecoderState& state) const {
    const ModelConfig& config = model_->config();
    if (state.layers() != decoderLayers())
        throw SpeechError("decoder state has " + std::to_string(state.layers()) + " layers, the model " +
                          std::to_string(decoderLayers()));
    SpeechTranscript transcript;
    transcript.durationSeconds = double(samples.size()) / config.sampleRate;
    if (transcript.durationSeconds > config_.maxAudioSeconds)
        throw SpeechError("audio is longer than the limit of " + std::to_string(config_.maxAudioSeconds) +
                          " s");

    at::InferenceMode inference;
    // The cores free now, and for a long recording again as it goes.
    threads::LoadFollowingBudget budget(omp_get_max_threads(), budgetInterval);
    const ScopedThreadCount recognitionThreads(budget.threads());
    const Network& network = model_->network();
    const at::Tensor input =
        at::from_blob(const_cast<float*>(samples.data()), {static_cast<int64_t>(samples.size())}, at::kFloat);
    const at::Tensor features = network.frontEnd.features(input);
    if (features.size(0) == 0)
        return transcript; // shorter than two feature frames: nothing to recognise
    const at::Tensor encoded = network.encode(features, {}, Network::defaultScoreElements, &budget);
    // Decoding too: each step reads the prediction network's 26 MB of weights, faster over every free core.
    const ScopedThreadCount decodingThreads(budget.threads());
    NetworkJoint joint(network, encoded, state.storage().predictor);
    const auto tokens = decodeTdtGreedy(joint, static_cast<int>(encoded.size(0)),
                                        {config.blank(), config.durations, config.maxSymbolsPerFrame});
    transcript.text = transcript_.text(tokens);
    transcript.tokens = transcript_.timings(tokens);
    return transcript;
}

} // namespace speech
