#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace speech {

class SpeechError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every architectural number the engine uses, read from the model's config.json.
struct ModelConfig {
    int sampleRate = 16000;
    int melBins = 128;
    int fftSize = 512;
    int windowLength = 400; // samples
    int hopLength = 160;    // samples
    double preemphasis = 0.97;

    int layers = 24;
    int modelDim = 1024;
    int heads = 8;
    int feedForwardDim = 4096;
    int convKernel = 9;
    int subsamplingChannels = 256;
    int subsamplingFactor = 8;
    bool linearBias = true;
    bool xscaling = true;

    int predictionHidden = 640;
    int predictionLayers = 2;
    int jointHidden = 640;
    std::vector<std::string> vocabulary; // blank is vocabulary.size()
    std::vector<int> durations;
    int maxSymbolsPerFrame = 10;

    double frameSeconds() const { return double(hopLength) * subsamplingFactor / sampleRate; }
    int blank() const { return static_cast<int>(vocabulary.size()); }

    // Throws SpeechError naming the first missing or unsupported setting.
    static ModelConfig fromJson(const std::string& text);
    static ModelConfig fromFile(const std::filesystem::path& path);

    bool operator==(const ModelConfig&) const = default;
};

} // namespace speech
