#pragma once

#include <ATen/ATen.h>
#include <cstdint>

namespace speech {

// Relative-position self-attention scores, softmax and weighted values, one head and block of query rows at
// a time on each thread, so that long recordings stay in bounded memory and short ones keep every thread
// busy at once. The products run on oneDNN straight from the projections' layouts, without copies into
// per-head tensors.
class RelativeAttention {
public:
    // At most about scoreElements scores a thread exist at once, for as many threads as at::get_num_threads()
    // gives now. The products read their operands in productType (float32 or bfloat16) and sum in float32.
    RelativeAttention(int64_t frames, int64_t heads, int64_t headDim, int64_t scoreElements,
                      at::ScalarType productType);

    // All in productType, the context included, contiguous, with at least the rows named (the rest unread).
    // Queries with the content and position biases added, both already scaled by 1/sqrt(headDim): (T, heads *
    // headDim). keysValues: (T, 2 * heads * headDim), keys then values. positionKeys: (2T - 1, heads *
    // headDim), positions T-1 down to 1-T. Writes the first T rows of context (heads * headDim columns, heads
    // side by side).
    void run(const at::Tensor& contentQueries, const at::Tensor& positionQueries,
             const at::Tensor& keysValues, const at::Tensor& positionKeys, at::Tensor& context);

private:
    int64_t frames_;
    int64_t heads_;
    int64_t headDim_;
    at::ScalarType productType_;
    int64_t rowsPerItem_;
    int64_t threads_;
    // A thread's own, kept across layers: fresh blocks this size would be page-faulted in for every layer.
    at::Tensor scores_;         // (threads, rows * T)
    at::Tensor positionScores_; // (threads, rows * (T + rows - 1))
    at::Tensor weights_;        // the softmax of the scores in productType
};

} // namespace speech
