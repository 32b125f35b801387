#include "speech/Network.h"
#include "speech/RelativeAttention.h"
#include "speech/RelativePositions.h"

#include <array>
#include <cmath>

namespace speech {

namespace {

at::Tensor layerNorm(const at::Tensor& x, const at::Tensor& weight, const at::Tensor& bias) {
    return at::layer_norm(x, {x.size(-1)}, weight, bias, 1e-5);
}

// Relative-position self-attention (Transformer-XL style) over x: (T, d), added to residual.
void selfAttention(const ConformerLayer& layer, const at::Tensor& x, const at::Tensor& positions,
                   int64_t heads, RelativeAttention& attention, at::Tensor& residual) {
    const int64_t frames = x.size(0);
    const int64_t d = x.size(1);
    const double scale = 1.0 / std::sqrt(double(d / heads));
    const at::Tensor keysAndValues = layer.queryKeyValue.forward(x); // (T, 3d): queries, keys, values
    const at::Tensor queries = keysAndValues.slice(1, 0, d).view({frames, heads, d / heads});
    const at::Tensor contentQueries = (queries + layer.positionBiasU).mul_(scale).view({frames, d});
    const at::Tensor positionQueries = (queries + layer.positionBiasV).mul_(scale).view({frames, d});
    const at::Tensor context =
        attention.run(contentQueries, positionQueries, keysAndValues, layer.position.forward(positions));
    layer.output.accumulate(context, residual);
}

void convolution(const ConformerLayer& layer, const at::Tensor& x, int64_t kernel, at::Tensor& residual) {
    const at::Tensor gated = at::glu(layer.pointwise1.forward(x), -1); // (T, d)
    const at::Tensor channels = gated.t().unsqueeze(0);                // (1, d, T)
    const at::Tensor depthwise = at::conv1d(channels, layer.depthwiseWeight, layer.depthwiseBias, {1},
                                            {(kernel - 1) / 2}, {1}, channels.size(1));
    layer.pointwise2.accumulate(at::silu(depthwise).squeeze(0).t(), residual);
}

// x is updated in place through its residual connections, then normalised into the layer's output.
at::Tensor conformerLayer(const ConformerLayer& layer, at::Tensor x, const at::Tensor& positions,
                          int64_t heads, int64_t kernel, RelativeAttention& attention) {
    layer.feedForward1b.accumulate(
        layer.feedForward1a.forward(layerNorm(x, layer.normFeedForward1Weight, layer.normFeedForward1Bias)),
        x);
    selfAttention(layer, layerNorm(x, layer.normAttentionWeight, layer.normAttentionBias), positions, heads,
                  attention, x);
    convolution(layer, layerNorm(x, layer.normConvWeight, layer.normConvBias), kernel, x);
    layer.feedForward2b.accumulate(
        layer.feedForward2a.forward(layerNorm(x, layer.normFeedForward2Weight, layer.normFeedForward2Bias)),
        x);
    return layerNorm(x, layer.normOutWeight, layer.normOutBias);
}

} // namespace

at::Tensor relativePositionShift(const at::Tensor& scores) {
    const int64_t frames = scores.size(0);
    const at::Tensor contiguous = scores.contiguous();
    return contiguous.as_strided({frames, frames}, {2 * frames - 2, 1},
                                 contiguous.storage_offset() + frames - 1);
}

at::Tensor relativePositions(int64_t frames, int64_t dim) {
    const at::Tensor positions = at::arange(frames - 1, -frames, -1, at::kFloat).unsqueeze(1);
    const at::Tensor frequencies =
        at::exp(at::arange(0, dim, 2, at::kFloat) * (-std::log(10000.0) / double(dim)));
    at::Tensor table = at::empty({2 * frames - 1, dim}, at::kFloat);
    const at::Tensor angles = positions * frequencies;
    table.slice(1, 0, dim, 2).copy_(at::sin(angles));
    table.slice(1, 1, dim, 2).copy_(at::cos(angles));
    return table;
}

namespace {

int64_t halved(int64_t frames) {
    return (frames - 1) / 2 + 1;
}

// The stride-2 convolution of one subsampling step for its output frames [begin, end), from input that holds
// frames [first, first + input.size(2)) of a step whose length is `length`. The frames that the zero padding
// of the whole recording stands for are padded here; frames beyond the chunk come from the input.
template <typename Convolution>
at::Tensor strided(const at::Tensor& input, int64_t first, int64_t length, int64_t begin, int64_t end,
                   const Convolution& convolution) {
    const int64_t from = 2 * begin - 1;
    const int64_t to = 2 * end - 1; // the last frame read, inclusive
    const int64_t start = std::max<int64_t>(from, 0);
    const int64_t stop = std::min(to, length - 1);
    const at::Tensor window = input.slice(2, start - first, stop + 1 - first);
    return convolution(at::constant_pad_nd(window, {1, 1, start - from, to - stop}, 0.0));
}

} // namespace

at::Tensor Network::subsample(const at::Tensor& features, int64_t chunkFrames) const {
    // Only valid frames come in, so the length masks between the convolutions are not needed: the zero
    // padding of each stride-2 convolution stands where NeMo zeroes the frames past the length. The output
    // is made a chunk of frames at a time, so the wide intermediate steps stay in cache.
    const auto& s = subsampling;
    const int64_t channels = s.conv0Weight.size(0);
    const std::array<int64_t, 2> unpadded{0, 0};
    const int64_t lengths[] = {features.size(0), halved(features.size(0)), halved(halved(features.size(0))),
                               halved(halved(halved(features.size(0))))};
    const at::Tensor input = features.unsqueeze(0).unsqueeze(0); // (1, 1, T, mels)
    const int64_t bins = halved(halved(halved(features.size(1))));
    at::Tensor flattened = at::empty({lengths[3], channels * bins}, at::kFloat);
    for (int64_t begin = 0; begin < lengths[3]; begin += chunkFrames) {
        const int64_t end = std::min(begin + chunkFrames, lengths[3]);
        // The frames of each step that the chunk reads, back to the features.
        const int64_t begin2 = std::max<int64_t>(2 * begin - 1, 0), end2 = std::min(2 * end, lengths[2]);
        const int64_t begin1 = std::max<int64_t>(2 * begin2 - 1, 0), end1 = std::min(2 * end2, lengths[1]);
        const int64_t begin0 = std::max<int64_t>(2 * begin1 - 1, 0), end0 = std::min(2 * end1, lengths[0]);
        at::Tensor x =
            strided(input.slice(2, begin0, end0), begin0, lengths[0], begin1, end1, [&](auto padded) {
                return at::conv2d(padded, s.conv0Weight, s.conv0Bias, {2, 2});
            }).relu_();
        x = strided(x, begin1, lengths[1], begin2, end2, [&](auto padded) {
            return at::conv2d(padded, s.depthwise1Weight, s.depthwise1Bias, {2, 2}, unpadded, {1, 1},
                              channels);
        });
        x = at::conv2d(x, s.pointwise1Weight, s.pointwise1Bias).relu_();
        x = strided(x, begin2, lengths[2], begin, end, [&](auto padded) {
            return at::conv2d(padded, s.depthwise2Weight, s.depthwise2Bias, {2, 2}, unpadded, {1, 1},
                              channels);
        });
        x = at::conv2d(x, s.pointwise2Weight, s.pointwise2Bias).relu_();
        // (1, channels, frames, bins) -> (frames, channels * bins), channels outer
        flattened.slice(0, begin, end)
            .view({end - begin, channels, bins})
            .copy_(x.squeeze(0).permute({1, 0, 2}));
    }
    return s.out.forward(flattened);
}

at::Tensor Network::encode(const at::Tensor& features, const LayerObserver& observer,
                           int64_t scoreElements) const {
    at::Tensor x = subsample(features);
    if (observer)
        observer(-1, x);
    if (config.xscaling)
        x = x * std::sqrt(double(config.modelDim));
    const at::Tensor positions = relativePositions(x.size(0), config.modelDim);
    RelativeAttention attention(x.size(0), config.heads, config.modelDim / config.heads, scoreElements,
                                attentionProducts);
    for (size_t n = 0; n < layers.size(); ++n) {
        // A layer works on its input in place; the observer keeps what it was given.
        x = conformerLayer(layers[n], observer ? x.clone() : x, positions, config.heads, config.convKernel,
                           attention);
        if (observer)
            observer(static_cast<int>(n), x);
    }
    return x;
}

} // namespace speech
