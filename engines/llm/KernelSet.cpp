/*
 * Picks the kernel set once per process from the CPU's features, and an environment variable can
 * narrow that choice.
 */
#include "llm/KernelSet.h"

#include <cstdlib>
#include <string_view>

namespace llm {

KernelSet kernelSet() {
    static const KernelSet chosen = [] {
        const char* variable = std::getenv("ORLAVINE_LLM_VECTOR_WIDTH");
        std::string_view width = variable ? variable : "";
        // Each check either stops at a narrower set or falls through to a wider one, so the
        // variable can only narrow the choice. For example, "512" on a CPU without AVX-512 still
        // gives narrow, and unknown values act as if the variable were unset.
        if (width == "scalar" || !__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
            return KernelSet::portable;
        if (width == "256" || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
            return KernelSet::narrow;
        if (width == "512" || !__builtin_cpu_supports("avx512vnni"))
            return KernelSet::wide;
        return KernelSet::int8;
    }();
    return chosen;
}

} // namespace llm
