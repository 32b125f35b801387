#include "llm/Qwen2Config.h"

#include "llm/ModelError.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace llm {

Qwen2Config Qwen2Config::parse(std::string_view text) {
    try {
        auto json = nlohmann::json::parse(text);
        Qwen2Config config;
        config.hiddenSize = json.at("hidden_size").get<size_t>();
        config.layers = json.at("num_hidden_layers").get<size_t>();
        config.heads = json.at("num_attention_heads").get<size_t>();
        config.kvHeads = json.value("num_key_value_heads", config.heads);
        config.headDim = json.value("head_dim", config.hiddenSize / config.heads);
        config.intermediateSize = json.at("intermediate_size").get<size_t>();
        config.vocabSize = json.at("vocab_size").get<size_t>();
        config.ropeTheta = json.value("rope_theta", 10000.0f);
        config.rmsNormEps = json.value("rms_norm_eps", 1e-6f);
        config.tieWordEmbeddings = json.value("tie_word_embeddings", true);
        const auto& quantization = json.at("quantization");
        config.quantizationBits = quantization.at("bits").get<int>();
        config.quantizationGroupSize = quantization.at("group_size").get<int>();
        if (json.value("model_type", "qwen2") != "qwen2")
            throw ModelError("config.json does not describe a Qwen2 model");
        if (config.quantizationBits != 4 || config.quantizationGroupSize != 64)
            throw ModelError("only 4-bit weights in groups of 64 are supported");
        if (config.heads == 0 || config.kvHeads == 0 || config.heads % config.kvHeads != 0 ||
            config.headDim % 2 != 0)
            throw ModelError("config.json has inconsistent attention heads");
        return config;
    } catch (const nlohmann::json::exception& error) {
        throw ModelError(std::string("malformed config.json: ") + error.what());
    }
}

Qwen2Config Qwen2Config::load(const std::filesystem::path& file) {
    std::ifstream stream(file);
    if (!stream)
        throw ModelError("cannot read " + file.string());
    std::ostringstream text;
    text << stream.rdbuf();
    return parse(text.str());
}

} // namespace llm
