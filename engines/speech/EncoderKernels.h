#pragma once

// The encoder's elementwise work between its products, each pass over a range of rows [begin, end) so the
// caller can share the rows out over threads. Each pass reads float32 and writes float32 or bfloat16, the
// type the next product reads, so no separate conversion pass is needed. Plain C++ without libtorch; every
// entry point is compiled for AVX-512, AVX2 and plain x86-64 and picks the best at load.

#include <cstdint>

namespace speech::kernels {

using BFloat16Bits = std::uint16_t; // the upper half of a float32, rounded to nearest even

// Layer normalisation (epsilon 1e-5) of each row of `width` floats.
void normaliseRows(const float* x, int64_t width, const float* weight, const float* bias, float* out,
                   int64_t begin, int64_t end);
void normaliseRows(const float* x, int64_t width, const float* weight, const float* bias, BFloat16Bits* out,
                   int64_t begin, int64_t end);

// Attention inputs from the projections' rows (queries, keys, values side by side, `width` each):
// queriesU = (queries + biasU) * scale, queriesV = (queries + biasV) * scale, and the keys and values side
// by side (row stride 2 * width).
void attentionInputs(const float* projections, int64_t width, const float* biasU, const float* biasV,
                     float scale, float* queriesU, float* queriesV, float* keysValues, int64_t begin,
                     int64_t end);
void attentionInputs(const float* projections, int64_t width, const float* biasU, const float* biasV,
                     float scale, BFloat16Bits* queriesU, BFloat16Bits* queriesV, BFloat16Bits* keysValues,
                     int64_t begin, int64_t end);

// Attention weights of a block of `rows` query rows for each head, rows numbered head * rows + i: the
// softmax of the content scores (heads, rows, frames) plus the shifted position scores (heads, rows,
// frames + rows - 1), where row i reads its window from column rows - 1 - i on. The scores are overwritten.
void attentionWeights(float* scores, const float* positionScores, int64_t rows, int64_t frames,
                      float* weights, int64_t begin, int64_t end);
void attentionWeights(float* scores, const float* positionScores, int64_t rows, int64_t frames,
                      BFloat16Bits* weights, int64_t begin, int64_t end);

// The gated linear unit in place: the first half of each row of 2 * width becomes a * sigmoid(b).
void gateRows(float* gates, int64_t width, int64_t begin, int64_t end);

// Depthwise convolution over time of the gated halves (row stride 2 * width) of `frames` rows, zero beyond
// them, with `kernel` taps (kernel, width) centred on each row, plus bias, then SiLU.
void convolveRows(const float* gated, int64_t frames, int64_t width, const float* taps, int64_t kernel,
                  const float* bias, float* out, int64_t begin, int64_t end);
void convolveRows(const float* gated, int64_t frames, int64_t width, const float* taps, int64_t kernel,
                  const float* bias, BFloat16Bits* out, int64_t begin, int64_t end);

// exp(x) to about one part in ten million, in the form the passes above use.
float exponential(float x);

} // namespace speech::kernels
