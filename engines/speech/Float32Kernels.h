#pragma once

// The float32 products of the encoder's linear layers, in plain C++ without libtorch. Weights are packed once
// in panels of float32PanelColumns output channels; a kernel keeps a tile of rows by a panel's channels in
// registers over the whole input width and applies the epilogue before it stores. Each kernel is compiled for
// the instructions it names and must only run where the CPU has them.

#include "speech/LinearEpilogue.h"

#include <cstdint>

namespace speech::kernels {

enum class Float32Instructions {
    Avx2,  // fused multiply-adds on 256-bit registers
    Avx512 // fused multiply-adds on 512-bit registers
};

constexpr int64_t float32PanelColumns = 32; // output channels of one packed weight panel

// Packs weight (outputs, inputs) into panels of float32PanelColumns channels: for each input, the panel's
// channels side by side. Channels past the matrix are zero. packed holds paddedOutputs * inputs floats.
void packFloat32Weights(const float* weight, int64_t outputs, int64_t inputs, float* packed);
int64_t float32PaddedOutputs(int64_t outputs);

struct Float32Product {
    const float* inputs = nullptr; // (rows, inputs)
    int64_t inputCount = 0;
    const float* weights = nullptr; // packed
    const float* bias = nullptr;    // one a channel, paddedOutputs of them
    int64_t outputs = 0;
    float* out = nullptr; // (rows, outputs)
    LinearEpilogue epilogue = LinearEpilogue::Store;
};

// Rows [begin, end) of one panel of the product, with its epilogue. Each result is summed over the inputs in
// their order, so every instruction set gives the same results bar the contraction of the epilogue.
void multiplyFloat32Panel(Float32Instructions instructions, const Float32Product& product, int64_t panel,
                          int64_t begin, int64_t end);

} // namespace speech::kernels
