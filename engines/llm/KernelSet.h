#pragma once

namespace llm {

// The widest vector instructions the kernels may use on this CPU, chosen once.
enum class KernelSet { int8, wide, narrow, portable };

// ORLAVINE_LLM_VECTOR_WIDTH=512 keeps the 16-lane float kernels, =256 the 8-lane ones and =scalar the
// portable ones, so that each is tested on machines that could run faster ones.
KernelSet kernelSet();

// Whether 16-lane float code (AVX-512) runs: the int8 and wide sets have it.
inline bool hasWideVectors() {
    return kernelSet() == KernelSet::int8 || kernelSet() == KernelSet::wide;
}

} // namespace llm
