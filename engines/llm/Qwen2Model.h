#pragma once

#include "llm/KvCache.h"
#include "llm/QuantizedMatrix.h"
#include "llm/Qwen2Config.h"
#include "llm/ThreadPool.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace llm {

// Qwen2 decoder with MLX 4-bit weights, computed in float32 on the CPU.
class Qwen2Model {
public:
    // config.json and model.safetensors (or the shards that model.safetensors.index.json names).
    static std::unique_ptr<Qwen2Model> load(const std::filesystem::path& folder);

    const Qwen2Config& config() const { return m_config; }
    KvCache makeCache() const;
    size_t weightBytes() const;

    // Runs `tokens` at the positions after those already in `cache` and appends them to it. Returns the
    // logits of the last token, or of every token ([tokens, vocab]) when allLogits is set.
    std::vector<float> forward(std::span<const int32_t> tokens, KvCache& cache, bool allLogits = false);
    // The passes from now on run on the cores that other programs leave free.
    void fitThreadsToLoad();

private:
    struct Layer {
        std::vector<float> inputNorm;
        std::vector<float> postAttentionNorm;
        QuantizedMatrix q, k, v, o, gate, up, down;
        std::vector<float> qBias, kBias, vBias;
    };

    // A pass's activations, kept between passes so that one of no more tokens allocates nothing.
    struct Buffers {
        std::vector<float> x, normed, attended, projected, gate, up, q, k, v;
        std::vector<float> rotations; // per token: the RoPE angles' cosines, then their sines
    };

    Qwen2Model(Qwen2Config config, size_t threads);
    // Adds `tokens` keys and values to the cache and attends from the last `queries` of them.
    void attention(const Layer& layer, size_t layerIndex, const float* normed, size_t tokens, size_t queries,
                   KvCache& cache, float* out);
    // x += delta (unless null), then out = the RMS norm of x with `weight`, token by token.
    void addAndNormalize(float* x, const float* delta, const float* weight, size_t tokens, float* out);
    void applyRope(float* vector, size_t heads, const float* rotation) const;

    Qwen2Config m_config;
    ThreadPool m_pool;
    QuantizedMatrix m_embedding;
    std::unique_ptr<QuantizedMatrix> m_head; // absent when tied to the embedding
    std::vector<Layer> m_layers;
    std::vector<float> m_norm;
    std::vector<float> m_invFrequencies;
    Buffers m_buffers;
};

} // namespace llm
