#pragma once

#include "speech/BFloat16Linear.h"
#include "speech/SpeechModel.h"

#include <ATen/ATen.h>
#include <ATen/core/ivalue.h>
#include <memory>

namespace speech {

class LinearLayer {
public:
    LinearLayer() = default;
    LinearLayer(at::Tensor weight, at::Tensor bias, WeightFormat format,
                LinearEpilogue epilogue = LinearEpilogue::Store);
    // Store and Swish layers: float32 in, float32 out.
    at::Tensor forward(const at::Tensor& input) const;
    // AddToOutput layers: output (float32, contiguous) += the product.
    void accumulate(const at::Tensor& input, at::Tensor& output) const;

private:
    at::Tensor product(const at::Tensor& input) const; // float32 and int8 formats, without the epilogue

    at::Tensor weight_;
    at::Tensor bias_;
    c10::IValue packed_;                             // int8 dynamic-quantised weights
    std::shared_ptr<const BFloat16Linear> bfloat16_; // packed bfloat16 weights
    WeightFormat format_ = WeightFormat::Float32;
    LinearEpilogue epilogue_ = LinearEpilogue::Store;
};

} // namespace speech
