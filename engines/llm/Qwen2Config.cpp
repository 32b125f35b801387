/*
 * Turns config.json text into a Qwen2Config and checks it. parse reads each size through
 * boundedSize or optionalSize, each float through positive, and the two quantisation numbers from
 * the required "quantization" object, then checks how the values fit together. load reads a file
 * whole and hands its text to parse. Any nlohmann::json error, such as a missing required key or a
 * wrong type, is thrown again as a ModelError, so callers see one exception type.
 */
#include "llm/Qwen2Config.h"

#include "llm/ModelError.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace llm {

namespace {

// A size from config.json: an unsigned integer within [low, high], so that no product of sizes overflows.
size_t boundedSize(const nlohmann::json& json, const char* key, size_t low, size_t high) {
    // at throws when the key is absent, and parse turns that into a ModelError, so every key read
    // here is required.
    const auto& value = json.at(key);
    // A negative or fractional number fails is_number_unsigned, so a hidden_size of -4 or 4.5 is
    // rejected instead of wrapping to a huge size_t.
    if (!value.is_number_unsigned() || value.get<uint64_t>() < low || value.get<uint64_t>() > high)
        throw ModelError(std::string("config.json has an unusable ") + key + " (an integer from " +
                         std::to_string(low) + " to " + std::to_string(high) + " is needed)");
    return static_cast<size_t>(value.get<uint64_t>());
}

// An absent key takes the fallback, but only if the fallback is itself in range. With hidden_size
// 8 and 16 heads, the head_dim default of 8 / 16 = 0 makes the key required.
size_t optionalSize(const nlohmann::json& json, const char* key, size_t fallback, size_t low, size_t high) {
    if (json.contains(key))
        return boundedSize(json, key, low, high);
    if (fallback < low || fallback > high)
        throw ModelError(std::string("config.json needs a ") + key);
    return fallback;
}

float positive(const nlohmann::json& json, const char* key, float fallback) {
    if (!json.contains(key))
        return fallback;
    const auto& value = json.at(key);
    // The negated comparison rejects zero and negative values. The upper bound keeps the value
    // well inside float range when it is narrowed.
    if (!value.is_number() || !(value.get<double>() > 0) || value.get<double>() > 1e12)
        throw ModelError(std::string("config.json has an unusable ") + key);
    return value.get<float>();
}

} // namespace

Qwen2Config Qwen2Config::parse(std::string_view text) {
    try {
        auto json = nlohmann::json::parse(text);
        Qwen2Config config;
        config.hiddenSize = boundedSize(json, "hidden_size", 1, 1 << 16);
        config.layers = boundedSize(json, "num_hidden_layers", 1, 1024);
        config.heads = boundedSize(json, "num_attention_heads", 1, 1024);
        // kvHeads defaults to heads, and it may never exceed heads. Its low bound of 1 keeps the
        // divisibility check below from dividing by zero.
        config.kvHeads = optionalSize(json, "num_key_value_heads", config.heads, 1, config.heads);
        // With hidden_size 896 and 14 heads, an absent head_dim becomes 64.
        config.headDim = optionalSize(json, "head_dim", config.hiddenSize / config.heads, 1, 1 << 12);
        config.intermediateSize = boundedSize(json, "intermediate_size", 1, 1 << 20);
        config.vocabSize = boundedSize(json, "vocab_size", 1, 1 << 22);
        config.ropeTheta = positive(json, "rope_theta", 10000.0f);
        config.rmsNormEps = positive(json, "rms_norm_eps", 1e-6f);
        // json.value throws a type error, reported as malformed, if the key holds something other
        // than a boolean.
        config.tieWordEmbeddings = json.value("tie_word_embeddings", true);
        const auto& quantization = json.at("quantization");
        config.quantizationBits = quantization.at("bits").get<int>();
        config.quantizationGroupSize = quantization.at("group_size").get<int>();
        // An absent model_type is taken as qwen2.
        if (json.value("model_type", "qwen2") != "qwen2")
            throw ModelError("config.json does not describe a Qwen2 model");
        if (config.quantizationBits != 4 || config.quantizationGroupSize != 64)
            throw ModelError("only 4-bit weights in groups of 64 are supported");
        // Each key/value head must serve a whole number of query heads, for example 14 heads over
        // 2 kv heads gives groups of 7. headDim must split into two halves for the rotary step.
        // The query width heads * headDim may not pass 65536.
        if (config.heads % config.kvHeads != 0 || config.headDim % 2 != 0 ||
            config.heads * config.headDim > (size_t{1} << 16))
            throw ModelError("config.json has inconsistent attention heads");
        return config;
    } catch (const nlohmann::json::exception& error) {
        throw ModelError(std::string("malformed config.json: ") + error.what());
    }
}

// A missing or unreadable file is reported by its path before any parsing.
Qwen2Config Qwen2Config::load(const std::filesystem::path& file) {
    std::ifstream stream(file);
    if (!stream)
        throw ModelError("cannot read " + file.string());
    std::ostringstream text;
    text << stream.rdbuf();
    return parse(text.str());
}

} // namespace llm
