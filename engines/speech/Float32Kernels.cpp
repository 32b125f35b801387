#include "speech/Float32Kernels.h"

#include "speech/LinearEpilogueKernel.h"

#include <algorithm>
#include <array>
#include <immintrin.h>

#define SPEECH_INLINE inline __attribute__((always_inline))
#define SPEECH_AVX2 __attribute__((target("avx2,fma")))
#define SPEECH_AVX512 __attribute__((target("avx512f,avx2,fma")))

namespace speech::kernels {

namespace {

// Bias and epilogue on rows [row, row + rows) of one panel, from their sums (a tile of rows of
// float32PanelColumns).
SPEECH_INLINE void finishTile(const Float32Product& p, const float* tile, int64_t row, int64_t rows,
                              int64_t column) {
    const float* bias = p.bias + column;
    storeTile(
        p.epilogue, p.out + row * p.outputs + column, p.outputs, rows,
        std::min(float32PanelColumns, p.outputs - column), [&](int64_t r) __attribute__((always_inline)) {
            const float* t = tile + r * float32PanelColumns;
            return [=](int64_t c) __attribute__((always_inline)) {
                return t[c] + bias[c];
            };
        });
}

// Sums of Rows input rows with the 32 channels of a panel, into a tile of rows of 32.
template <int Rows>
SPEECH_AVX512 void sums512(const float* a, int64_t stride, const float* w, int64_t inputs, float* tile) {
    __m512 low[Rows], high[Rows];
    for (int r = 0; r < Rows; ++r) {
        low[r] = _mm512_setzero_ps();
        high[r] = _mm512_setzero_ps();
    }
    for (int64_t k = 0; k < inputs; ++k) {
        const __m512 w0 = _mm512_loadu_ps(w + k * float32PanelColumns);
        const __m512 w1 = _mm512_loadu_ps(w + k * float32PanelColumns + 16);
        for (int r = 0; r < Rows; ++r) {
            const __m512 x = _mm512_set1_ps(a[r * stride + k]);
            low[r] = _mm512_fmadd_ps(x, w0, low[r]);
            high[r] = _mm512_fmadd_ps(x, w1, high[r]);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        _mm512_storeu_ps(tile + r * float32PanelColumns, low[r]);
        _mm512_storeu_ps(tile + r * float32PanelColumns + 16, high[r]);
    }
}

// The same for 16 of the panel's channels (w points at the first of them) into a tile of rows of 32.
template <int Rows>
SPEECH_AVX2 void sumsAvx2(const float* a, int64_t stride, const float* w, int64_t inputs, float* tile) {
    __m256 low[Rows], high[Rows];
    for (int r = 0; r < Rows; ++r) {
        low[r] = _mm256_setzero_ps();
        high[r] = _mm256_setzero_ps();
    }
    for (int64_t k = 0; k < inputs; ++k) {
        const __m256 w0 = _mm256_loadu_ps(w + k * float32PanelColumns);
        const __m256 w1 = _mm256_loadu_ps(w + k * float32PanelColumns + 8);
        for (int r = 0; r < Rows; ++r) {
            const __m256 x = _mm256_set1_ps(a[r * stride + k]);
            low[r] = _mm256_fmadd_ps(x, w0, low[r]);
            high[r] = _mm256_fmadd_ps(x, w1, high[r]);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        _mm256_storeu_ps(tile + r * float32PanelColumns, low[r]);
        _mm256_storeu_ps(tile + r * float32PanelColumns + 8, high[r]);
    }
}

using Sums = void (*)(const float* a, int64_t stride, const float* w, int64_t inputs, float* tile);

// Each kernel for each row count up to its tile's, index rows - 1: 28 of the 32 registers hold sums on
// AVX-512, 12 of the 16 on AVX2.
constexpr std::array<Sums, 14> sums512ByRows{
    &sums512<1>, &sums512<2>, &sums512<3>,  &sums512<4>,  &sums512<5>,  &sums512<6>,  &sums512<7>,
    &sums512<8>, &sums512<9>, &sums512<10>, &sums512<11>, &sums512<12>, &sums512<13>, &sums512<14>};
constexpr std::array<Sums, 6> sumsAvx2ByRows{&sumsAvx2<1>, &sumsAvx2<2>, &sumsAvx2<3>,
                                             &sumsAvx2<4>, &sumsAvx2<5>, &sumsAvx2<6>};

// Rows [begin, end) of one panel, a tile of rows at a time, split evenly so that no tile is much shorter than
// the rest; kernels of fewer channels run more than once a tile.
template <size_t TileRows>
SPEECH_INLINE void multiplyPanel(const std::array<Sums, TileRows>& sums, int64_t channels,
                                 const Float32Product& p, int64_t panel, int64_t begin, int64_t end) {
    constexpr auto tileRows = static_cast<int64_t>(TileRows);
    alignas(64) float tile[tileRows * float32PanelColumns];
    const float* w = p.weights + panel * float32PanelColumns * p.inputCount;
    const int64_t tiles = (end - begin + tileRows - 1) / tileRows;
    for (int64_t t = 0, row = begin; t < tiles; ++t) {
        const int64_t rows = (end - row) / (tiles - t) + ((end - row) % (tiles - t) != 0);
        const float* a = p.inputs + row * p.inputCount;
        for (int64_t c = 0; c < float32PanelColumns; c += channels)
            sums[static_cast<size_t>(rows - 1)](a, p.inputCount, w + c, p.inputCount, tile + c);
        finishTile(p, tile, row, rows, panel * float32PanelColumns);
        row += rows;
    }
}

SPEECH_AVX512 void panel512(const Float32Product& p, int64_t panel, int64_t begin, int64_t end) {
    multiplyPanel(sums512ByRows, 32, p, panel, begin, end);
}

SPEECH_AVX2 void panelAvx2(const Float32Product& p, int64_t panel, int64_t begin, int64_t end) {
    multiplyPanel(sumsAvx2ByRows, 16, p, panel, begin, end);
}

} // namespace

int64_t float32PaddedOutputs(int64_t outputs) {
    return (outputs + float32PanelColumns - 1) / float32PanelColumns * float32PanelColumns;
}

void packFloat32Weights(const float* weight, int64_t outputs, int64_t inputs, float* packed) {
    std::fill(packed, packed + float32PaddedOutputs(outputs) * inputs, 0.f);
    for (int64_t n = 0; n < outputs; ++n) {
        float* panel = packed + n / float32PanelColumns * float32PanelColumns * inputs;
        const int64_t column = n % float32PanelColumns;
        for (int64_t k = 0; k < inputs; ++k)
            panel[k * float32PanelColumns + column] = weight[n * inputs + k];
    }
}

void multiplyFloat32Panel(Float32Instructions instructions, const Float32Product& product, int64_t panel,
                          int64_t begin, int64_t end) {
    switch (instructions) {
    case Float32Instructions::Avx512:
        panel512(product, panel, begin, end);
        break;
    case Float32Instructions::Avx2:
        panelAvx2(product, panel, begin, end);
        break;
    }
}

} // namespace speech::kernels
