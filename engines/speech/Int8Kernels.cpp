#include "speech/Int8Kernels.h"

#include "speech/LinearEpilogueKernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#define SPEECH_INLINE inline __attribute__((always_inline))
#define SPEECH_AVX2 __attribute__((target("avx2,fma")))
#define SPEECH_AVX_VNNI __attribute__((target("avx2,fma,avxvnni")))
#define SPEECH_AVX512_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma")))

namespace speech::kernels {

namespace {

constexpr int64_t panelBytesPerGroup = int8PanelColumns * int8GroupDepth;

SPEECH_INLINE int32_t fourBytes(const std::uint8_t* bytes) {
    int32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The float32 results of rows [row, row + rows) of one panel from their integer sums (a tile of rows of
// int8PanelColumns): the zero points taken out, both scales applied, then the epilogue.
SPEECH_INLINE void finishTile(const Int8Product& p, const int32_t* tile, int64_t row, int64_t rows,
                              int64_t column) {
    const float* weightScales = p.weightScales + column;
    const int32_t* sums = p.columnSums + column;
    const float* bias = p.bias + column;
    storeTile(
        p.epilogue, p.out + row * p.outputs + column, p.outputs, rows,
        std::min(int8PanelColumns, p.outputs - column), [&](int64_t r) __attribute__((always_inline)) {
            const float inputScale = p.inputScales[row + r];
            const int32_t zero = p.inputZeros[row + r];
            const int32_t* t = tile + r * int8PanelColumns;
            return [=](int64_t c) __attribute__((always_inline)) {
                return float(t[c] - zero * sums[c]) * (inputScale * weightScales[c]) + bias[c];
            };
        });
}

// Integer sums of Rows input rows with the 32 channels of a panel, into a tile of rows of 32.
template <int Rows>
SPEECH_AVX512_VNNI void sums512(const std::uint8_t* a, int64_t stride, const std::int8_t* w, int64_t groups,
                                int32_t* tile) {
    __m512i low[Rows], high[Rows];
    for (int r = 0; r < Rows; ++r) {
        low[r] = _mm512_setzero_si512();
        high[r] = _mm512_setzero_si512();
    }
    for (int64_t g = 0; g < groups; ++g) {
        const __m512i w0 = _mm512_loadu_si512(w + g * panelBytesPerGroup);
        const __m512i w1 = _mm512_loadu_si512(w + g * panelBytesPerGroup + 64);
        for (int r = 0; r < Rows; ++r) {
            const __m512i x = _mm512_set1_epi32(fourBytes(a + r * stride + g * int8GroupDepth));
            low[r] = _mm512_dpbusd_epi32(low[r], x, w0);
            high[r] = _mm512_dpbusd_epi32(high[r], x, w1);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        _mm512_storeu_si512(tile + r * int8PanelColumns, low[r]);
        _mm512_storeu_si512(tile + r * int8PanelColumns + 16, high[r]);
    }
}

// The same for 16 of the panel's channels (w points at the first of them) into a tile of rows of 32.
template <int Rows>
SPEECH_AVX_VNNI void sumsAvxVnni(const std::uint8_t* a, int64_t stride, const std::int8_t* w, int64_t groups,
                                 int32_t* tile) {
    __m256i low[Rows], high[Rows];
    for (int r = 0; r < Rows; ++r) {
        low[r] = _mm256_setzero_si256();
        high[r] = _mm256_setzero_si256();
    }
    for (int64_t g = 0; g < groups; ++g) {
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g * panelBytesPerGroup));
        const __m256i w1 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g * panelBytesPerGroup + 32));
        for (int r = 0; r < Rows; ++r) {
            const __m256i x = _mm256_set1_epi32(fourBytes(a + r * stride + g * int8GroupDepth));
            low[r] = _mm256_dpbusd_avx_epi32(low[r], x, w0);
            high[r] = _mm256_dpbusd_avx_epi32(high[r], x, w1);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile + r * int8PanelColumns), low[r]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile + r * int8PanelColumns + 8), high[r]);
    }
}

// vpmaddubsw would sum pairs of byte products in 16 bits, with saturation. Widened to 16 bits, the bytes are
// summed exactly by vpmaddwd instead, so the results equal those of the dot-product instructions: each
// 32-bit lane holds the sum of half a group for one channel, and neighbouring lanes are added at the end.
// Eight channels at a time; a holds the inputs widened to 16 bits.
template <int Rows>
SPEECH_AVX2 void sumsAvx2(const std::int16_t* a, int64_t stride, const std::int8_t* w, int64_t groups,
                          int32_t* tile) {
    __m256i low[Rows], high[Rows];
    for (int r = 0; r < Rows; ++r) {
        low[r] = _mm256_setzero_si256();
        high[r] = _mm256_setzero_si256();
    }
    for (int64_t g = 0; g < groups; ++g) {
        const std::int8_t* group = w + g * panelBytesPerGroup;
        const __m256i w0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group)));
        const __m256i w1 =
            _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 16)));
        for (int r = 0; r < Rows; ++r) {
            int64_t inputs = 0;
            std::memcpy(&inputs, a + r * stride + g * int8GroupDepth, sizeof inputs);
            const __m256i x = _mm256_set1_epi64x(inputs);
            low[r] = _mm256_add_epi32(low[r], _mm256_madd_epi16(x, w0));
            high[r] = _mm256_add_epi32(high[r], _mm256_madd_epi16(x, w1));
        }
    }
    for (int r = 0; r < Rows; ++r) {
        // Channels 0, 1, 4, 5 in the low half and 2, 3, 6, 7 in the high one, put in order.
        const __m256i sums = _mm256_permute4x64_epi64(_mm256_hadd_epi32(low[r], high[r]), 0b11011000);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile + r * int8PanelColumns), sums);
    }
}

template <typename Input>
using Sums = void (*)(const Input* a, int64_t stride, const std::int8_t* w, int64_t groups, int32_t* tile);

// Each kernel for each row count up to its tile's, index rows - 1.
constexpr std::array<Sums<std::uint8_t>, 8> sums512ByRows{&sums512<1>, &sums512<2>, &sums512<3>, &sums512<4>,
                                                          &sums512<5>, &sums512<6>, &sums512<7>, &sums512<8>};
constexpr std::array<Sums<std::uint8_t>, 6> sumsAvxVnniByRows{
    &sumsAvxVnni<1>, &sumsAvxVnni<2>, &sumsAvxVnni<3>, &sumsAvxVnni<4>, &sumsAvxVnni<5>, &sumsAvxVnni<6>};
constexpr std::array<Sums<std::int16_t>, 6> sumsAvx2ByRows{&sumsAvx2<1>, &sumsAvx2<2>, &sumsAvx2<3>,
                                                           &sumsAvx2<4>, &sumsAvx2<5>, &sumsAvx2<6>};

// Rows [begin, end) of one panel, a tile of rows at a time; kernels of fewer channels run more than once a
// tile.
template <typename Input, size_t TileRows>
SPEECH_INLINE void multiplyPanel(const std::array<Sums<Input>, TileRows>& sums, int64_t channels,
                                 const Input* inputs, const Int8Product& p, int64_t panel, int64_t begin,
                                 int64_t end) {
    constexpr auto tileRows = static_cast<int64_t>(TileRows);
    alignas(64) int32_t tile[tileRows * int8PanelColumns];
    const std::int8_t* w = p.weights + panel * int8PanelColumns * p.paddedInputs;
    const int64_t groups = p.paddedInputs / int8GroupDepth;
    for (int64_t row = begin; row < end; row += tileRows) {
        const int64_t rows = std::min(tileRows, end - row);
        const Input* a = inputs + row * p.paddedInputs;
        for (int64_t c = 0; c < int8PanelColumns; c += channels)
            sums[static_cast<size_t>(rows - 1)](a, p.paddedInputs, w + c * int8GroupDepth, groups, tile + c);
        finishTile(p, tile, row, rows, panel * int8PanelColumns);
    }
}

SPEECH_AVX512_VNNI void panel512(const Int8Product& p, int64_t panel, int64_t begin, int64_t end) {
    multiplyPanel(sums512ByRows, 32, p.inputs, p, panel, begin, end);
}

SPEECH_AVX_VNNI void panelAvxVnni(const Int8Product& p, int64_t panel, int64_t begin, int64_t end) {
    multiplyPanel(sumsAvxVnniByRows, 16, p.inputs, p, panel, begin, end);
}

SPEECH_AVX2 void panelAvx2(const Int8Product& p, int64_t panel, int64_t begin, int64_t end) {
    multiplyPanel(sumsAvx2ByRows, 8, p.wideInputs, p, panel, begin, end);
}

SPEECH_AVX2 void range(const float* x, int64_t count, float& lowest, float& highest) {
    __m256 low = _mm256_setzero_ps();
    __m256 high = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        low = _mm256_min_ps(low, v);
        high = _mm256_max_ps(high, v);
    }
    alignas(32) float lows[8], highs[8];
    _mm256_store_ps(lows, low);
    _mm256_store_ps(highs, high);
    lowest = *std::min_element(lows, lows + 8);
    highest = *std::max_element(highs, highs + 8);
    for (; i < count; ++i) {
        lowest = std::min(lowest, x[i]);
        highest = std::max(highest, x[i]);
    }
}

// Rounds to nearest, ties to even, as the vector conversion does in the default rounding mode.
SPEECH_AVX2 void quantiseRow(const float* x, int64_t inputs, int64_t paddedInputs, std::uint8_t* q,
                             float* scale, int32_t* zero) {
    constexpr int levels = 255;
    float lowest = 0, highest = 0; // the range holds zero, so that zero padding is exact
    range(x, inputs, lowest, highest);
    const float span = highest - lowest;
    const float inverse = span > 0 ? float(levels) / span : 0.f;
    *scale = span > 0 ? span / float(levels) : 0.f;
    *zero = static_cast<int32_t>(std::nearbyint(-lowest * inverse));
    const __m256 multiplier = _mm256_set1_ps(inverse);
    const __m256i offset = _mm256_set1_epi32(*zero);
    const __m256i none = _mm256_setzero_si256();
    const __m256i most = _mm256_set1_epi32(levels);
    // packs and packus work within 128-bit lanes; this puts the four sets of eight back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int64_t i = 0;
    for (; i + 32 <= inputs; i += 32) {
        __m256i v[4];
        for (int j = 0; j < 4; ++j) {
            const __m256 scaled = _mm256_mul_ps(_mm256_loadu_ps(x + i + 8 * j), multiplier);
            v[j] = _mm256_min_epi32(
                _mm256_max_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(scaled), offset), none), most);
        }
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    for (; i < inputs; ++i) {
        const auto value = static_cast<int32_t>(std::nearbyint(x[i] * inverse)) + *zero;
        q[i] = static_cast<std::uint8_t>(std::clamp(value, 0, levels));
    }
    std::fill(q + inputs, q + paddedInputs, static_cast<std::uint8_t>(*zero));
}

} // namespace

void widenInt8Rows(const std::uint8_t* quantised, int64_t paddedInputs, std::int16_t* wide, int64_t begin,
                   int64_t end) {
    std::copy(quantised + begin * paddedInputs, quantised + end * paddedInputs, wide + begin * paddedInputs);
}

int64_t int8PaddedInputs(int64_t inputs) {
    return (inputs + int8GroupDepth - 1) / int8GroupDepth * int8GroupDepth;
}

int64_t int8PaddedOutputs(int64_t outputs) {
    return (outputs + int8PanelColumns - 1) / int8PanelColumns * int8PanelColumns;
}

void packInt8Weights(const std::int8_t* weight, int64_t outputs, int64_t inputs, std::int8_t* packed) {
    const int64_t paddedInputs = int8PaddedInputs(inputs);
    std::fill(packed, packed + int8PaddedOutputs(outputs) * paddedInputs, std::int8_t(0));
    for (int64_t n = 0; n < outputs; ++n) {
        std::int8_t* panel = packed + n / int8PanelColumns * int8PanelColumns * paddedInputs;
        const int64_t column = n % int8PanelColumns;
        for (int64_t k = 0; k < inputs; ++k)
            panel[k / int8GroupDepth * panelBytesPerGroup + column * int8GroupDepth + k % int8GroupDepth] =
                weight[n * inputs + k];
    }
}

void quantiseInt8Rows(const float* x, int64_t inputs, int64_t paddedInputs, std::uint8_t* quantised,
                      float* scales, std::int32_t* zeros, int64_t begin, int64_t end) {
    for (int64_t row = begin; row < end; ++row)
        quantiseRow(x + row * inputs, inputs, paddedInputs, quantised + row * paddedInputs, scales + row,
                    zeros + row);
}

void multiplyInt8Panel(Int8Instructions instructions, const Int8Product& product, int64_t panel,
                       int64_t begin, int64_t end) {
    switch (instructions) {
    case Int8Instructions::Avx512Vnni:
        panel512(product, panel, begin, end);
        break;
    case Int8Instructions::AvxVnni:
        panelAvxVnni(product, panel, begin, end);
        break;
    case Int8Instructions::Avx2:
        panelAvx2(product, panel, begin, end);
        break;
    }
}

} // namespace speech::kernels
