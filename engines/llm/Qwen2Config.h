#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace llm {

// The model's shape and constants from config.json, with its MLX quantisation.
struct Qwen2Config {
    size_t hiddenSize = 0;
    size_t layers = 0;
    size_t heads = 0;
    size_t kvHeads = 0;
    size_t headDim = 0;
    size_t intermediateSize = 0;
    size_t vocabSize = 0;
    float ropeTheta = 0;
    float rmsNormEps = 0;
    bool tieWordEmbeddings = true;
    int quantizationBits = 0;
    int quantizationGroupSize = 0;

    static Qwen2Config parse(std::string_view json);
    static Qwen2Config load(const std::filesystem::path& file);

    bool operator==(const Qwen2Config&) const = default;
};

} // namespace llm
