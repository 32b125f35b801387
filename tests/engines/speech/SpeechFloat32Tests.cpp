#include "LinearProductCheck.h"
#include "speech/CpuLevel.h"
#include "speech/Float32Linear.h"

#include <ATen/ATen.h>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace speech;
using kernels::Float32Instructions;

std::vector<std::pair<Float32Instructions, const char*>> instructionSetsHere() {
    std::vector<std::pair<Float32Instructions, const char*>> sets;
    const CpuLevel here = cpuLevel();
    if (here >= CpuLevel::Avx2)
        sets.emplace_back(Float32Instructions::Avx2, "avx2");
    if (here >= CpuLevel::Avx512Vnni)
        sets.emplace_back(Float32Instructions::Avx512, "avx512");
    return sets;
}

struct ProductCase : LinearProductCase {
    bool bias;
};

// Each instruction set against the product in double precision: row counts that leave partial tiles and
// more than one work item, inputs of odd widths, outputs that are no whole panel, every epilogue, with and
// without a bias. A result may be off by the rounding of its sum, which the sum of its terms' magnitudes
// bounds.
TEST(SpeechFloat32Linear, GivesTheProductOnEveryInstructionSet) {
    const std::vector<ProductCase> cases{{{1, 64, 32, LinearEpilogue::Store}, true},
                                         {{5, 7, 40, LinearEpilogue::Swish}, true},
                                         {{13, 1024, 96, LinearEpilogue::AddToOutput}, true},
                                         {{70, 333, 64, LinearEpilogue::Store}, false},
                                         {{64, 4096, 33, LinearEpilogue::AddToOutput}, true},
                                         {{129, 100, 130, LinearEpilogue::Swish}, false},
                                         {{15, 1, 1, LinearEpilogue::Store}, true}};
    at::manual_seed(5);
    for (const auto& [instructions, name] : instructionSetsHere()) {
        for (const auto& c : cases) {
            const at::Tensor x = at::randn({c.rows, c.inputs});
            const at::Tensor w = at::randn({c.outputs, c.inputs}) * 0.1;
            const at::Tensor b = c.bias ? at::randn({c.outputs}) : at::Tensor();
            const at::Tensor start = at::randn({c.rows, c.outputs});
            const Float32Linear layer(w, b, c.epilogue, instructions);
            EXPECT_EQ(layer.inputs(), c.inputs);
            EXPECT_EQ(layer.outputs(), c.outputs);
            const at::Tensor xd = x.to(at::kDouble);
            const at::Tensor wd = w.to(at::kDouble);
            const at::Tensor bd = c.bias ? b.to(at::kDouble) : at::Tensor();
            const auto [actual, expected] =
                runAgainstReference(layer, c.epilogue, x, start, at::linear(xd, wd, bd));
            const at::Tensor bound = at::linear(xd.abs(), wd.abs(), c.bias ? bd.abs() : at::Tensor());
            const at::Tensor error = (actual - expected).abs();
            EXPECT_TRUE(at::all(error <= 1e-5 * bound + 1e-6).item<bool>())
                << labelOf(name, c) << ": off by " << error.max().item<double>();
        }
    }
}

// Each sum runs over the inputs in their order on every instruction set, so all give the same bits.
TEST(SpeechFloat32Linear, EveryInstructionSetGivesTheSameResults) {
    expectTheSameResultsOnEverySet<Float32Linear>(instructionSetsHere());
}

// The packed panels hold each channel's weights whatever the layer's shape: a product with one-hot inputs
// gives back each weight in its place.
TEST(SpeechFloat32Linear, PackingKeepsEveryWeightInItsPlace) {
    const int64_t inputs = 19, outputs = 71;
    const at::Tensor w = at::arange(outputs * inputs, at::kFloat).view({outputs, inputs});
    for (const auto& [instructions, name] : instructionSetsHere()) {
        at::Tensor out = at::empty({inputs, outputs});
        Float32Linear(w, at::Tensor(), LinearEpilogue::Store, instructions).run(at::eye(inputs), out);
        EXPECT_TRUE(at::equal(out, w.t())) << name;
    }
}

} // namespace
