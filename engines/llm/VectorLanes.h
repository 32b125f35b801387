#pragma once

// Lane reductions shared by the kernels. Vector code is confined to the functions marked with the instruction
// sets they use, which run only on CPUs that have them: everything else, loading included, runs on any
// x86-64.

#include <immintrin.h>

#define AVX2 __attribute__((target("avx2,fma")))
#define WIDE __attribute__((target("avx512f,avx512bw,avx2,fma")))
#define VNNI __attribute__((target("avx512f,avx512bw,avx512vnni,avx2,fma")))

namespace llm {

AVX2 inline float horizontalSum(__m256 v) {
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
    return _mm_cvtss_f32(sum);
}

// Through memory: the plain 512-bit extracts draw GCC 12's false warnings of uninitialised values.
WIDE inline float horizontalSumWide(__m512 v) {
    float lanes[16];
    _mm512_storeu_ps(lanes, v);
    return horizontalSum(_mm256_add_ps(_mm256_loadu_ps(lanes), _mm256_loadu_ps(lanes + 8)));
}

// The largest of 16 lanes, kept in registers.
WIDE inline float largestLane(__m512 v) {
    v = _mm512_maskz_max_ps(0xFFFF, v, _mm512_maskz_shuffle_f32x4(0xFFFF, v, v, 0x4E));
    v = _mm512_maskz_max_ps(0xFFFF, v, _mm512_maskz_shuffle_f32x4(0xFFFF, v, v, 0xB1));
    __m128 quarter = _mm512_maskz_extractf32x4_ps(0xF, v, 0);
    quarter = _mm_max_ps(quarter, _mm_movehl_ps(quarter, quarter));
    return _mm_cvtss_f32(_mm_max_ss(quarter, _mm_movehdup_ps(quarter)));
}

} // namespace llm
