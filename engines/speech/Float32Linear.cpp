#include "speech/Float32Linear.h"

#include "speech/CpuLevel.h"
#include "speech/LinearWork.h"

namespace speech {

namespace {

// Rows of one work item: its panel of weights is read from memory once and from the core's cache for the
// rest of its tiles.
constexpr int64_t itemRows = 64;

} // namespace

Float32Linear::Float32Linear(const at::Tensor& weight, const at::Tensor& bias, LinearEpilogue epilogue,
                             kernels::Float32Instructions instructions)
    : instructions_(instructions), epilogue_(epilogue), inputs_(weight.size(1)), outputs_(weight.size(0)) {
    const at::Tensor w = weight.to(at::kFloat).contiguous();
    const int64_t paddedOutputs = kernels::float32PaddedOutputs(outputs_);
    packed_ = at::empty({paddedOutputs * inputs_}, at::kFloat);
    kernels::packFloat32Weights(w.data_ptr<float>(), outputs_, inputs_, packed_.data_ptr<float>());
    bias_ = paddedChannels(bias, paddedOutputs, at::kFloat);
}

std::optional<kernels::Float32Instructions> Float32Linear::available() {
    // The levels from AVX-512 VNNI up have AVX-512F.
    const CpuLevel level = cpuLevel();
    if (level >= CpuLevel::Avx512Vnni)
        return kernels::Float32Instructions::Avx512;
    if (level >= CpuLevel::Avx2)
        return kernels::Float32Instructions::Avx2;
    return std::nullopt;
}

void Float32Linear::run(const at::Tensor& input, at::Tensor& output) const {
    const at::Tensor x = checkedLinearInput(input, output, inputs_, outputs_);
    kernels::Float32Product product;
    product.inputs = x.data_ptr<float>();
    product.inputCount = inputs_;
    product.weights = packed_.data_ptr<float>();
    product.bias = bias_.data_ptr<float>();
    product.outputs = outputs_;
    product.out = output.data_ptr<float>();
    product.epilogue = epilogue_;
    const int64_t panels = kernels::float32PaddedOutputs(outputs_) / kernels::float32PanelColumns;
    // A panel's weights are read from memory once and from the core's cache for the rest of its blocks.
    forEachWorkItem(panels, x.size(0), itemRows, WorkOrder::PanelByPanel,
                    [&](int64_t panel, int64_t begin, int64_t end) {
                        kernels::multiplyFloat32Panel(instructions_, product, panel, begin, end);
                    });
}

} // namespace speech
