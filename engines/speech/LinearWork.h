#pragma once

// What Float32Linear and Int8Linear share around their kernels: their padded channels, the checks on a
// call's tensors and the work items that go to the threads.

#include <ATen/ATen.h>
#include <algorithm>
#include <cstdint>
#include <omp.h>

namespace speech {

// The input (rows, inputs) as contiguous float32, once output is checked to be (rows, outputs) float32
// contiguous.
inline at::Tensor checkedLinearInput(const at::Tensor& input, const at::Tensor& output, int64_t inputs,
                                     int64_t outputs) {
    TORCH_CHECK(input.dim() == 2 && input.size(1) == inputs, "linear input has the wrong shape");
    TORCH_CHECK(output.scalar_type() == at::kFloat && output.is_contiguous() &&
                    output.size(0) == input.size(0) && output.size(1) == outputs,
                "linear output has the wrong shape");
    return input.to(at::kFloat).contiguous();
}

// One value a channel, padded with zeros to `channels` of them: all zeros where values is undefined.
inline at::Tensor paddedChannels(const at::Tensor& values, int64_t channels, at::ScalarType type) {
    at::Tensor padded = at::zeros({channels}, type);
    if (values.defined())
        padded.slice(0, 0, values.size(0)).copy_(values);
    return padded;
}

// Which of a layer's work items come one after the other, and so share what the core has just read.
enum class WorkOrder {
    PanelByPanel, // the row blocks of one weight panel
    BlockByBlock  // the weight panels of one row block
};

// Runs multiply(panel, begin, end) for every weight panel and every block of blockRows rows of `rows`,
// handed out to the threads as they come free, so a thread that loses its core delays only its own item.
template <typename Multiply>
void forEachWorkItem(int64_t panels, int64_t rows, int64_t blockRows, WorkOrder order,
                     const Multiply& multiply) {
    const int64_t blocks = (rows + blockRows - 1) / blockRows;
    const bool byPanel = order == WorkOrder::PanelByPanel;
#pragma omp parallel for schedule(dynamic)
    for (int64_t item = 0; item < panels * blocks; ++item) {
        const int64_t panel = byPanel ? item / blocks : item % panels;
        const int64_t row = (byPanel ? item % blocks : item / panels) * blockRows;
        multiply(panel, row, std::min(rows, row + blockRows));
    }
}

} // namespace speech
