#include "speech/Float32Linear.h"

#include "speech/CpuLevel.h"

#include <omp.h>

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
    bias_ = at::zeros({paddedOutputs}, at::kFloat);
    if (bias.defined())
        bias_.slice(0, 0, outputs_).copy_(bias);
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
    const int64_t rows = input.size(0);
    TORCH_CHECK(input.dim() == 2 && input.size(1) == inputs_, "linear input has the wrong shape");
    TORCH_CHECK(output.scalar_type() == at::kFloat && output.is_contiguous() && output.size(0) == rows &&
                    output.size(1) == outputs_,
                "linear output has the wrong shape");
    const at::Tensor x = input.to(at::kFloat).contiguous();
    kernels::Float32Product product;
    product.inputs = x.data_ptr<float>();
    product.inputCount = inputs_;
    product.weights = packed_.data_ptr<float>();
    product.bias = bias_.data_ptr<float>();
    product.outputs = outputs_;
    product.out = output.data_ptr<float>();
    product.epilogue = epilogue_;
    const int64_t panels = kernels::float32PaddedOutputs(outputs_) / kernels::float32PanelColumns;
    const int64_t blocks = (rows + itemRows - 1) / itemRows;
    // Items of one panel come one after the other, so its weights are read from memory once.
#pragma omp parallel for schedule(dynamic)
    for (int64_t item = 0; item < panels * blocks; ++item) {
        const int64_t row = item % blocks * itemRows;
        kernels::multiplyFloat32Panel(instructions_, product, item / blocks, row,
                                      std::min(rows, row + itemRows));
    }
}

} // namespace speech
