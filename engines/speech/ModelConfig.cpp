#include "speech/ModelConfig.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace speech {

namespace {

using nlohmann::json;

const json& section(const json& root, const char* name) {
    const auto found = root.find(name);
    if (found == root.end() || !found->is_object())
        throw SpeechError(std::string("model config has no \"") + name + "\" section");
    return *found;
}

template <typename T> T required(const json& object, const char* section, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        throw SpeechError(std::string("model config has no ") + section + "." + key);
    try {
        return found->get<T>();
    } catch (const json::exception&) {
        throw SpeechError(std::string("model config has an invalid ") + section + "." + key);
    }
}

// Settings NeMo fills in with a default when the config leaves them out.
template <typename T> T optional(const json& object, const char* section, const char* key, T fallback) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return fallback;
    return required<T>(object, section, key);
}

void expect(bool condition, const std::string& message) {
    if (!condition)
        throw SpeechError("unsupported model config: " + message);
}

int samples(double seconds, int rate) {
    return static_cast<int>(std::lround(seconds * rate));
}

} // namespace

ModelConfig ModelConfig::fromJson(const std::string& text) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& error) {
        throw SpeechError(std::string("model config is not valid JSON: ") + error.what());
    }
    if (!root.is_object())
        throw SpeechError("model config is not a JSON object");

    ModelConfig config;
    const json& pre = section(root, "preprocessor");
    config.sampleRate = required<int>(pre, "preprocessor", "sample_rate");
    config.melBins = required<int>(pre, "preprocessor", "features");
    config.fftSize = required<int>(pre, "preprocessor", "n_fft");
    config.windowLength = samples(required<double>(pre, "preprocessor", "window_size"), config.sampleRate);
    config.hopLength = samples(required<double>(pre, "preprocessor", "window_stride"), config.sampleRate);
    config.preemphasis = optional<double>(pre, "preprocessor", "preemph", 0.97);
    expect(config.sampleRate == 16000, "sample rate " + std::to_string(config.sampleRate));
    expect(optional<std::string>(pre, "preprocessor", "normalize", "per_feature") == "per_feature",
           "feature normalisation other than per_feature");
    expect(optional<std::string>(pre, "preprocessor", "window", "hann") == "hann", "window other than hann");
    expect(optional<int>(pre, "preprocessor", "frame_splicing", 1) == 1, "frame splicing");
    expect(optional<bool>(pre, "preprocessor", "log", true), "linear (non-log) features");
    expect(optional<double>(pre, "preprocessor", "mag_power", 2.0) == 2.0, "magnitude power other than 2");
    expect(config.windowLength > 0 && config.windowLength <= config.fftSize && config.hopLength > 0 &&
               config.melBins > 0,
           "front-end sizes");

    const json& enc = section(root, "encoder");
    config.layers = required<int>(enc, "encoder", "n_layers");
    config.modelDim = required<int>(enc, "encoder", "d_model");
    config.heads = required<int>(enc, "encoder", "n_heads");
    config.feedForwardDim = config.modelDim * required<int>(enc, "encoder", "ff_expansion_factor");
    config.convKernel = required<int>(enc, "encoder", "conv_kernel_size");
    config.subsamplingChannels = required<int>(enc, "encoder", "subsampling_conv_channels");
    config.subsamplingFactor = required<int>(enc, "encoder", "subsampling_factor");
    config.linearBias = optional<bool>(enc, "encoder", "use_bias", true);
    config.xscaling = optional<bool>(enc, "encoder", "xscaling", true);
    expect(required<int>(enc, "encoder", "feat_in") == config.melBins, "encoder input size");
    expect(required<std::string>(enc, "encoder", "subsampling") == "dw_striding",
           "subsampling other than dw_striding");
    expect(config.subsamplingFactor == 8, "subsampling factor other than 8");
    expect(!optional<bool>(enc, "encoder", "causal_downsampling", false), "causal subsampling");
    expect(required<std::string>(enc, "encoder", "self_attention_model") == "rel_pos",
           "attention other than rel_pos");
    expect(optional<std::string>(enc, "encoder", "conv_norm_type", "batch_norm") == "batch_norm",
           "convolution norm other than batch_norm");
    expect(optional<bool>(enc, "encoder", "untie_biases", true), "tied position biases");
    const auto context = optional<std::vector<int>>(enc, "encoder", "att_context_size", {-1, -1});
    expect(context == std::vector<int>({-1, -1}), "limited attention context");
    expect(config.layers > 0 && config.heads > 0 && config.modelDim % config.heads == 0 &&
               config.modelDim % 2 == 0 && config.convKernel % 2 == 1 && config.subsamplingChannels > 0,
           "encoder sizes");

    const json& dec = section(root, "decoder");
    const json& prednet = section(dec, "prednet");
    config.predictionHidden = required<int>(prednet, "decoder.prednet", "pred_hidden");
    config.predictionLayers = required<int>(prednet, "decoder.prednet", "pred_rnn_layers");
    expect(config.predictionHidden > 0 && config.predictionLayers > 0, "prediction network sizes");

    const json& joint = section(root, "joint");
    config.vocabulary = required<std::vector<std::string>>(joint, "joint", "vocabulary");
    config.jointHidden = required<int>(section(joint, "jointnet"), "joint.jointnet", "joint_hidden");
    expect(optional<std::string>(section(joint, "jointnet"), "joint.jointnet", "activation", "relu") ==
               "relu",
           "joint activation other than relu");
    expect(!config.vocabulary.empty(), "empty vocabulary");
    expect(required<int>(dec, "decoder", "vocab_size") == static_cast<int>(config.vocabulary.size()),
           "decoder.vocab_size differs from the vocabulary");

    const json& decoding = section(root, "decoding");
    config.durations = required<std::vector<int>>(decoding, "decoding", "durations");
    expect(!config.durations.empty(), "empty duration list");
    for (const int duration : config.durations)
        expect(duration >= 0, "negative duration");
    const int extraOutputs = optional<int>(joint, "joint", "num_extra_outputs", -1);
    expect(extraOutputs < 0 || extraOutputs == static_cast<int>(config.durations.size()),
           "joint.num_extra_outputs differs from the durations");
    const auto greedy = decoding.find("greedy");
    if (greedy != decoding.end() && greedy->is_object())
        config.maxSymbolsPerFrame = optional<int>(*greedy, "decoding.greedy", "max_symbols", 10);
    expect(config.maxSymbolsPerFrame > 0, "max_symbols");
    return config;
}

ModelConfig ModelConfig::fromFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SpeechError("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return fromJson(text.str());
}

} // namespace speech
