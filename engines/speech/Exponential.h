#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

namespace speech::kernels {

// Cephes' expf: e^x = 2^n e^r with |r| <= ln(2) / 2, a degree-7 polynomial for e^r, 2^n built in the
// exponent bits. Branch-free so that it vectorises.
inline __attribute__((always_inline)) float exponentialOf(float x) {
    x = std::min(std::max(x, -87.3f), 88.f);    // e^x stays a finite, normal float
    constexpr float roundingShift = 12582912.f; // 1.5 * 2^23: adding it rounds to an integer
    const float n = (x * 1.44269504088896341f + roundingShift) - roundingShift;
    const float r = (x - n * 0.693359375f) + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.f;
    const auto exponent = static_cast<std::uint32_t>(static_cast<int32_t>(n) + 127) << 23;
    return p * std::bit_cast<float>(exponent);
}

inline __attribute__((always_inline)) float sigmoidOf(float x) {
    return 1.f / (1.f + exponentialOf(-x));
}

} // namespace speech::kernels
