#pragma once

// libtorch side of the engine: kept to a few translation units because its headers are slow to compile.

#include "speech/LinearLayer.h"
#include "speech/MelFrontEnd.h"
#include "speech/ModelConfig.h"
#include "speech/SpeechModel.h"

#include <ATen/ATen.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace safetensors {
class SafetensorsFile;
}

namespace threads {
class LoadFollowingBudget;
}

namespace speech {

struct ConformerLayer {
    at::Tensor normFeedForward1Weight, normFeedForward1Bias;
    LinearLayer feedForward1a, feedForward1b; // silu after the first; the second adds half its product
    at::Tensor normAttentionWeight, normAttentionBias;
    LinearLayer queryKeyValue; // the three projections side by side: (T, 3d)
    LinearLayer output, position;
    at::Tensor positionBiasU, positionBiasV; // (heads, d_k)
    at::Tensor normConvWeight, normConvBias;
    LinearLayer pointwise1, pointwise2;
    at::Tensor depthwiseWeight, depthwiseBias; // batch norm folded in: taps (kernel, d), bias (d)
    at::Tensor normFeedForward2Weight, normFeedForward2Bias;
    LinearLayer feedForward2a, feedForward2b;
    at::Tensor normOutWeight, normOutBias;
};

struct Subsampling {
    at::Tensor conv0Weight, conv0Bias;
    at::Tensor depthwise1Weight, depthwise1Bias, pointwise1Weight, pointwise1Bias;
    at::Tensor depthwise2Weight, depthwise2Bias, pointwise2Weight, pointwise2Bias;
    LinearLayer out;
};

struct Network {
    ModelConfig config;
    MelFrontEnd frontEnd;
    Subsampling subsampling;
    std::vector<ConformerLayer> layers;
    at::Tensor embedding;               // (V+1, hidden)
    std::vector<at::Tensor> lstmWeight; // per layer (4h, in + h): input and recurrent weights side by side
    std::vector<at::Tensor> lstmBias;   // per layer (4h); gates in PyTorch's order i, f, g, o
    LinearLayer jointEncoder, jointPrediction, jointOutput;

    // Called after the subsampling (index -1) and after each layer, for tests.
    using LayerObserver = std::function<void(int layer, const at::Tensor& output)>;
    // (frames, mels) -> (T', d), computed chunkFrames output frames at a time.
    static constexpr int64_t defaultSubsamplingChunk = 32;
    at::Tensor subsample(const at::Tensor& features, int64_t chunkFrames = defaultSubsamplingChunk) const;
    // At most scoreElements attention scores a thread exist at once, whatever the length. With a budget, each
    // layer runs on the threads it gives as the layer starts; without, on those OpenMP gives now.
    static constexpr int64_t defaultScoreElements = 2 * 1024 * 1024;
    at::Tensor encode(const at::Tensor& features, const LayerObserver& observer = {},
                      int64_t scoreElements = defaultScoreElements,
                      threads::LoadFollowingBudget* budget = nullptr) const; // -> (T', d)
};

// Loads and checks every tensor of the converted checkpoint into the network, which owns all its tensors: the
// file can be closed after loading. Throws SpeechError.
std::unique_ptr<Network> loadNetwork(const ModelConfig& config, const safetensors::SafetensorsFile& file,
                                     WeightFormat format, const std::function<void(double)>& progress);

} // namespace speech
