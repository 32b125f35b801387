/*
 * Quantises a float linear layer's weights to int8 per output channel once, at construction, and
 * keeps the packed panels with padded scales, column sums and bias. Each call then quantises its
 * input rows in parallel, widening them to 16 bits for the AVX2 kernel. It then fills one
 * Int8Product and hands every pair of a weight panel and a row block to the threads. Everything
 * kept at construction is only read by calls.
 */
#include "speech/Int8Linear.h"

#include "speech/CpuLevel.h"
#include "speech/LinearWork.h"

#include <ATen/Parallel.h>

namespace speech {

namespace {

// Rows of one work item: its quantised inputs and a panel of weights stay in the core's cache together.
constexpr int64_t itemRows = 64;

} // namespace

Int8Linear::Int8Linear(const at::Tensor& weight, const at::Tensor& bias, LinearEpilogue epilogue,
                       kernels::Int8Instructions instructions)
    : instructions_(instructions), epilogue_(epilogue), inputs_(weight.size(1)), outputs_(weight.size(0)) {
    const at::Tensor w = weight.to(at::kFloat);
    const int64_t paddedOutputs = kernels::int8PaddedOutputs(outputs_);
    // Each channel's scale maps its largest magnitude to 127: a max of 2.54 gives 0.02, so a
    // weight of 1.0 becomes 50. The clamp keeps an all-zero channel from dividing by zero; its
    // weights quantise to 0.
    const at::Tensor scales = w.abs().amax({1}).div_(127).clamp_min_(1e-30f);
    const at::Tensor quantised =
        w.div(scales.unsqueeze(1)).round_().clamp_(-127, 127).to(at::kChar).contiguous();
    packed_ = at::empty({paddedOutputs * kernels::int8PaddedInputs(inputs_)}, at::kChar);
    kernels::packInt8Weights(quantised.data_ptr<int8_t>(), outputs_, inputs_, packed_.data_ptr<int8_t>());
    weightScales_ = paddedChannels(scales, paddedOutputs, at::kFloat);
    // Inputs are stored as q = x / scale + zero, so the kernels take out zero times each channel's
    // sum of quantised weights. Padded channels get zero sums, scales and bias, and their results
    // are never stored.
    columnSums_ = paddedChannels(quantised.sum(1, false, at::kInt), paddedOutputs, at::kInt);
    bias_ = paddedChannels(bias, paddedOutputs, at::kFloat);
}

std::optional<kernels::Int8Instructions> Int8Linear::available() {
    switch (cpuLevel()) {
    case CpuLevel::Avx512Bf16:
    case CpuLevel::Avx512Vnni:
        return kernels::Int8Instructions::Avx512Vnni;
    case CpuLevel::AvxVnni:
        return kernels::Int8Instructions::AvxVnni;
    case CpuLevel::Avx2:
        return kernels::Int8Instructions::Avx2;
    case CpuLevel::Baseline:
        break;
    }
    return std::nullopt;
}

void Int8Linear::run(const at::Tensor& input, at::Tensor& output) const {
    const at::Tensor x = checkedLinearInput(input, output, inputs_, outputs_);
    const int64_t rows = x.size(0);
    const int64_t paddedInputs = kernels::int8PaddedInputs(inputs_);
    at::Tensor quantised = at::empty({rows, paddedInputs}, at::kByte);
    at::Tensor inputScales = at::empty({rows}, at::kFloat);
    at::Tensor inputZeros = at::empty({rows}, at::kInt);
    // Only the AVX2 kernel reads 16-bit inputs, so the wide copy is allocated only for it.
    const bool wide = instructions_ == kernels::Int8Instructions::Avx2;
    at::Tensor wideInputs = wide ? at::empty({rows, paddedInputs}, at::kShort) : at::Tensor();
    // All rows are quantised before any product starts, since parallel_for returns only when every
    // range is done and each work item reads whole quantised rows.
    at::parallel_for(0, rows, 16, [&](int64_t begin, int64_t end) {
        kernels::quantiseInt8Rows(x.data_ptr<float>(), inputs_, paddedInputs, quantised.data_ptr<uint8_t>(),
                                  inputScales.data_ptr<float>(), inputZeros.data_ptr<int32_t>(), begin, end);
        if (wide)
            kernels::widenInt8Rows(quantised.data_ptr<uint8_t>(), paddedInputs,
                                   wideInputs.data_ptr<int16_t>(), begin, end);
    });
    kernels::Int8Product product;
    product.inputs = quantised.data_ptr<uint8_t>();
    product.wideInputs = wide ? wideInputs.data_ptr<int16_t>() : nullptr;
    product.inputScales = inputScales.data_ptr<float>();
    product.inputZeros = inputZeros.data_ptr<int32_t>();
    product.paddedInputs = paddedInputs;
    product.weights = packed_.data_ptr<int8_t>();
    product.weightScales = weightScales_.data_ptr<float>();
    product.columnSums = columnSums_.data_ptr<int32_t>();
    product.bias = bias_.data_ptr<float>();
    product.outputs = outputs_;
    product.out = output.data_ptr<float>();
    product.epilogue = epilogue_;
    // For example, 80 outputs pad to 96, so there are 3 panels; the last stores only its first 16
    // channels.
    const int64_t panels = kernels::int8PaddedOutputs(outputs_) / kernels::int8PanelColumns;
    // A block's quantised inputs are read from memory once.
    forEachWorkItem(panels, rows, itemRows, WorkOrder::BlockByBlock,
                    [&](int64_t panel, int64_t begin, int64_t end) {
                        kernels::multiplyInt8Panel(instructions_, product, panel, begin, end);
                    });
}

} // namespace speech
