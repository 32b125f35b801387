#pragma once

#include <ATen/ATen.h>
#include <cstdint>

namespace speech {

at::Tensor relativePositionShift(const at::Tensor& scores); // (rows, 2T-1) -> (rows, T), rows = T
at::Tensor relativePositions(int64_t frames, int64_t dim);  // (2T-1, d), positions T-1 down to 1-T

} // namespace speech
