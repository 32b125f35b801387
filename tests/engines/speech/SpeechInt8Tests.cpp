#include "LinearProductCheck.h"
#include "speech/CpuLevel.h"
#include "speech/Float32Linear.h"
#include "speech/Int8Linear.h"
#include "speech/SpeechModel.h"

#include <ATen/ATen.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace speech;
using kernels::Int8Instructions;

// Sets ORLAVINE_SPEECH_CPU for one scope and puts back what was there.
class ScopedCpuLevel {
public:
    explicit ScopedCpuLevel(const char* value) {
        if (const char* old = std::getenv(variable))
            previous_ = old;
        setenv(variable, value, 1);
    }
    ~ScopedCpuLevel() {
        if (previous_)
            setenv(variable, previous_->c_str(), 1);
        else
            unsetenv(variable);
    }
    ScopedCpuLevel(const ScopedCpuLevel&) = delete;
    ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;

private:
    static constexpr const char* variable = "ORLAVINE_SPEECH_CPU";
    std::optional<std::string> previous_;
};

// The instruction sets this CPU runs, each as ORLAVINE_SPEECH_CPU names it.
std::vector<std::pair<Int8Instructions, const char*>> instructionSetsHere() {
    std::vector<std::pair<Int8Instructions, const char*>> sets;
    const CpuLevel here = cpuLevel();
    if (here >= CpuLevel::Avx2)
        sets.emplace_back(Int8Instructions::Avx2, "avx2");
    if (here >= CpuLevel::AvxVnni)
        sets.emplace_back(Int8Instructions::AvxVnni, "avx-vnni");
    if (here >= CpuLevel::Avx512Vnni)
        sets.emplace_back(Int8Instructions::Avx512Vnni, "avx512-vnni");
    return sets;
}

TEST(SpeechCpuLevel, TheEnvironmentOnlyLowersTheLevel) {
    const CpuLevel here = [] {
        const ScopedCpuLevel unknown("no-such-level");
        return cpuLevel();
    }();
    const std::vector<std::pair<const char*, CpuLevel>> cases{{"baseline", CpuLevel::Baseline},
                                                              {"avx2", CpuLevel::Avx2},
                                                              {"avx-vnni", CpuLevel::AvxVnni},
                                                              {"avx512-vnni", CpuLevel::Avx512Vnni},
                                                              {"no-such-level", CpuLevel::Avx512Bf16}};
    for (const auto& [value, level] : cases) {
        const ScopedCpuLevel cap(value);
        EXPECT_EQ(cpuLevel(), std::min(here, level)) << value;
    }
    const ScopedCpuLevel baseline("baseline");
    EXPECT_EQ(Int8Linear::available(), std::nullopt);
    EXPECT_EQ(Float32Linear::available(), std::nullopt);
    EXPECT_EQ(shippedWeightFormat(), WeightFormat::Float32);
}

// What the int8 product must give, in double precision from the same quantisation: weights per output
// channel to [-127, 127]; each input row over its range, zero included, to [0, 255] with a zero point;
// rounded to nearest with ties to even.
at::Tensor expectedProduct(const at::Tensor& x, const at::Tensor& w, const at::Tensor& b) {
    const at::Tensor weightScales = w.abs().amax({1}).div(127).clamp_min(1e-30f);
    const at::Tensor qw = w.div(weightScales.unsqueeze(1)).round().clamp(-127, 127);
    const at::Tensor lowest = x.amin({1}, true).clamp_max(0);
    const at::Tensor span = x.amax({1}, true).clamp_min(0) - lowest;
    const at::Tensor inverse = at::where(span > 0, 255.f / span, at::zeros_like(span));
    const at::Tensor zero = (-lowest * inverse).round();
    const at::Tensor qx = ((x * inverse).round() + zero).clamp(0, 255) - zero;
    const at::Tensor inputScales = span / 255.f;
    return (qx.to(at::kDouble).matmul(qw.to(at::kDouble).t()) * inputScales.to(at::kDouble) *
                weightScales.to(at::kDouble) +
            b.to(at::kDouble))
        .to(at::kFloat);
}

struct ProductCase : LinearProductCase {
    bool largest; // inputs and weights at their largest magnitudes: where 16-bit pair sums would saturate
};

// Each instruction set against the integer arithmetic it stands for: row counts that leave partial tiles
// and more than one work item, inputs that are no whole group, outputs that are no whole panel, every
// epilogue, and the extremes.
TEST(SpeechInt8Linear, GivesTheQuantisedProductOnEveryInstructionSet) {
    const std::vector<ProductCase> cases{
        {{1, 64, 32, LinearEpilogue::Store}, false},          {{5, 102, 40, LinearEpilogue::Swish}, false},
        {{13, 1024, 96, LinearEpilogue::AddToOutput}, false}, {{70, 256, 64, LinearEpilogue::Store}, false},
        {{9, 4096, 32, LinearEpilogue::AddToOutput}, true},   {{3, 512, 48, LinearEpilogue::Store}, true}};
    at::manual_seed(5);
    for (const auto& [instructions, name] : instructionSetsHere()) {
        for (const auto& c : cases) {
            // A row of one value has its range on one side of zero: its bytes are all at the top.
            const at::Tensor x =
                c.largest ? at::full({c.rows, c.inputs}, 3.f) : at::randn({c.rows, c.inputs});
            const at::Tensor w =
                c.largest ? at::full({c.outputs, c.inputs}, 0.5f) : at::randn({c.outputs, c.inputs}) * 0.1;
            const at::Tensor b = at::randn({c.outputs});
            const at::Tensor start = at::randn({c.rows, c.outputs});
            const Int8Linear layer(w, b, c.epilogue, instructions);
            const auto [actual, expected] =
                runAgainstReference(layer, c.epilogue, x, start, expectedProduct(x, w, b));
            const double tolerance = 2e-6 * expected.abs().max().item<double>() + 1e-6;
            EXPECT_LE((actual - expected).abs().max().item<double>(), tolerance) << labelOf(name, c);
        }
    }
}

// The integer sums are exact on every instruction set, so all give the same bits, the AVX2 kernel included.
TEST(SpeechInt8Linear, EveryInstructionSetGivesTheSameResults) {
    expectTheSameResultsOnEverySet<Int8Linear>(instructionSetsHere());
}

// Quantisation costs little: the int8 product stays within a percent of the float32 one.
TEST(SpeechInt8Linear, StaysCloseToTheFloat32Product) {
    at::manual_seed(9);
    const at::Tensor x = at::randn({64, 1024});
    const at::Tensor w = at::randn({256, 1024}) * 0.03;
    const at::Tensor b = at::randn({256});
    const at::Tensor reference = at::linear(x, w, b);
    for (const auto& [instructions, name] : instructionSetsHere()) {
        at::Tensor out = at::empty({64, 256});
        Int8Linear(w, b, LinearEpilogue::Store, instructions).run(x, out);
        EXPECT_LT((out - reference).norm().item<double>() / reference.norm().item<double>(), 0.01) << name;
    }
}

} // namespace
