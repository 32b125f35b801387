#pragma once

// The int8 products of the encoder's linear layers, in plain C++ without libtorch. Weights are quantised
// symmetrically per output channel and packed in panels; each input row is quantised over its own range,
// zero included, to unsigned bytes with a scale and a zero point of its own, which the weights' column sums
// take out again. Each kernel is compiled for the instructions it names and must only run where the CPU has
// them.

#include "speech/LinearEpilogue.h"

#include <cstdint>

namespace speech::kernels {

enum class Int8Instructions {
    Avx2,      // vpmaddwd on inputs widened to 16 bits
    AvxVnni,   // vpdpbusd on 256-bit registers
    Avx512Vnni // vpdpbusd on 512-bit registers
};

constexpr int64_t int8PanelColumns = 32; // output channels of one packed weight panel
constexpr int64_t int8GroupDepth = 4;    // inputs one dot-product instruction sums per output

// Packs weight (outputs, inputs), already quantised to [-127, 127], into panels of int8PanelColumns channels:
// for each group of int8GroupDepth inputs, the group's values of each channel side by side. Channels and
// inputs past the matrix are zero. packed holds paddedOutputs * paddedInputs bytes.
void packInt8Weights(const std::int8_t* weight, int64_t outputs, int64_t inputs, std::int8_t* packed);
int64_t int8PaddedInputs(int64_t inputs);
int64_t int8PaddedOutputs(int64_t outputs);

// Quantises rows [begin, end) of x (rows of `inputs` floats) to rows of paddedInputs bytes, x = scale * (q -
// zero) for each row's scale and zero point; the padding holds the zero point.
void quantiseInt8Rows(const float* x, int64_t inputs, int64_t paddedInputs, std::uint8_t* quantised,
                      float* scales, std::int32_t* zeros, int64_t begin, int64_t end);

// The same rows as 16-bit values, which the AVX2 kernel reads.
void widenInt8Rows(const std::uint8_t* quantised, int64_t paddedInputs, std::int16_t* wide, int64_t begin,
                   int64_t end);

// Every instruction set gives the same results: the integer sums are exact, the rest is the same code.
struct Int8Product {
    const std::uint8_t* inputs = nullptr;     // quantised rows of paddedInputs bytes
    const std::int16_t* wideInputs = nullptr; // the same widened, for the AVX2 kernel only
    const float* inputScales = nullptr;       // one a row
    const std::int32_t* inputZeros = nullptr; // one a row
    int64_t paddedInputs = 0;
    const std::int8_t* weights = nullptr;     // packed
    const float* weightScales = nullptr;      // one a channel, paddedOutputs of them
    const std::int32_t* columnSums = nullptr; // of the quantised weights, one a channel
    const float* bias = nullptr;              // one a channel
    int64_t outputs = 0;
    float* out = nullptr; // (rows, outputs) float32
    LinearEpilogue epilogue = LinearEpilogue::Store;
};

// Rows [begin, end) of one panel of the product, with its epilogue.
void multiplyInt8Panel(Int8Instructions instructions, const Int8Product& product, int64_t panel,
                       int64_t begin, int64_t end);

} // namespace speech::kernels
