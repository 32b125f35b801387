#pragma once

namespace speech {

// How far this CPU's vector instructions go, as far as the encoder's formats care, in rising order.
enum class CpuLevel {
    Baseline,   // float32 only
    Avx2,       // int8 products through vpmaddubsw
    AvxVnni,    // int8 dot products on 256-bit registers
    Avx512Vnni, // int8 dot products on 512-bit registers
    Avx512Bf16  // bfloat16 products
};

// What this CPU has, lowered to the level named by ORLAVINE_SPEECH_CPU ("baseline", "avx2", "avx-vnni",
// "avx512-vnni") when that is set, so that each path can be run and measured on one machine. Read afresh
// on each call.
CpuLevel cpuLevel();

} // namespace speech
