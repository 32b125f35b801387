#pragma once

#include "llm/KvCache.h"
#include "llm/QuantizedMatrix.h"
#include "llm/Qwen2Config.h"
#include "llm/ThreadPool.h"

#include <cstdint>
#include <filesystem>
#include <functional>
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
    // logits of the last token, or of every token ((tokens, vocab)) when allLogits is set.
    std::vector<float> forward(std::span<const int32_t> tokens, KvCache& cache, bool allLogits = false);
    // The passes from now on run on the cores that other programs leave free.
    void fitThreadsToLoad();
    // The passes from now on run on at most `threads` threads.
    void limitThreads(size_t threads);

private:
    // Shapes as (rows, columns) of floats: hidden and inner are the model's and the MLP's widths, qWidth is
    // heads * headDim and kvWidth kvHeads * headDim; a matrix of weights is (outputs, inputs).
    struct Layer {
        std::vector<float> inputNorm;         // (hidden)
        std::vector<float> postAttentionNorm; // (hidden)
        QuantizedMatrix q;                    // (qWidth, hidden)
        QuantizedMatrix k, v;                 // (kvWidth, hidden)
        QuantizedMatrix o;                    // (hidden, qWidth)
        QuantizedMatrix gate, up;             // (inner, hidden)
        QuantizedMatrix down;                 // (hidden, inner)
        std::vector<float> qBias;             // (qWidth)
        std::vector<float> kBias, vBias;      // (kvWidth)
    };

    // A pass's activations, kept between passes so that one of no more tokens allocates nothing.
    struct Buffers {
        std::vector<float> x;         // (tokens, hidden): the residual stream
        std::vector<float> normed;    // (tokens, hidden)
        std::vector<float> attended;  // (queries, qWidth)
        std::vector<float> projected; // (tokens, hidden): an attention or MLP output, before it joins x
        std::vector<float> gate, up;  // (tokens, inner)
        std::vector<float> q;         // (queries, qWidth)
        std::vector<float> k, v;      // (tokens, kvWidth)
        std::vector<float> rotations; // (tokens, headDim): the RoPE angles' cosines, then their sines
        // Attention over runs of positions: (queries, heads, runs, headDim), and (queries, heads, runs, 2)
        // for each run's highest score and total weight.
        std::vector<float> partials;
        std::vector<float> runWeights;
    };

    Qwen2Model(Qwen2Config config, size_t threads);
    // Adds `tokens` keys and values to the cache and attends from the last `queries` of them: normed is
    // (tokens, hidden), out (queries, qWidth).
    void attention(const Layer& layer, size_t layerIndex, const float* normed, size_t tokens, size_t queries,
                   KvCache& cache, float* out);
    // x += delta (unless null), then out = the RMS norm of x with `weight`, token by token.
    void addAndNormalize(float* x, const float* delta, const float* weight, size_t tokens, float* out);
    // Runs work over [0, tokens) on the pool, or on the caller when the tokens are few.
    void forEachToken(size_t tokens, const std::function<void(size_t begin, size_t end)>& work);
    // vector (heads, headDim) of one token, rotation (headDim) of its position.
    void applyRope(float* vector, size_t heads, const float* rotation) const;

    Qwen2Config m_config;
    ThreadPool m_pool;
    QuantizedMatrix m_embedding;             // (vocab, hidden)
    std::unique_ptr<QuantizedMatrix> m_head; // (vocab, hidden); absent when tied to the embedding
    std::vector<Layer> m_layers;
    std::vector<float> m_norm;           // (hidden)
    std::vector<float> m_invFrequencies; // (headDim / 2)
    Buffers m_buffers;
};

} // namespace llm
