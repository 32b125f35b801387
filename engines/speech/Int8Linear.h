#pragma once

#include "speech/Int8Kernels.h"
#include "speech/LinearEpilogue.h"

#include <ATen/ATen.h>
#include <optional>

namespace speech {

// A linear layer in int8 for CPUs without bfloat16 kernels: weights quantised per output channel once, at
// construction; each call quantises its input rows, each over its own range, multiplies on the integer
// dot-product instructions it was made for, and applies bias, activation or residual to each tile of float32
// results while it is in cache. Tiles are handed out to the threads as they come free, so a thread that loses
// its core delays only its own tile.
class Int8Linear {
public:
    // weight (out, in) and bias (out) in any float type; the bias may be undefined.
    Int8Linear(const at::Tensor& weight, const at::Tensor& bias, LinearEpilogue epilogue,
               kernels::Int8Instructions instructions);

    // The best instructions this CPU has for int8 products, none without AVX2.
    static std::optional<kernels::Int8Instructions> available();

    int64_t inputs() const { return inputs_; }
    int64_t outputs() const { return outputs_; }
    // input (rows, in) float32; output (rows, out) float32 contiguous, read first by AddToOutput.
    void run(const at::Tensor& input, at::Tensor& output) const;

private:
    kernels::Int8Instructions instructions_;
    LinearEpilogue epilogue_;
    int64_t inputs_;
    int64_t outputs_;
    at::Tensor packed_;       // int8 panels
    at::Tensor weightScales_; // float32, one a padded channel
    at::Tensor columnSums_;   // int32
    at::Tensor bias_;         // float32, zero without a bias
};

} // namespace speech
