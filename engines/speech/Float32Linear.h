#pragma once

#include "speech/Float32Kernels.h"
#include "speech/LinearEpilogue.h"

#include <ATen/ATen.h>
#include <optional>

namespace speech {

// A linear layer in float32 on the CPU's fused multiply-add instructions: weights packed once, at
// construction, in panels a kernel reads in order; bias, activation or residual applied to each tile of
// results while it is in registers' reach. Tiles are handed out to the threads as they come free, so a thread
// that loses its core delays only its own tile.
class Float32Linear {
public:
    // weight (out, in) and bias (out) in any float type; the bias may be undefined.
    Float32Linear(const at::Tensor& weight, const at::Tensor& bias, LinearEpilogue epilogue,
                  kernels::Float32Instructions instructions);

    // The best instructions this CPU has for float32 products, none without AVX2 and FMA.
    static std::optional<kernels::Float32Instructions> available();

    int64_t inputs() const { return inputs_; }
    int64_t outputs() const { return outputs_; }
    // input (rows, in) float32; output (rows, out) float32 contiguous, read first by AddToOutput.
    void run(const at::Tensor& input, at::Tensor& output) const;

private:
    kernels::Float32Instructions instructions_;
    LinearEpilogue epilogue_;
    int64_t inputs_;
    int64_t outputs_;
    at::Tensor packed_; // float32 panels
    at::Tensor bias_;   // float32, zero without a bias, one a padded channel
};

} // namespace speech
