#pragma once

#include <ATen/ATen.h>
#include <cstdint>

namespace speech {

// Relative-position self-attention scores, softmax and weighted values over all heads, a block of query rows
// at a time so that long recordings stay in bounded memory. The products run on oneDNN straight from the
// projections' layouts, without copies into per-head tensors.
class RelativeAttention {
public:
    // At most about scoreElements scores (per block of query rows, over all heads) exist at once. The
    // products read their operands in productType (float32 or bfloat16) and sum in float32.
    RelativeAttention(int64_t frames, int64_t heads, int64_t headDim, int64_t scoreElements,
                      at::ScalarType productType);

    // Queries with the content and position biases added, both already scaled by 1/sqrt(headDim):
    // (T, heads * headDim) contiguous. keysAndValues: the projection output (T, 3 * heads * headDim) with
    // keys and values in its second and third thirds. positionKeys: (2T - 1, heads * headDim), positions T-1
    // down to 1-T. Returns the context (T, heads * headDim), heads side by side.
    at::Tensor run(const at::Tensor& contentQueries, const at::Tensor& positionQueries,
                   const at::Tensor& keysAndValues, const at::Tensor& positionKeys);

private:
    int64_t frames_;
    int64_t heads_;
    int64_t headDim_;
    at::ScalarType productType_;
    int64_t rowsPerBlock_;
    // Kept across layers: fresh blocks this size would be page-faulted in for every layer.
    at::Tensor scores_;         // (heads, rows, T)
    at::Tensor positionScores_; // (heads, rows, T + rows - 1)
    at::Tensor weights_;        // the softmax of the scores in productType
};

} // namespace speech
