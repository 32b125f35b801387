#pragma once

#include "speech/LinearEpilogue.h"

#include <ATen/ATen.h>
#include <memory>

namespace speech {

// A linear layer in bfloat16 through oneDNN, its weights reordered once at load into the layout the kernel
// reads, with bias, activation or residual applied inside the product, and float32 or bfloat16 results.
// Rows run in blocks of a fixed count, so kernels are generated once per layer rather than once per
// recording length; a long input's blocks go whole to the threads as they come free.
class BFloat16Linear {
public:
    // weight (out, in) and bias (out) in any float type; the bias may be undefined. output: kFloat, or
    // kBFloat16 for Store and Swish.
    BFloat16Linear(const at::Tensor& weight, const at::Tensor& bias, LinearEpilogue epilogue,
                   at::ScalarType output);
    ~BFloat16Linear();

    // Whether this CPU has oneDNN's bfloat16 kernels (AVX-512 and later).
    static bool available();

    int64_t inputs() const;
    int64_t outputs() const;
    at::ScalarType outputType() const;
    // input (rows, in) float32 or bfloat16; output (rows, out) contiguous in the output type, read first by
    // AddToOutput. Contiguous bfloat16 input of whole blocks of rows is read in place.
    void run(const at::Tensor& input, at::Tensor& output) const;

    static constexpr int64_t blockRows = 64;

private:
    struct Primitive;
    std::unique_ptr<Primitive> primitive_;
};

} // namespace speech
