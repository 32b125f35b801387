#pragma once

#include "llm/ThreadPool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <safetensors/SafetensorsFile.h>
#include <span>
#include <vector>

namespace llm {

// An MLX affine 4-bit matrix (group size 64) kept packed: w = scale * q + bias per group of 64 inputs.
// Each row is stored as groups of 32 packed bytes followed by the group's float scale and bias, so a
// matrix-vector product streams the row once. Where the CPU has AVX-512 VNNI the rows are instead
// interleaved in blocks of 16 (see packInterleaved), so that one int8 dot-product instruction advances
// 16 rows at once.
class QuantizedMatrix {
public:
    static constexpr size_t groupSize = 64;

    // weight U32 [rows, cols/8], scales and biases [rows, cols/64] in F16, BF16 or F32.
    static QuantizedMatrix fromMlx(const safetensors::TensorInfo& weight,
                                   const safetensors::TensorInfo& scales,
                                   const safetensors::TensorInfo& biases);

    size_t rows() const { return m_rows; }
    size_t cols() const { return m_cols; }
    size_t byteSize() const { return paddedRows() * rowBytes(); }

    // y[t, rows] = W x[t, cols] for t < tokens.
    void multiply(const float* x, size_t tokens, float* y, ThreadPool& pool) const;
    // The products of several matrices with the same input, in one parallel section.
    static void multiplyEach(std::span<const QuantizedMatrix* const> matrices, const float* x, size_t tokens,
                             std::span<float* const> outputs, ThreadPool& pool);
    // Overwrites gate[i] with its activation by up[i], for i < count.
    using Activation = void (*)(float* gate, const float* up, size_t count);
    // The gated MLP: y[t] = down activate(gate x[t], up x[t]), with gateOut and upOut (tokens, gate rows)
    // for the activations and up's products. A few tokens take two parallel sections: each thread
    // activates its rows of both products and readies them as the down projection's input while they are
    // in its cache.
    static void multiplyGated(const QuantizedMatrix& gate, const QuantizedMatrix& up,
                              const QuantizedMatrix& down, Activation activate, const float* x, size_t tokens,
                              float* gateOut, float* upOut, float* y, ThreadPool& pool);
    void dequantizeRow(size_t row, float* out) const;

private:
    struct QuantizedInput;

    // Rows [4 * begin, 4 * end) of y for input already in packing order.
    void multiplyBlocks(const float* permuted, const float* groupSums, size_t tokens, size_t begin,
                        size_t end, float* y, std::vector<float>& scratch) const;
    // Rows [16 * begin, 16 * end) of y for tokens [tokenBegin, tokenEnd) of the int8 input, in the
    // interleaved layout.
    void multiplyInterleaved(const QuantizedInput& input, size_t tokens, size_t tokenBegin, size_t tokenEnd,
                             size_t begin, size_t end, float* y) const;
    static void multiplyEachInterleaved(std::span<const QuantizedMatrix* const> matrices, const float* x,
                                        size_t tokens, std::span<float* const> outputs, ThreadPool& pool);
    // The products of the interleaved matrices with an input already quantised.
    static void multiplyEachQuantized(std::span<const QuantizedMatrix* const> matrices,
                                      const QuantizedInput& input, size_t tokens,
                                      std::span<float* const> outputs, ThreadPool& pool);
    size_t paddedRows() const { return m_interleaved ? (m_rows + 15) / 16 * 16 : m_rows; }
    size_t rowBytes() const { return m_cols / groupSize * groupBytes; }
    static constexpr size_t groupBytes = 40;

    size_t m_rows = 0;
    size_t m_cols = 0;
    bool m_interleaved = false;
    std::unique_ptr<uint8_t[]> m_data;
};

// Converts a float tensor (F16, BF16 or F32) to float.
std::vector<float> toFloats(const safetensors::TensorInfo& tensor);

} // namespace llm
