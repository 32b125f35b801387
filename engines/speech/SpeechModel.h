#pragma once

#include "speech/ModelConfig.h"
#include "speech/SpeechProgress.h"
#include "speech/Transcript.h"

#include <filesystem>
#include <memory>

namespace speech {

enum class WeightFormat { Float32, BFloat16, Int8 };

// The encoder format the engine runs on this CPU: bfloat16 where it has the kernels, else float32. Each
// gives float32's tokens.
WeightFormat shippedWeightFormat();

struct Network;

// The loaded Parakeet TDT model: configuration and weights, shared read-only by recognisers.
class SpeechModel {
public:
    static constexpr const char* configFile = "config.json";
    static constexpr const char* weightsFile = "model.safetensors";

    // Loads config.json and model.safetensors from the folder, checking every tensor. Throws SpeechError.
    static std::shared_ptr<const SpeechModel> load(const std::filesystem::path& folder,
                                                   WeightFormat format = shippedWeightFormat(),
                                                   const SpeechProgressCallback& progress = {});
    ~SpeechModel();

    const ModelConfig& config() const;
    const Network& network() const { return *network_; }

private:
    explicit SpeechModel(std::unique_ptr<Network> network);

    std::unique_ptr<Network> network_;
};

// The prediction network's recurrent state: one hidden and cell vector per decoder layer.
class DecoderState {
public:
    DecoderState(int layers, int hidden);
    DecoderState(DecoderState&&) noexcept;
    DecoderState& operator=(DecoderState&&) noexcept;
    ~DecoderState();

    int layers() const;

    struct Storage;
    Storage& storage() { return *storage_; }

private:
    std::unique_ptr<Storage> storage_;
};

struct RecognitionConfig {
    double maxAudioSeconds = 300; // longer recordings are refused before any work
};

class Recognizer {
public:
    explicit Recognizer(std::shared_ptr<const SpeechModel> model, RecognitionConfig config = {});

    int decoderLayers() const;
    DecoderState makeDecoderState() const; // zeros, of decoderLayers() layers

    // Runs one second of silence through the whole path: oneDNN generates its kernels on first use, which
    // would otherwise delay the first real transcription by seconds.
    void warmUp() const;

    // Reads the file (any format libsndfile knows; resampled to 16 kHz mono) and transcribes it, starting
    // from the given decoder state. Throws SpeechError.
    SpeechTranscript transcribe(const std::filesystem::path& audio, DecoderState& state) const;
    SpeechTranscript transcribe(const std::vector<float>& samples, DecoderState& state) const; // 16 kHz mono

private:
    SpeechTranscript recognise(const std::vector<float>& samples, DecoderState& state) const;

    std::shared_ptr<const SpeechModel> model_;
    RecognitionConfig config_;
    TranscriptBuilder transcript_;
};

} // namespace speech
