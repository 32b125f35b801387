#include "llm/QuantizedMatrix.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(QuantizedMatrix, HalfFloatsConvertExactly) {
    const std::vector<uint16_t> halves{0x0000, 0x8000, 0x3C00, 0xC000, 0x3555, 0x7BFF,
                                       0x0400, 0x0001, 0x83FF, 0x7C00, 0xFC00, 0x7E00};
    safetensors::TensorInfo tensor;
    tensor.name = "halves";
    tensor.dtype = safetensors::DType::F16;
    tensor.shape = {static_cast<int64_t>(halves.size())};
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

} // namespace
