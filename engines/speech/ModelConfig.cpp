/*
 * Parses a model's config.json text into a ModelConfig and checks every setting the engine relies
 * on, throwing SpeechError at the first missing, mistyped or unsupported one. fromFile reads the
 * whole file and passes the text to fromJson, which walks the preprocessor, encoder, decoder,
 * joint and decoding sections in that order. Small helpers do the lookups: required and bounded
 * reject an absent or null key, optional and optionalBounded return a fallback for it, and expect
 * turns a false condition into an "unsupported model config" error. Sizes are read as bounded
 * integers, so products of them computed later stay small.
 */
#include "speech/ModelConfig.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace speech {

namespace {

using nlohmann::json;

// A key that is absent counts as missing, and so does one whose value is not an object, such as an
// array under "encoder".
const json& section(const json& root, const char* name) {
    const auto found = root.find(name);
    if (found == root.end() || !found->is_object())
        throw SpeechError(std::string("model config has no \"") + name + "\" section");
    return *found;
}

template <typename T> T required(const json& object, const char* section, const char* key) {
    const auto found = object.find(key);
    // A null value is reported as missing, not as invalid.
    if (found == object.end() || found->is_null())
        throw SpeechError(std::string("model config has no ") + section + "." + key);
    // A value of the wrong JSON type, such as text where an int is expected, makes get throw. That
    // exception is rethrown as a SpeechError naming section.key.
    try {
        return found->get<T>();
    } catch (const json::exception&) {
        throw SpeechError(std::string("model config has an invalid ") + section + "." + key);
    }
}

// Settings NeMo fills in with a default when the config leaves them out.
template <typename T> T optional(const json& object, const char* section, const char* key, T fallback) {
    // Only absence or null gives the fallback. A present value goes through required, so a wrong
    // type still throws instead of quietly falling back.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return fallback;
    return required<T>(object, section, key);
}

// A size: an integer (not a fraction, not text) within [low, high], so that products of sizes stay small.
int bounded(const json& object, const char* section, const char* key, int low, int high) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        throw SpeechError(std::string("model config has no ") + section + "." + key);
    // is_number_integer rejects 2.0 and "2". The range is checked on the int64_t value before it
    // is narrowed to int, so an out-of-range value cannot wrap into range.
    if (!found->is_number_integer() || found->get<int64_t>() < low || found->get<int64_t>() > high)
        throw SpeechError(std::string("model config has an invalid ") + section + "." + key +
                          " (an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                          " is needed)");
    return static_cast<int>(found->get<int64_t>());
}

// The fallback skips the bounds check. For num_extra_outputs this is how -1, "not given", gets
// through.
int optionalBounded(const json& object, const char* section, const char* key, int fallback, int low,
                    int high) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return fallback;
    return bounded(object, section, key, low, high);
}

void expect(bool condition, const std::string& message) {
    if (!condition)
        throw SpeechError("unsupported model config: " + message);
}

// Rounds to the nearest sample. At 16000 Hz, a 0.025 s window gives 400 and a 0.01 s stride gives
// 160.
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
    // Valid JSON such as an array or a number at the top level is still rejected.
    if (!root.is_object())
        throw SpeechError("model config is not a JSON object");

    ModelConfig config;
    const json& pre = section(root, "preprocessor");
    // The rate is not bounded here. Any int is accepted, and the check further down then rejects
    // everything except 16000.
    config.sampleRate = required<int>(pre, "preprocessor", "sample_rate");
    config.melBins = bounded(pre, "preprocessor", "features", 1, 1024);
    config.fftSize = bounded(pre, "preprocessor", "n_fft", 2, 1 << 16);
    const auto window = required<double>(pre, "preprocessor", "window_size");
    const auto stride = required<double>(pre, "preprocessor", "window_stride");
    // The 10 s cap keeps the sample counts well within int: 10 s at 16000 Hz is 160000 samples.
    expect(window > 0 && window <= 10 && stride > 0 && stride <= 10, "window size or stride");
    config.windowLength = samples(window, config.sampleRate);
    config.hopLength = samples(stride, config.sampleRate);
    config.preemphasis = optional<double>(pre, "preprocessor", "preemph", 0.97);
    expect(config.sampleRate == 16000, "sample rate " + std::to_string(config.sampleRate));
    // Each of these fixed choices matches what MelFrontEnd computes: per-feature mean and
    // deviation, a Hann window, one frame per step, the log of the mel energies, and the squared
    // magnitude (std::norm).
    expect(optional<std::string>(pre, "preprocessor", "normalize", "per_feature") == "per_feature",
           "feature normalisation other than per_feature");
    expect(optional<std::string>(pre, "preprocessor", "window", "hann") == "hann", "window other than hann");
    expect(optional<int>(pre, "preprocessor", "frame_splicing", 1) == 1, "frame splicing");
    expect(optional<bool>(pre, "preprocessor", "log", true), "linear (non-log) features");
    expect(optional<double>(pre, "preprocessor", "mag_power", 2.0) == 2.0, "magnitude power other than 2");
    // A stride can pass the check above yet round to zero samples, for example 0.00001 s gives
    // 0.16, which rounds to 0. windowLength must not exceed fftSize because MelFrontEnd places the
    // window at offset (fftSize - windowLength) / 2 inside the frame.
    expect(config.windowLength > 0 && config.windowLength <= config.fftSize && config.hopLength > 0 &&
               config.melBins > 0,
           "front-end sizes");

    const json& enc = section(root, "encoder");
    config.layers = bounded(enc, "encoder", "n_layers", 1, 256);
    config.modelDim = bounded(enc, "encoder", "d_model", 2, 1 << 14);
    config.heads = bounded(enc, "encoder", "n_heads", 1, 256);
    // The bounds cap this at 16384 × 16 = 262144.
    config.feedForwardDim = config.modelDim * bounded(enc, "encoder", "ff_expansion_factor", 1, 16);
    config.convKernel = bounded(enc, "encoder", "conv_kernel_size", 1, 255);
    config.subsamplingChannels = bounded(enc, "encoder", "subsampling_conv_channels", 1, 1 << 12);
    config.subsamplingFactor = bounded(enc, "encoder", "subsampling_factor", 1, 64);
    config.linearBias = optional<bool>(enc, "encoder", "use_bias", true);
    config.xscaling = optional<bool>(enc, "encoder", "xscaling", true);
    // The encoder takes the mel features as they are, so its input width must equal the number of
    // mel bins.
    expect(bounded(enc, "encoder", "feat_in", 1, 1024) == config.melBins, "encoder input size");
    expect(required<std::string>(enc, "encoder", "subsampling") == "dw_striding",
           "subsampling other than dw_striding");
    // Only a factor of 8 is accepted. This matches the three halvings of the mel axis that the
    // loader computes for the subsampling output.
    expect(config.subsamplingFactor == 8, "subsampling factor other than 8");
    expect(!optional<bool>(enc, "encoder", "causal_downsampling", false), "causal subsampling");
    expect(required<std::string>(enc, "encoder", "self_attention_model") == "rel_pos",
           "attention other than rel_pos");
    expect(optional<std::string>(enc, "encoder", "conv_norm_type", "batch_norm") == "batch_norm",
           "convolution norm other than batch_norm");
    expect(optional<bool>(enc, "encoder", "untie_biases", true), "tied position biases");
    // A missing setting means unlimited context on both sides, which is also the only value
    // accepted.
    const auto context = optional<std::vector<int>>(enc, "encoder", "att_context_size", {-1, -1});
    expect(context == std::vector<int>({-1, -1}), "limited attention context");
    // Each head gets modelDim / heads channels; the loader reads the position biases with shape
    // (heads, d / heads).
    expect(config.layers > 0 && config.heads > 0 && config.modelDim % config.heads == 0 &&
               config.modelDim % 2 == 0 && config.convKernel % 2 == 1 && config.subsamplingChannels > 0,
           "encoder sizes");

    const json& dec = section(root, "decoder");
    const json& prednet = section(dec, "prednet");
    config.predictionHidden = bounded(prednet, "decoder.prednet", "pred_hidden", 1, 1 << 14);
    config.predictionLayers = bounded(prednet, "decoder.prednet", "pred_rnn_layers", 1, 16);

    const json& joint = section(root, "joint");
    // The blank token is not in this list: its index is the list's size.
    config.vocabulary = required<std::vector<std::string>>(joint, "joint", "vocabulary");
    config.jointHidden = bounded(section(joint, "jointnet"), "joint.jointnet", "joint_hidden", 1, 1 << 14);
    expect(optional<std::string>(section(joint, "jointnet"), "joint.jointnet", "activation", "relu") ==
               "relu",
           "joint activation other than relu");
    // The config's vocab_size must agree with the actual length of the list.
    expect(!config.vocabulary.empty() && config.vocabulary.size() < (1U << 20), "vocabulary size");
    expect(bounded(dec, "decoder", "vocab_size", 1, 1 << 20) == static_cast<int>(config.vocabulary.size()),
           "decoder.vocab_size differs from the vocabulary");

    const json& decoding = section(root, "decoding");
    // Each entry must be an integer from 0 to 1000, and the list needs between 1 and 64 entries.
    // Entries keep their order.
    const auto durations = required<json>(decoding, "decoding", "durations");
    if (!durations.is_array())
        throw SpeechError("model config has an invalid decoding.durations");
    for (const auto& duration : durations) {
        if (!duration.is_number_integer() || duration.get<int64_t>() < 0 || duration.get<int64_t>() > 1000)
            throw SpeechError("model config has an invalid decoding.durations entry " + duration.dump());
        config.durations.push_back(static_cast<int>(duration.get<int64_t>()));
    }
    expect(!config.durations.empty() && config.durations.size() <= 64, "duration list size");
    // The fallback -1 means the key is absent, and then the check is skipped. Otherwise the joint
    // needs one extra output per duration, matching the joint output width the loader builds
    // (vocabulary + blank + durations).
    const int extraOutputs = optionalBounded(joint, "joint", "num_extra_outputs", -1, -1, 64);
    expect(extraOutputs < 0 || extraOutputs == static_cast<int>(config.durations.size()),
           "joint.num_extra_outputs differs from the durations");
    // When there is no greedy object, maxSymbolsPerFrame keeps the struct's default of 10.
    const auto greedy = decoding.find("greedy");
    if (greedy != decoding.end() && greedy->is_object())
        config.maxSymbolsPerFrame = optionalBounded(*greedy, "decoding.greedy", "max_symbols", 10, 1, 1000);
    return config;
}

ModelConfig ModelConfig::fromFile(const std::filesystem::path& path) {
    // Binary mode hands the bytes to the JSON parser unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SpeechError("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return fromJson(text.str());
}

} // namespace speech
