#include "speech/BFloat16Linear.h"
#include "speech/ScopedThreadCount.h"

#include <ATen/ATen.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace speech;

struct ProductCase {
    int64_t rows;
    int threads;
    LinearEpilogue epilogue;
    at::ScalarType output;
};

// The product in double precision of the bfloat16 values the layer reads.
at::Tensor expectedProduct(const at::Tensor& x, const at::Tensor& w, const at::Tensor& b) {
    const auto rounded = [](const at::Tensor& t) { return t.to(at::kBFloat16).to(at::kDouble); };
    return rounded(x).matmul(rounded(w).t()) + b.to(at::kDouble);
}

// Short inputs share each block among the threads, long ones hand blocks out whole, with and without a
// partial last block; every epilogue and output type, on one thread and on several.
TEST(SpeechBFloat16Linear, GivesTheProductForShortAndLongInputs) {
    if (!BFloat16Linear::available())
        GTEST_SKIP() << "no bfloat16 kernels on this CPU";
    constexpr int64_t block = BFloat16Linear::blockRows;
    const std::vector<ProductCase> cases{
        {5, 4, LinearEpilogue::Store, at::kFloat},
        {2 * block + 9, 4, LinearEpilogue::AddToOutput, at::kFloat},
        {12 * block, 4, LinearEpilogue::Swish, at::kBFloat16},
        {12 * block + 17, 4, LinearEpilogue::AddToOutput, at::kFloat},
        {25 * block + 1, 8, LinearEpilogue::Store, at::kBFloat16},
        {12 * block + 3, 1, LinearEpilogue::Swish, at::kFloat},
    };
    at::manual_seed(11);
    const at::Tensor w = at::randn({96, 160}) * 0.1;
    const at::Tensor b = at::randn({96});
    for (const auto& c : cases) {
        const auto label = std::to_string(c.rows) + " rows on " + std::to_string(c.threads) + " threads";
        const BFloat16Linear layer(w, b, c.epilogue, c.output);
        const at::Tensor x = at::randn({c.rows, 160});
        const at::Tensor start = at::randn({c.rows, 96});
        at::Tensor out =
            c.epilogue == LinearEpilogue::AddToOutput ? start.clone() : at::empty({c.rows, 96}, c.output);
        {
            const ScopedThreadCount threads(c.threads);
            layer.run(x, out);
        }
        at::Tensor expected = expectedProduct(x, w, b);
        if (c.epilogue == LinearEpilogue::Swish)
            expected = at::silu(expected);
        if (c.epilogue == LinearEpilogue::AddToOutput)
            expected = expected + start.to(at::kDouble);
        // float32 sums, and for bfloat16 results their rounding to 8 bits.
        const double relative = c.output == at::kFloat ? 1e-5 : 1.0 / 128;
        const at::Tensor difference = (out.to(at::kDouble) - expected).abs();
        EXPECT_TRUE((difference <= relative * expected.abs() + 1e-4).all().item<bool>())
            << label << ": off by up to " << difference.max().item<double>();
    }
}

} // namespace
