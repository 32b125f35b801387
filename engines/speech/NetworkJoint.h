#pragma once

#include "speech/TdtGreedyDecoder.h"

#include <ATen/ATen.h>
#include <span>
#include <vector>

namespace speech {

struct Network;

// LSTM prediction network state and the joint over one encoder output.
struct PredictorState {
    std::vector<at::Tensor> hidden, cell; // per layer (1, h)
};

class NetworkJoint : public TdtJoint {
public:
    NetworkJoint(const Network& network, const at::Tensor& encoded, PredictorState& state);
    std::span<const float> logits(int frame) override;
    void emit(int token) override;

private:
    void predict(const at::Tensor& input);

    const Network& network_;
    at::Tensor projectedEncoder_; // (T', joint)
    at::Tensor projectedPrediction_;
    PredictorState& state_;
    at::Tensor logits_;
};

} // namespace speech
