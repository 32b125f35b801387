#pragma once

#include "speech/SpeechModel.h"

#include <ATen/ATen.h>
#include <ATen/core/ivalue.h>

namespace speech {

class LinearLayer {
public:
    LinearLayer() = default;
    LinearLayer(at::Tensor weight, at::Tensor bias, WeightFormat format);
    at::Tensor forward(const at::Tensor& input) const; // float32 in, float32 out

private:
    at::Tensor weight_;
    at::Tensor bias_;
    c10::IValue packed_; // int8 dynamic-quantised weights
    WeightFormat format_ = WeightFormat::Float32;
};

} // namespace speech
