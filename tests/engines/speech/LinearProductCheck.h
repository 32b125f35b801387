#pragma once

// What the float32 and int8 linear layers' tests share: running a layer on one case of a product and what
// the case must give, and comparing the instruction sets' results.

#include "speech/LinearEpilogue.h"

#include <ATen/ATen.h>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace speech {

struct LinearProductCase {
    int64_t rows, inputs, outputs;
    LinearEpilogue epilogue;
};

inline std::string labelOf(const char* instructions, const LinearProductCase& c) {
    return std::string(instructions) + " " + std::to_string(c.rows) + "x" + std::to_string(c.inputs) + "x" +
           std::to_string(c.outputs);
}

struct LinearProductResult {
    at::Tensor actual;   // double
    at::Tensor expected; // double
};

// Runs layer on x into an output that starts as `start` for AddToOutput and as NaN otherwise, so that a
// result not written shows; expected is `product` (the reference x W^T + b) through the epilogue.
template <typename Layer>
LinearProductResult runAgainstReference(const Layer& layer, LinearEpilogue epilogue, const at::Tensor& x,
                                        const at::Tensor& start, const at::Tensor& product) {
    at::Tensor out = epilogue == LinearEpilogue::AddToOutput ? start.clone() : at::full_like(start, NAN);
    layer.run(x, out);
    at::Tensor expected = product.to(at::kDouble);
    if (epilogue == LinearEpilogue::Swish)
        expected = at::silu(expected);
    if (epilogue == LinearEpilogue::AddToOutput)
        expected = expected + start.to(at::kDouble);
    return {out.to(at::kDouble), expected};
}

// Expects a Layer made for each of `sets` (pairs of instructions and name) to give the first one's bits on
// the same product.
template <typename Layer, typename Sets> void expectTheSameResultsOnEverySet(const Sets& sets) {
    at::manual_seed(3);
    const at::Tensor x = at::randn({37, 700});
    const at::Tensor w = at::randn({96, 700});
    const at::Tensor b = at::randn({96});
    std::optional<at::Tensor> first;
    for (const auto& [instructions, name] : sets) {
        at::Tensor out = at::empty({37, 96});
        Layer(w, b, LinearEpilogue::Swish, instructions).run(x, out);
        if (first)
            EXPECT_TRUE(at::equal(out, *first)) << name;
        else
            first = out;
    }
}

} // namespace speech
