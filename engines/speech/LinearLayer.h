#pragma once

#include "speech/BFloat16Linear.h"
#include "speech/Float32Linear.h"
#include "speech/Int8Linear.h"
#include "speech/SpeechModel.h"

#include <ATen/ATen.h>
#include <memory>

namespace speech {

// What reads a layer's results.
enum class LinearOutput {
    Float32,     // anything: float32
    ProductInput // only further products: the type they read, bfloat16 where the layer is bfloat16
};

class LinearLayer {
public:
    LinearLayer() = default;
    LinearLayer(at::Tensor weight, at::Tensor bias, WeightFormat format,
                LinearEpilogue epilogue = LinearEpilogue::Store, LinearOutput output = LinearOutput::Float32);

    // The element type the product reads without a conversion, and the one it writes.
    at::ScalarType inputType() const;
    at::ScalarType outputType() const;

    // Store and Swish layers: float32 in, results in the output type.
    at::Tensor forward(const at::Tensor& input) const;
    // Into output (rows, out), contiguous in the output type: written by Store and Swish layers, added to by
    // AddToOutput ones. Whole blocks of BFloat16Linear::blockRows rows in the input type run without copies.
    void run(const at::Tensor& input, at::Tensor& output) const;

private:
    at::Tensor weight_;
    at::Tensor bias_;
    std::shared_ptr<const BFloat16Linear> bfloat16_; // packed bfloat16 weights
    std::shared_ptr<const Int8Linear> int8_;         // packed int8 weights
    std::shared_ptr<const Float32Linear> float32_;   // packed float32 weights
    LinearEpilogue epilogue_ = LinearEpilogue::Store;
};

} // namespace speech
