/*
 * Checks llm::QuantizedMatrix against a plain reference: half-float conversion, rows dequantized
 * from MLX-style 4-bit tensors, products over many token and row counts, and the fused gated
 * product. MlxMatrix builds random packed weights with per-group scales and biases and computes
 * each weight directly. It also wraps its buffers as safetensors views for fromMlx. The tests
 * compare QuantizedMatrix's output to those weights: exactly for dequantized rows, and within a
 * derived bound for products.
 */
#include "llm/QuantizedMatrix.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

TEST(QuantizedMatrix, HalfFloatsConvertExactly) {
    // Covers signed zeros, normal values, the largest finite value, the smallest normal and
    // subnormal, a negative subnormal, both infinities and a NaN, as the expectations below show.
    const std::vector<uint16_t> halves{0x0000, 0x8000, 0x3C00, 0xC000, 0x3555, 0x7BFF,
                                       0x0400, 0x0001, 0x83FF, 0x7C00, 0xFC00, 0x7E00};
    safetensors::TensorInfo tensor;
    tensor.name = "halves";
    tensor.dtype = safetensors::DType::F16;
    tensor.shape = {static_cast<int64_t>(halves.size())};
    // The tensor only views the vector's bytes, so halves must outlive the call.
    tensor.data = reinterpret_cast<const std::byte*>(halves.data());
    tensor.byteSize = halves.size() * sizeof(uint16_t);
    auto values = llm::toFloats(tensor);
    ASSERT_EQ(values.size(), halves.size());
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_FALSE(std::signbit(values[0]));
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_TRUE(std::signbit(values[1]));
    EXPECT_EQ(values[2], 1.0f);
    EXPECT_EQ(values[3], -2.0f);
    EXPECT_EQ(values[4], 0x1.554p-2f);
    EXPECT_EQ(values[5], 65504.0f);
    EXPECT_EQ(values[6], 0x1p-14f);
    EXPECT_EQ(values[7], 0x1p-24f);
    EXPECT_EQ(values[8], -0x3FFp-24f);
    EXPECT_EQ(values[9], std::numeric_limits<float>::infinity());
    EXPECT_EQ(values[10], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(values[11]));
}

// Random 4-bit matrix laid out as MLX stores it; cols is a multiple of 64 in every use here, so a
// group never spans two rows.
struct MlxMatrix {
    size_t rows, cols;
    std::vector<uint32_t> packed;
    std::vector<float> scales, biases;

    // Eight 4-bit values fill each packed word, and 64 consecutive values share a scale and a
    // bias. Scales lie in [0.01, 0.06] and biases near -8 times the scale, so weights centre near
    // zero.
    MlxMatrix(size_t rows, size_t cols, std::mt19937& random)
        : rows(rows), cols(cols), packed(rows * cols / 8), scales(rows * cols / 64), biases(scales.size()) {
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (auto& word : packed)
            word = static_cast<uint32_t>(random());
        for (size_t i = 0; i < scales.size(); ++i) {
            scales[i] = 0.01f + 0.05f * std::abs(uniform(random));
            biases[i] = -8.0f * scales[i] + 0.1f * uniform(random);
        }
    }

    float weight(size_t row, size_t col) const {
        // Values are packed low nibble first. For cols 128, row 1 col 70 is element 198, which
        // sits in word 24 at shift 24 and belongs to group 3.
        uint32_t q = (packed[(row * cols + col) / 8] >> (4 * (col % 8))) & 0x0F;
        size_t group = (row * cols + col) / 64;
        return scales[group] * static_cast<float>(q) + biases[group];
    }

    llm::QuantizedMatrix load() const {
        // Builds a tensor view over an existing buffer; byte sizes are element counts times four,
        // since U32 and F32 both take four bytes.
        auto tensor = [](const char* name, const void* data, std::vector<int64_t> shape,
                         safetensors::DType type, size_t bytes) {
            safetensors::TensorInfo info;
            info.name = name;
            info.dtype = type;
            info.shape = std::move(shape);
            info.data = static_cast<const std::byte*>(data);
            info.byteSize = bytes;
            return info;
        };
        auto r = static_cast<int64_t>(rows);
        auto groups = static_cast<int64_t>(cols / 64);
        return llm::QuantizedMatrix::fromMlx(
            tensor("weight", packed.data(), {r, static_cast<int64_t>(cols / 8)}, safetensors::DType::U32,
                   packed.size() * 4),
            tensor("scales", scales.data(), {r, groups}, safetensors::DType::F32, scales.size() * 4),
            tensor("biases", biases.data(), {r, groups}, safetensors::DType::F32, biases.size() * 4));
    }
};

struct ProductCase {
    size_t tokens, rows, cols;
};

class QuantizedProduct : public testing::TestWithParam<ProductCase> {};

// Against sums in double of the weights as MLX defines them. Kernels that round the input to int8 per group
// keep each input within 1/32512 of its group's largest, which bounds their error.
TEST_P(QuantizedProduct, MatchesDequantisedDotProducts) {
    auto [tokens, rows, cols] = GetParam();
    // Each shape gets its own seed, so failures repeat; for example, 1 token, 16 rows and 64
    // columns give 1224.
    std::mt19937 random(static_cast<unsigned>(tokens * 1000 + rows * 10 + cols));
    MlxMatrix mlx(rows, cols, random);
    auto matrix = mlx.load();
    std::vector<float> row(cols);
    for (size_t r = 0; r < rows; ++r) {
        matrix.dequantizeRow(r, row.data());
        for (size_t c = 0; c < cols; ++c)
            ASSERT_EQ(row[c], mlx.weight(r, c)) << r << ", " << c;
    }
    std::normal_distribution<float> normal;
    std::vector<float> x(tokens * cols);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = normal(random) * (i % 7 == 0 ? 4.0f : 0.5f);
    std::vector<float> y(tokens * rows);
    llm::ThreadPool pool(3);
    matrix.multiply(x.data(), tokens, y.data(), pool);
    for (size_t t = 0; t < tokens; ++t) {
        for (size_t r = 0; r < rows; ++r) {
            double expected = 0, magnitude = 0, rounding = 0;
            for (size_t group = 0; group < cols; group += 64) {
                float largest = 0;
                for (size_t c = group; c < group + 64; ++c)
                    largest = std::max(largest, std::abs(x[t * cols + c]));
                for (size_t c = group; c < group + 64; ++c) {
                    double w = mlx.weight(r, c);
                    expected += w * x[t * cols + c];
                    magnitude += std::abs(w * x[t * cols + c]);
                    // Only scale times q, the weight less its bias, is charged for input rounding,
                    // scaled by the group's largest input.
                    rounding += std::abs(w - mlx.biases[(r * cols + c) / 64]) * largest / 32512;
                }
            }
            // The 1e-5 relative share covers float accumulation against the double sum.
            EXPECT_NEAR(y[t * rows + r], expected, 1e-5 * magnitude + rounding)
                << "token " << t << ", row " << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, QuantizedProduct,
                         testing::Values(ProductCase{1, 16, 64}, ProductCase{1, 37, 192},
                                         ProductCase{2, 5, 128}, ProductCase{15, 33, 64},
                                         ProductCase{16, 48, 256}, ProductCase{17, 100, 128},
                                         ProductCase{33, 21, 192}),
                         [](const testing::TestParamInfo<ProductCase>& info) {
                             // Names each case, for example 1Tokens16Rows64Columns.
                             return std::to_string(info.param.tokens) + "Tokens" +
                                    std::to_string(info.param.rows) + "Rows" +
                                    std::to_string(info.param.cols) + "Columns";
                         });

// A stand-in for the MLP's activation: any function of both products will do.
void scaledProduct(float* gate, const float* up, size_t count) {
    // Overwrites gate in place, element by element, with gate times up less a quarter of gate.
    for (size_t i = 0; i < count; ++i)
        gate[i] = gate[i] * up[i] - 0.25f * gate[i];
}

// The gated product is the separate products and activation to the bit, however many tokens share it and
// however its sections split the rows.
TEST(QuantizedGatedProduct, IsTheProductsAndActivationApart) {
    std::mt19937 random(7);
    // gate and up map 128 values per token to 320, and down maps 320 back to 128.
    constexpr size_t hidden = 128, inner = 320;
    MlxMatrix gateMlx(inner, hidden, random), upMlx(inner, hidden, random), downMlx(hidden, inner, random);
    auto gate = gateMlx.load();
    auto up = upMlx.load();
    auto down = downMlx.load();
    std::normal_distribution<float> normal;
    for (size_t threads : {1, 3, 8}) {
        llm::ThreadPool pool(threads);
        for (size_t tokens : {1, 2, 3, 8, 9}) {
            std::vector<float> x(tokens * hidden);
            for (auto& value : x)
                value = normal(random);
            std::vector<float> gateApart(tokens * inner), upApart(tokens * inner), yApart(tokens * hidden);
            const llm::QuantizedMatrix* projections[] = {&gate, &up};
            float* outputs[] = {gateApart.data(), upApart.data()};
            // multiplyEach runs both projections on the same input in one call.
            llm::QuantizedMatrix::multiplyEach(projections, x.data(), tokens, outputs, pool);
            scaledProduct(gateApart.data(), upApart.data(), gateApart.size());
            down.multiply(gateApart.data(), tokens, yApart.data(), pool);

            std::vector<float> gateOut(tokens * inner), upOut(tokens * inner), y(tokens * hidden);
            llm::QuantizedMatrix::multiplyGated(gate, up, down, scaledProduct, x.data(), tokens,
                                                gateOut.data(), upOut.data(), y.data(), pool);
            EXPECT_EQ(y, yApart) << tokens << " tokens on " << threads << " threads";
            // gateOut is compared after the activation, so multiplyGated leaves the activated
            // values there; upOut is not checked.
            EXPECT_EQ(gateOut, gateApart) << tokens << " tokens on " << threads << " threads";
        }
    }
}

} // namespace
