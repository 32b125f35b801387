/*
 * Implements TdtJoint over a loaded Network. The constructor projects every encoder frame through
 * jointEncoder once and primes the LSTM prediction network. logits(frame) adds one projected frame
 * to the current projected prediction. emit(token) advances the LSTM with that token's embedding.
 * The LSTM state is the caller's PredictorState, which is updated in place and must already hold
 * one (1, h) hidden and cell tensor per layer.
 */
#include "speech/NetworkJoint.h"

#include "speech/Network.h"

namespace speech {

NetworkJoint::NetworkJoint(const Network& network, const at::Tensor& encoded, PredictorState& state)
    : network_(network), projectedEncoder_(network.jointEncoder.forward(encoded).contiguous()),
      state_(state) {
    // The first step sees a zero input, not an embedding.
    predict(at::zeros({1, network_.embedding.size(1)}, at::kFloat));
}

void NetworkJoint::predict(const at::Tensor& input) {
    at::Tensor x = input;
    for (size_t n = 0; n < network_.lstmWeight.size(); ++n) {
        // The file's one bias stands for PyTorch's two.
        const at::Tensor gates =
            at::addmv(network_.lstmBias[n], network_.lstmWeight[n], at::cat({x, state_.hidden[n]}, 1)[0]);
        const auto parts = gates.chunk(4); // input, forget, cell, output
        // This is the standard LSTM update: c = σ(f)·c + σ(i)·tanh(g) and h = σ(o)·tanh(c). The
        // new hidden state becomes the next layer's input.
        state_.cell[n] = at::sigmoid(parts[1]) * state_.cell[n] + at::sigmoid(parts[0]) * at::tanh(parts[2]);
        state_.hidden[n] = at::sigmoid(parts[3]) * at::tanh(state_.cell[n]);
        x = state_.hidden[n];
    }
    projectedPrediction_ = network_.jointPrediction.forward(x);
}

std::span<const float> NetworkJoint::logits(int frame) {
    const at::Tensor hidden = at::relu(projectedEncoder_.slice(0, frame, frame + 1) + projectedPrediction_);
    logits_ = network_.jointOutput.forward(hidden).contiguous();
    // The span points into the tensor held in logits_, which the next call replaces.
    return {logits_.data_ptr<float>(), static_cast<size_t>(logits_.numel())};
}

void NetworkJoint::emit(int token) {
    predict(network_.embedding.slice(0, token, token + 1));
}

} // namespace speech
