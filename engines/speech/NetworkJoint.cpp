#include "speech/Network.h"

namespace speech {

NetworkJoint::NetworkJoint(const Network& network, const at::Tensor& encoded, PredictorState& state)
    : network_(network)
    , projectedEncoder_(network.jointEncoder.forward(encoded).contiguous())
    , state_(state)
{
    // The first step sees a zero input, not an embedding.
    predict(at::zeros({1, network_.embedding.size(1)}, at::kFloat));
}

void NetworkJoint::predict(const at::Tensor& input)
{
    at::Tensor x = input;
    for (size_t n = 0; n < network_.lstmInput.size(); ++n) {
        // Gates in PyTorch's order (input, forget, cell, output); the file's one bias stands for both.
        auto [hidden, cell] = at::lstm_cell(x, {state_.hidden[n], state_.cell[n]}, network_.lstmInput[n],
                                            network_.lstmHidden[n], network_.lstmBias[n]);
        state_.hidden[n] = hidden;
        state_.cell[n] = cell;
        x = hidden;
    }
    projectedPrediction_ = network_.jointPrediction.forward(x);
}

std::span<const float> NetworkJoint::logits(int frame)
{
    const at::Tensor hidden = at::relu(projectedEncoder_.slice(0, frame, frame + 1) + projectedPrediction_);
    logits_ = network_.jointOutput.forward(hidden).contiguous();
    return {logits_.data_ptr<float>(), static_cast<size_t>(logits_.numel())};
}

void NetworkJoint::emit(int token)
{
    predict(network_.embedding.slice(0, token, token + 1));
}

} // namespace speech
