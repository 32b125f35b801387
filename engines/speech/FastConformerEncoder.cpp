#include "speech/EncoderKernels.h"
#include "speech/Network.h"
#include "speech/RelativeAttention.h"
#include "speech/RelativePositions.h"
#include "speech/ScopedThreadCount.h"
#include "threads/ThreadBudget.h"

#include <array>
#include <cmath>
#include <omp.h>
#include <type_traits>

namespace speech {

namespace {

// Rows of the elementwise passes a thread takes at a time: a short recording's rows are few, and a pass over
// them is over before eight threads have met.
int64_t rowsPerTask(int64_t width) {
    constexpr int64_t elementsPerTask = 8 * 1024;
    return std::max<int64_t>(1, elementsPerTask / width);
}

// Tasks go to threads as they come free rather than in equal shares, so a thread that loses its core to
// another program holds the pass up by one task, not by its whole share.
template <typename Pass> void forRows(int64_t rows, int64_t width, const Pass& pass) {
    const int64_t step = rowsPerTask(width);
    const int64_t tasks = (rows + step - 1) / step;
    const int threads = static_cast<int>(std::min<int64_t>(tasks, omp_get_max_threads()));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int64_t task = 0; task < tasks; ++task)
        pass(task * step, std::min(rows, (task + 1) * step));
}

// Calls use with the tensor's elements as float* or kernels::BFloat16Bits*.
template <typename Use> void withElements(at::Tensor& t, const Use& use) {
    if (t.scalar_type() == at::kFloat)
        use(t.data_ptr<float>());
    else
        use(reinterpret_cast<kernels::BFloat16Bits*>(t.data_ptr<at::BFloat16>()));
}

// The attention products write the context the output projection reads, and read their operands in the
// same type: bfloat16 where the layers are bfloat16.
at::ScalarType attentionProducts(const ConformerLayer& layer) {
    return layer.output.inputType();
}

int64_t wholeBlocks(int64_t rows) {
    constexpr int64_t block = BFloat16Linear::blockRows;
    return (rows + block - 1) / block * block;
}

// The buffers of one encoding, reused by every layer. Rows are padded to whole blocks of the linear layers,
// so their products read and write these in place; the padding rows of what the products read stay zero,
// and those of their results are never read.
struct LayerBuffers {
    LayerBuffers(const ConformerLayer& layer, const ModelConfig& config, int64_t frames,
                 const at::Tensor& positions)
        : rows(wholeBlocks(frames)),
          normed(at::zeros({rows, config.modelDim}, layer.queryKeyValue.inputType())),
          hidden(at::zeros({rows, config.feedForwardDim}, layer.feedForward1a.outputType())),
          projections(at::empty({rows, 3 * config.modelDim}, layer.queryKeyValue.outputType())),
          queriesU(at::empty({frames, config.modelDim}, attentionProducts(layer))),
          queriesV(at::empty_like(queriesU)),
          keysValues(at::empty({frames, 2 * config.modelDim}, attentionProducts(layer))),
          positionInput(
              at::zeros({wholeBlocks(positions.size(0)), config.modelDim}, layer.position.inputType())),
          positionKeys(at::empty({positionInput.size(0), config.modelDim}, layer.position.outputType())),
          context(at::zeros({rows, config.modelDim}, layer.output.inputType())),
          gates(at::empty({rows, 2 * config.modelDim}, layer.pointwise1.outputType())),
          convolved(at::zeros({rows, config.modelDim}, layer.pointwise2.inputType())) {
        positionInput.slice(0, 0, positions.size(0)).copy_(positions);
    }

    int64_t rows;
    at::Tensor normed;                         // (rows, d)
    at::Tensor hidden;                         // (rows, feed-forward width)
    at::Tensor projections;                    // (rows, 3d): queries, keys, values
    at::Tensor queriesU, queriesV, keysValues; // (T, d), (T, d), (T, 2d)
    at::Tensor positionInput;                  // the position table, (2T - 1 padded, d)
    at::Tensor positionKeys;                   // its projection
    at::Tensor context;                        // (rows, d)
    at::Tensor gates;                          // (rows, 2d): the convolution's pointwise products
    at::Tensor convolved;                      // (rows, d)
};

void layerNorm(const at::Tensor& x, int64_t frames, const at::Tensor& weight, const at::Tensor& bias,
               at::Tensor& out) {
    const int64_t d = x.size(1);
    withElements(out, [&](auto* o) {
        forRows(frames, d, [&](int64_t begin, int64_t end) {
            kernels::normaliseRows(x.data_ptr<float>(), d, weight.data_ptr<float>(), bias.data_ptr<float>(),
                                   o, begin, end);
        });
    });
}

// Relative-position self-attention (Transformer-XL style) over the normalised rows, added to x.
void selfAttention(const ConformerLayer& layer, int64_t frames, int64_t heads, LayerBuffers& buffers,
                   RelativeAttention& attention, at::Tensor& x) {
    const int64_t d = x.size(1);
    const auto scale = static_cast<float>(1.0 / std::sqrt(double(d / heads)));
    layer.queryKeyValue.run(buffers.normed, buffers.projections);
    withElements(buffers.queriesU, [&](auto* u) {
        using Element = std::remove_pointer_t<decltype(u)>;
        auto* v = reinterpret_cast<Element*>(buffers.queriesV.data_ptr());
        auto* keysValues = reinterpret_cast<Element*>(buffers.keysValues.data_ptr());
        forRows(frames, 3 * d, [&](int64_t begin, int64_t end) {
            kernels::attentionInputs(
                buffers.projections.data_ptr<float>(), d, layer.positionBiasU.data_ptr<float>(),
                layer.positionBiasV.data_ptr<float>(), scale, u, v, keysValues, begin, end);
        });
    });
    layer.position.run(buffers.positionInput, buffers.positionKeys);
    attention.run(buffers.queriesU, buffers.queriesV, buffers.keysValues, buffers.positionKeys,
                  buffers.context);
    layer.output.run(buffers.context, x);
}

void convolution(const ConformerLayer& layer, int64_t frames, LayerBuffers& buffers, at::Tensor& x) {
    const int64_t d = x.size(1);
    const int64_t kernel = layer.depthwiseWeight.size(0);
    layer.pointwise1.run(buffers.normed, buffers.gates);
    float* gates = buffers.gates.data_ptr<float>();
    forRows(frames, 2 * d, [&](int64_t begin, int64_t end) { kernels::gateRows(gates, d, begin, end); });
    withElements(buffers.convolved, [&](auto* out) {
        forRows(frames, kernel * d, [&](int64_t begin, int64_t end) {
            kernels::convolveRows(gates, frames, d, layer.depthwiseWeight.data_ptr<float>(), kernel,
                                  layer.depthwiseBias.data_ptr<float>(), out, begin, end);
        });
    });
    layer.pointwise2.run(buffers.convolved, x);
}

// x (padded rows, d) is updated in place through its residual connections, then normalised in place into
// the layer's output.
void conformerLayer(const ConformerLayer& layer, int64_t frames, int64_t heads, LayerBuffers& buffers,
                    RelativeAttention& attention, at::Tensor& x) {
    layerNorm(x, frames, layer.normFeedForward1Weight, layer.normFeedForward1Bias, buffers.normed);
    layer.feedForward1a.run(buffers.normed, buffers.hidden);
    layer.feedForward1b.run(buffers.hidden, x);
    layerNorm(x, frames, layer.normAttentionWeight, layer.normAttentionBias, buffers.normed);
    selfAttention(layer, frames, heads, buffers, attention, x);
    layerNorm(x, frames, layer.normConvWeight, layer.normConvBias, buffers.normed);
    convolution(layer, frames, buffers, x);
    layerNorm(x, frames, layer.normFeedForward2Weight, layer.normFeedForward2Bias, buffers.normed);
    layer.feedForward2a.run(buffers.normed, buffers.hidden);
    layer.feedForward2b.run(buffers.hidden, x);
    layerNorm(x, frames, layer.normOutWeight, layer.normOutBias, x);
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

at::Tensor Network::encode(const at::Tensor& features, const LayerObserver& observer, int64_t scoreElements,
                           threads::LoadFollowingBudget* budget) const {
    const at::Tensor subsampled = subsample(features);
    if (observer)
        observer(-1, subsampled);
    const int64_t frames = subsampled.size(0);
    LayerBuffers buffers(layers.front(), config, frames, relativePositions(frames, config.modelDim));
    at::Tensor x = at::zeros({buffers.rows, config.modelDim}, at::kFloat);
    x.slice(0, 0, frames).copy_(subsampled);
    if (config.xscaling)
        x.mul_(std::sqrt(double(config.modelDim)));
    // Attention keeps buffers for the most threads any layer may run on.
    const ScopedThreadCount mostThreads(budget ? budget->cores() : omp_get_max_threads());
    RelativeAttention attention(frames, config.heads, config.modelDim / config.heads, scoreElements,
                                attentionProducts(layers.front()));
    for (size_t n = 0; n < layers.size(); ++n) {
        const ScopedThreadCount layerThreads(budget ? budget->threads() : omp_get_max_threads());
        conformerLayer(layers[n], frames, config.heads, buffers, attention, x);
        // The layers work on x in place; the observer keeps what it was given.
        if (observer)
            observer(static_cast<int>(n), x.slice(0, 0, frames).clone());
    }
    return x.slice(0, 0, frames);
}

} // namespace speech
