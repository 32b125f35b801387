#include "llm/QuantizedMatrix.h"

#include "llm/KernelSet.h"
#include "llm/ModelError.h"
#include "llm/VectorLanes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <immintrin.h>
#include <utility>

namespace llm {

namespace {

// Exact, and without F16C.
float halfToFloat(uint16_t half) {
    uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    uint32_t exponent = (half >> 10) & 0x1F;
    uint32_t mantissa = half & 0x3FF;
    if (exponent == 0) {
        float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        return sign ? -magnitude : magnitude;
    }
    uint32_t bits = sign | (mantissa << 13) | (exponent == 0x1F ? 0x7F800000u : (exponent + 112) << 23);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float bfloatToFloat(uint16_t bfloat) {
    uint32_t bits = static_cast<uint32_t>(bfloat) << 16;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Activations are reordered per group to match the packing: the 32 low nibbles of a group's bytes are
// its even inputs, the 32 high nibbles its odd inputs.
void permuteGroups(const float* x, size_t cols, float* out) {
    for (size_t group = 0; group < cols; group += QuantizedMatrix::groupSize) {
        for (size_t j = 0; j < 32; ++j) {
            out[group + j] = x[group + 2 * j];
            out[group + 32 + j] = x[group + 2 * j + 1];
        }
    }
}

AVX2 inline __m256 lowEight(__m128i bytes) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}
AVX2 inline __m256 highEight(__m128i bytes) {
    return lowEight(_mm_srli_si128(bytes, 8));
}

// The 64 weights of one group, in permuted order, as eight vectors.
AVX2 inline void dequantizeGroup(const uint8_t* group, __m256 (&w)[8]) {
    const __m128i mask = _mm_set1_epi8(0x0F);
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 16));
    float scaleBias[2];
    std::memcpy(scaleBias, group + 32, sizeof scaleBias);
    __m256 scale = _mm256_set1_ps(scaleBias[0]);
    __m256 bias = _mm256_set1_ps(scaleBias[1]);
    __m128i nibbles[4] = {_mm_and_si128(first, mask), _mm_and_si128(second, mask),
                          _mm_and_si128(_mm_srli_epi16(first, 4), mask),
                          _mm_and_si128(_mm_srli_epi16(second, 4), mask)};
    for (int i = 0; i < 4; ++i) {
        w[2 * i] = _mm256_fmadd_ps(lowEight(nibbles[i]), scale, bias);
        w[2 * i + 1] = _mm256_fmadd_ps(highEight(nibbles[i]), scale, bias);
    }
}

} // namespace

std::vector<float> toFloats(const safetensors::TensorInfo& tensor) {
    size_t count = static_cast<size_t>(tensor.elementCount());
    std::vector<float> out(count);
    switch (tensor.dtype) {
    case safetensors::DType::F32:
        std::memcpy(out.data(), tensor.data, count * sizeof(float));
        break;
    case safetensors::DType::F16:
    case safetensors::DType::BF16: {
        std::vector<uint16_t> raw(count);
        std::memcpy(raw.data(), tensor.data, count * sizeof(uint16_t));
        bool half = tensor.dtype == safetensors::DType::F16;
        for (size_t i = 0; i < count; ++i)
            out[i] = half ? halfToFloat(raw[i]) : bfloatToFloat(raw[i]);
        break;
    }
    default:
        throw ModelError(tensor.name + " is not a float tensor");
    }
    return out;
}

namespace {

// Rows [begin, end) of y = W x for one vector; four rows side by side hide the FMA latency.
AVX2 void multiplyVector(const uint8_t* data, size_t rowBytes, size_t cols, const float* x, const float*,
                         size_t begin, size_t end, float* y) {
    size_t groups = cols / QuantizedMatrix::groupSize;
    size_t row = begin;
    for (; row + 4 <= end; row += 4) {
        __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (size_t group = 0; group < groups; ++group) {
            const float* xs = x + group * QuantizedMatrix::groupSize;
            for (int r = 0; r < 4; ++r) {
                __m256 w[8];
                dequantizeGroup(data + (row + r) * rowBytes + group * 40, w);
                for (int k = 0; k < 8; ++k)
                    acc[r] = _mm256_fmadd_ps(w[k], _mm256_loadu_ps(xs + 8 * k), acc[r]);
            }
        }
        for (int r = 0; r < 4; ++r)
            y[row + r] = horizontalSum(acc[r]);
    }
    for (; row < end; ++row) {
        __m256 acc = _mm256_setzero_ps();
        for (size_t group = 0; group < groups; ++group) {
            __m256 w[8];
            dequantizeGroup(data + row * rowBytes + group * 40, w);
            for (int k = 0; k < 8; ++k)
                acc = _mm256_fmadd_ps(w[k], _mm256_loadu_ps(x + group * QuantizedMatrix::groupSize + 8 * k),
                                      acc);
        }
        y[row] = horizontalSum(acc);
    }
}

// sum(q * x) over one group as 16 lanes; the scale and bias are applied per group afterwards.
WIDE inline __m512 groupDotWide(const uint8_t* group, const float* xs) {
    const __m128i mask = _mm_set1_epi8(0x0F);
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 16));
    __m128i nibbles[4] = {_mm_and_si128(first, mask), _mm_and_si128(second, mask),
                          _mm_and_si128(_mm_srli_epi16(first, 4), mask),
                          _mm_and_si128(_mm_srli_epi16(second, 4), mask)};
    __m512 dot =
        _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_maskz_cvtepu8_epi32(0xFFFF, nibbles[0])),
                      _mm512_loadu_ps(xs));
    for (int i = 1; i < 4; ++i) {
        __m512 q = _mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_maskz_cvtepu8_epi32(0xFFFF, nibbles[i]));
        dot = _mm512_fmadd_ps(q, _mm512_loadu_ps(xs + 16 * i), dot);
    }
    return dot;
}

// The same product with 16-lane registers, as scale * sum(q * x) + bias * sum(x) per group: a third fewer
// instructions than dequantising every weight first.
WIDE void multiplyVectorWide(const uint8_t* data, size_t rowBytes, size_t cols, const float* x,
                             const float* groupSums, size_t begin, size_t end, float* y) {
    size_t groups = cols / QuantizedMatrix::groupSize;
    size_t row = begin;
    for (; row + 4 <= end; row += 4) {
        __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
        float biasTerms[4] = {0, 0, 0, 0};
        for (size_t group = 0; group < groups; ++group) {
            const float* xs = x + group * QuantizedMatrix::groupSize;
            for (int r = 0; r < 4; ++r) {
                const uint8_t* packed = data + (row + r) * rowBytes + group * 40;
                _mm_prefetch(reinterpret_cast<const char*>(packed + 4 * rowBytes), _MM_HINT_T0);
                const float* scaleBias = reinterpret_cast<const float*>(packed + 32);
                acc[r] = _mm512_fmadd_ps(_mm512_set1_ps(scaleBias[0]), groupDotWide(packed, xs), acc[r]);
                biasTerms[r] += scaleBias[1] * groupSums[group];
            }
        }
        for (int r = 0; r < 4; ++r)
            y[row + r] = horizontalSumWide(acc[r]) + biasTerms[r];
    }
    for (; row < end; ++row) {
        __m512 acc = _mm512_setzero_ps();
        float biasTerm = 0;
        for (size_t group = 0; group < groups; ++group) {
            const uint8_t* packed = data + row * rowBytes + group * 40;
            const float* scaleBias = reinterpret_cast<const float*>(packed + 32);
            acc = _mm512_fmadd_ps(_mm512_set1_ps(scaleBias[0]),
                                  groupDotWide(packed, x + group * QuantizedMatrix::groupSize), acc);
            biasTerm += scaleBias[1] * groupSums[group];
        }
        y[row] = horizontalSumWide(acc) + biasTerm;
    }
}

// Dot products of `rowCount` dequantised rows with `tokenCount` vectors.
template <int rowCount, int tokenCount>
AVX2 void dotBlock(const float* w, size_t cols, const float* x, size_t xStride, float* y, size_t yStride) {
    __m256 acc[rowCount][tokenCount];
    for (int r = 0; r < rowCount; ++r)
        for (int t = 0; t < tokenCount; ++t)
            acc[r][t] = _mm256_setzero_ps();
    for (size_t k = 0; k < cols; k += 8) {
        __m256 xs[tokenCount];
        for (int t = 0; t < tokenCount; ++t)
            xs[t] = _mm256_loadu_ps(x + t * xStride + k);
        for (int r = 0; r < rowCount; ++r) {
            __m256 wk = _mm256_loadu_ps(w + r * cols + k);
            for (int t = 0; t < tokenCount; ++t)
                acc[r][t] = _mm256_fmadd_ps(wk, xs[t], acc[r][t]);
        }
    }
    for (int r = 0; r < rowCount; ++r)
        for (int t = 0; t < tokenCount; ++t)
            y[t * yStride + r] = horizontalSum(acc[r][t]);
}

template <int rowCount>
AVX2 void dotRows(const float* w, size_t cols, const float* x, size_t tokens, float* y, size_t yStride) {
    size_t t = 0;
    for (; t + 3 <= tokens; t += 3)
        dotBlock<rowCount, 3>(w, cols, x + t * cols, cols, y + t * yStride, yStride);
    for (; t < tokens; ++t)
        dotBlock<rowCount, 1>(w, cols, x + t * cols, cols, y + t * yStride, yStride);
}

AVX2 void dequantizePermuted(const uint8_t* row, size_t cols, float* out) {
    for (size_t group = 0; group < cols / QuantizedMatrix::groupSize; ++group) {
        __m256 w[8];
        dequantizeGroup(row + group * 40, w);
        for (int k = 0; k < 8; ++k)
            _mm256_storeu_ps(out + group * QuantizedMatrix::groupSize + 8 * k, w[k]);
    }
}

// The same products in plain C++ for CPUs without AVX2 and FMA. Each sum runs in eight independent lanes,
// a shape the compiler maps onto the baseline's vector registers.
constexpr size_t lanes = 8;

void dequantizePermutedPortable(const uint8_t* row, size_t cols, float* out) {
    for (size_t group = 0; group < cols / QuantizedMatrix::groupSize; ++group) {
        const uint8_t* packed = row + group * 40;
        float scaleBias[2];
        std::memcpy(scaleBias, packed + 32, sizeof scaleBias);
        float* w = out + group * QuantizedMatrix::groupSize;
        for (size_t j = 0; j < 32; ++j) {
            w[j] = static_cast<float>(packed[j] & 0x0F) * scaleBias[0] + scaleBias[1];
            w[32 + j] = static_cast<float>(packed[j] >> 4) * scaleBias[0] + scaleBias[1];
        }
    }
}

float dotPortable(const float* a, const float* b, size_t count) {
    float acc[lanes] = {};
    for (size_t k = 0; k < count; k += lanes)
        for (size_t i = 0; i < lanes; ++i)
            acc[i] += a[k + i] * b[k + i];
    float sum = 0;
    for (float lane : acc)
        sum += lane;
    return sum;
}

void multiplyVectorPortable(const uint8_t* data, size_t rowBytes, size_t cols, const float* x, const float*,
                            size_t begin, size_t end, float* y) {
    constexpr size_t groupSize = QuantizedMatrix::groupSize;
    float w[groupSize];
    for (size_t row = begin; row < end; ++row) {
        float sum = 0;
        for (size_t group = 0; group < cols / groupSize; ++group) {
            dequantizePermutedPortable(data + row * rowBytes + group * 40, groupSize, w);
            sum += dotPortable(w, x + group * groupSize, groupSize);
        }
        y[row] = sum;
    }
}

template <int rowCount>
void dotRowsPortable(const float* w, size_t cols, const float* x, size_t tokens, float* y, size_t yStride) {
    for (size_t t = 0; t < tokens; ++t)
        for (int r = 0; r < rowCount; ++r)
            y[t * yStride + r] = dotPortable(w + r * cols, x + t * cols, cols);
}

// The kernels for the CPU, chosen once.
struct Kernels {
    // Rows [begin, end) of y = W x for one vector in packing order, with the sums of its groups.
    void (*multiplyVector)(const uint8_t* data, size_t rowBytes, size_t cols, const float* x,
                           const float* groupSums, size_t begin, size_t end, float* y);
    // One row's weights in packing order.
    void (*dequantizeRow)(const uint8_t* row, size_t cols, float* out);
    // Dot products of four (one) dequantised rows with `tokens` vectors.
    void (*dotFourRows)(const float* w, size_t cols, const float* x, size_t tokens, float* y, size_t yStride);
    void (*dotOneRow)(const float* w, size_t cols, const float* x, size_t tokens, float* y, size_t yStride);
};

constexpr Kernels wideKernels{multiplyVectorWide, dequantizePermuted, dotRows<4>, dotRows<1>};
constexpr Kernels narrowKernels{multiplyVector, dequantizePermuted, dotRows<4>, dotRows<1>};
constexpr Kernels portableKernels{multiplyVectorPortable, dequantizePermutedPortable, dotRowsPortable<4>,
                                  dotRowsPortable<1>};

// The float kernels, for matrices in the row layout.
const Kernels& kernels() {
    switch (kernelSet()) {
    case KernelSet::portable:
        return portableKernels;
    case KernelSet::narrow:
        return narrowKernels;
    default:
        return wideKernels;
    }
}

// The interleaved layout: for each block of 16 rows and each group, eight chunks of 64 bytes and then the
// 16 rows' scales and biases. Byte 4 * i + j of chunk c holds inputs 8 * c + j (low nibble) and
// 8 * c + 4 + j (high nibble) of the block's row i, so that each 32-bit lane of a chunk is one row's four
// consecutive weights: one vpdpbusd multiplies them by four inputs broadcast to all rows.
constexpr size_t blockRows = 16;
constexpr size_t blockGroupBytes = blockRows * 40;

void packInterleaved(const uint8_t* packed, const float* scales, const float* biases, size_t rows,
                     size_t cols, uint8_t* out) {
    size_t groups = cols / QuantizedMatrix::groupSize;
    for (size_t row = 0; row < rows; ++row) {
        size_t i = row % blockRows;
        for (size_t group = 0; group < groups; ++group) {
            uint8_t* block = out + ((row / blockRows) * groups + group) * blockGroupBytes;
            const uint8_t* source = packed + (row * groups + group) * 32;
            for (size_t chunk = 0; chunk < 8; ++chunk) {
                // Inputs 8 * chunk to 8 * chunk + 7 are source bytes 4 * chunk to 4 * chunk + 3.
                uint32_t eight;
                std::memcpy(&eight, source + 4 * chunk, 4);
                for (size_t j = 0; j < 4; ++j)
                    block[64 * chunk + 4 * i + j] = static_cast<uint8_t>(
                        ((eight >> (4 * j)) & 0x0F) | (((eight >> (4 * j + 16)) & 0x0F) << 4));
            }
            std::memcpy(block + 512 + 4 * i, scales + row * groups + group, sizeof(float));
            std::memcpy(block + 512 + 4 * blockRows + 4 * i, biases + row * groups + group, sizeof(float));
        }
    }
}

// One token's inputs per group of 64 as two int8 vectors, x ~ scale * (256 * coarse + fine): coarse is x
// rounded with max|x| / 127 as its unit and fine the rest in units 256 times smaller, which keeps the
// error about that of 16-bit inputs. Each group's float sum goes with the weights' biases. Every token is
// quantised alike, so a row's result does not depend on the tokens beside it.
// The groups of all tokens' inputs lie one after another, token-major within each group: `tokens` apart;
// each token's scales and sums lie together, so that threads quantising other tokens share no cache line.
// Sixteen groups at a time in two passes: finding their maxima first leaves no group's rounding waiting on
// its own.
VNNI void quantizeToken(const float* x, size_t cols, size_t tokens, int8_t* q, float* scales, float* sums) {
    const __mmask16 all = 0xFFFF;
    size_t groups = cols / QuantizedMatrix::groupSize;
    for (size_t batch = 0; batch < groups; batch += 16) {
        size_t count = std::min<size_t>(16, groups - batch);
        float highest[16];
        for (size_t group = batch; group < batch + count; ++group) {
            const float* xs = x + group * QuantizedMatrix::groupSize;
            __m512 v[4];
            for (int i = 0; i < 4; ++i)
                v[i] = _mm512_loadu_ps(xs + 16 * i);
            highest[group - batch] = largestLane(
                _mm512_maskz_max_ps(all, _mm512_maskz_max_ps(all, _mm512_abs_ps(v[0]), _mm512_abs_ps(v[1])),
                                    _mm512_maskz_max_ps(all, _mm512_abs_ps(v[2]), _mm512_abs_ps(v[3]))));
            sums[group] =
                horizontalSumWide(_mm512_add_ps(_mm512_add_ps(v[0], v[1]), _mm512_add_ps(v[2], v[3])));
        }
        for (size_t group = batch; group < batch + count; ++group) {
            const float* xs = x + group * QuantizedMatrix::groupSize;
            float largest = highest[group - batch];
            float unit = largest / 127.0f;
            scales[group] = unit / 256.0f;
            __m512 inverse = _mm512_set1_ps(largest > 0 ? 127.0f / largest : 0.0f);
            __m512 fineInverse = _mm512_mul_ps(inverse, _mm512_set1_ps(256.0f));
            int8_t* coarse = q + 2 * group * tokens * QuantizedMatrix::groupSize;
            for (int i = 0; i < 4; ++i) {
                __m512 v = _mm512_loadu_ps(xs + 16 * i);
                __m512i rounded = _mm512_maskz_cvtps_epi32(all, _mm512_mul_ps(v, inverse));
                __m512 rest =
                    _mm512_fnmadd_ps(_mm512_maskz_cvtepi32_ps(all, rounded), _mm512_set1_ps(unit), v);
                __m512i fine = _mm512_maskz_cvtps_epi32(all, _mm512_mul_ps(rest, fineInverse));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(coarse + 16 * i),
                                 _mm512_maskz_cvtsepi32_epi8(all, rounded));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(coarse + QuantizedMatrix::groupSize + 16 * i),
                                 _mm512_maskz_cvtsepi32_epi8(all, fine));
            }
        }
    }
}

// A thread's share of a small matrix is too short a stream for the hardware prefetcher to get ahead of:
// the weights are fetched this far ahead of use, the blocks of a share lying one after another.
constexpr size_t prefetchAhead = 8 * blockGroupBytes;

// One block of 16 rows times `tokenCount` tokens. Each group's integer dot products are exact; the float
// steps after them are the same for every token, however many share the call. Few tokens sum each half of
// the chunks' products apart: one chain of sixteen dependent vpdpbusd a group would bound the speed by
// their latency rather than by memory.
template <int tokenCount>
VNNI void multiplyBlockInt8(const uint8_t* block, size_t groups, const int8_t* q, const float* xScales,
                            const float* xSums, size_t tokens, size_t rows, float* y, size_t yStride) {
    const __m512i mask = _mm512_set1_epi8(0x0F);
    __m512 acc[tokenCount];
    for (int t = 0; t < tokenCount; ++t)
        acc[t] = _mm512_setzero_ps();
    for (size_t group = 0; group < groups; ++group) {
        const uint8_t* packed = block + group * blockGroupBytes;
        const int8_t* xs = q + 2 * group * tokens * QuantizedMatrix::groupSize;
        constexpr int chains = tokenCount < 4 ? 2 : 1;
        __m512i coarse[chains][tokenCount], fine[chains][tokenCount];
        for (int c = 0; c < chains; ++c) {
            for (int t = 0; t < tokenCount; ++t) {
                coarse[c][t] = _mm512_setzero_si512();
                fine[c][t] = _mm512_setzero_si512();
            }
        }
        for (int chunk = 0; chunk < 8; ++chunk) {
            _mm_prefetch(reinterpret_cast<const char*>(packed + prefetchAhead + 64 * chunk), _MM_HINT_T0);
            __m512i bytes = _mm512_loadu_si512(packed + 64 * chunk);
            __m512i nibbles[2] = {_mm512_and_si512(bytes, mask),
                                  _mm512_and_si512(_mm512_srli_epi16(bytes, 4), mask)};
            for (int t = 0; t < tokenCount; ++t) {
                const int8_t* inputs = xs + 2 * t * QuantizedMatrix::groupSize + 8 * chunk;
                for (int half = 0; half < 2; ++half) {
                    int32_t four[2];
                    std::memcpy(&four[0], inputs + 4 * half, 4);
                    std::memcpy(&four[1], inputs + QuantizedMatrix::groupSize + 4 * half, 4);
                    __m512i& coarseSum = coarse[half % chains][t];
                    __m512i& fineSum = fine[half % chains][t];
                    coarseSum = _mm512_dpbusd_epi32(coarseSum, nibbles[half], _mm512_set1_epi32(four[0]));
                    fineSum = _mm512_dpbusd_epi32(fineSum, nibbles[half], _mm512_set1_epi32(four[1]));
                }
            }
        }
        _mm_prefetch(reinterpret_cast<const char*>(packed + prefetchAhead + 512), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(packed + prefetchAhead + 576), _MM_HINT_T0);
        __m512 scale = _mm512_loadu_ps(reinterpret_cast<const float*>(packed + 512));
        __m512 bias = _mm512_loadu_ps(reinterpret_cast<const float*>(packed + 512 + 4 * blockRows));
        for (int t = 0; t < tokenCount; ++t) {
            size_t at = t * groups + group;
            __m512i coarseSum = coarse[0][t];
            __m512i fineSum = fine[0][t];
            for (int c = 1; c < chains; ++c) {
                coarseSum = _mm512_add_epi32(coarseSum, coarse[c][t]);
                fineSum = _mm512_add_epi32(fineSum, fine[c][t]);
            }
            __m512i sum = _mm512_add_epi32(_mm512_maskz_slli_epi32(0xFFFF, coarseSum, 8), fineSum);
            __m512 dot = _mm512_maskz_cvtepi32_ps(0xFFFF, sum);
            acc[t] = _mm512_fmadd_ps(dot, _mm512_mul_ps(scale, _mm512_set1_ps(xScales[at])), acc[t]);
            acc[t] = _mm512_fmadd_ps(bias, _mm512_set1_ps(xSums[at]), acc[t]);
        }
    }
    auto keep = static_cast<__mmask16>((1u << rows) - 1);
    for (int t = 0; t < tokenCount; ++t)
        _mm512_mask_storeu_ps(y + t * yStride, keep, acc[t]);
}

constexpr int tokenBlock = 8;
constexpr size_t inputTile = 4 * tokenBlock; // at most, in tokens

template <int... counts> constexpr auto int8BlockTable(std::integer_sequence<int, counts...>) {
    return std::array{multiplyBlockInt8<counts + 1>...};
}
// multiplyBlockInt8 for 1 to tokenBlock tokens.
constexpr auto int8Blocks = int8BlockTable(std::make_integer_sequence<int, tokenBlock>());

} // namespace

QuantizedMatrix QuantizedMatrix::fromMlx(const safetensors::TensorInfo& weight,
                                         const safetensors::TensorInfo& scales,
                                         const safetensors::TensorInfo& biases) {
    if (weight.dtype != safetensors::DType::U32 || weight.shape.size() != 2)
        throw ModelError(weight.name + " is not a packed U32 matrix");
    QuantizedMatrix matrix;
    matrix.m_rows = static_cast<size_t>(weight.shape[0]);
    matrix.m_cols = static_cast<size_t>(weight.shape[1]) * 8;
    matrix.m_interleaved = kernelSet() == KernelSet::int8;
    size_t groups = matrix.m_cols / groupSize;
    std::vector<int64_t> groupShape{weight.shape[0], static_cast<int64_t>(groups)};
    if (matrix.m_cols % groupSize != 0 || scales.shape != groupShape || biases.shape != groupShape)
        throw ModelError(weight.name + " does not have 4-bit groups of 64");
    auto scaleValues = toFloats(scales);
    auto biasValues = toFloats(biases);
    // Zeroed, so that the rows that pad the last interleaved block give zeros.
    matrix.m_data = std::make_unique<uint8_t[]>(matrix.byteSize());
    const auto* packed = reinterpret_cast<const uint8_t*>(weight.data);
    if (matrix.m_interleaved) {
        packInterleaved(packed, scaleValues.data(), biasValues.data(), matrix.m_rows, matrix.m_cols,
                        matrix.m_data.get());
        return matrix;
    }
    for (size_t row = 0; row < matrix.m_rows; ++row) {
        for (size_t group = 0; group < groups; ++group) {
            uint8_t* out = matrix.m_data.get() + row * matrix.rowBytes() + group * groupBytes;
            std::memcpy(out, packed + (row * groups + group) * 32, 32);
            float scaleBias[2] = {scaleValues[row * groups + group], biasValues[row * groups + group]};
            std::memcpy(out + 32, scaleBias, sizeof scaleBias);
        }
    }
    return matrix;
}

void QuantizedMatrix::dequantizeRow(size_t row, float* out) const {
    size_t groups = m_cols / groupSize;
    if (m_interleaved) {
        size_t i = row % blockRows;
        for (size_t group = 0; group < groups; ++group) {
            const uint8_t* block = m_data.get() + ((row / blockRows) * groups + group) * blockGroupBytes;
            float scale, bias;
            std::memcpy(&scale, block + 512 + 4 * i, sizeof scale);
            std::memcpy(&bias, block + 512 + 4 * blockRows + 4 * i, sizeof bias);
            for (size_t k = 0; k < groupSize; ++k) {
                size_t j = k % 8;
                int q = (block[64 * (k / 8) + 4 * i + j % 4] >> (j < 4 ? 0 : 4)) & 0x0F;
                out[group * groupSize + k] = scale * static_cast<float>(q) + bias;
            }
        }
        return;
    }
    const uint8_t* data = m_data.get() + row * rowBytes();
    for (size_t group = 0; group < groups; ++group) {
        const uint8_t* packed = data + group * groupBytes;
        float scaleBias[2];
        std::memcpy(scaleBias, packed + 32, sizeof scaleBias);
        for (size_t i = 0; i < groupSize; ++i) {
            uint8_t byte = packed[i / 2];
            int q = (i % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
            out[group * groupSize + i] = scaleBias[0] * static_cast<float>(q) + scaleBias[1];
        }
    }
}

void QuantizedMatrix::multiply(const float* x, size_t tokens, float* y, ThreadPool& pool) const {
    const QuantizedMatrix* self = this;
    multiplyEach({&self, 1}, x, tokens, {&y, 1}, pool);
}

void QuantizedMatrix::multiplyEach(std::span<const QuantizedMatrix* const> matrices, const float* x,
                                   size_t tokens, std::span<float* const> outputs, ThreadPool& pool) {
    if (matrices.front()->m_interleaved) {
        multiplyEachInterleaved(matrices, x, tokens, outputs, pool);
        return;
    }
    size_t cols = matrices.front()->m_cols;
    std::vector<float> permuted(tokens * cols);
    for (size_t t = 0; t < tokens; ++t)
        permuteGroups(x + t * cols, cols, permuted.data() + t * cols);
    std::vector<float> groupSums(cols / groupSize);
    for (size_t group = 0; group < groupSums.size(); ++group)
        for (size_t i = 0; i < groupSize; ++i)
            groupSums[group] += x[group * groupSize + i];
    // One parallel section over the blocks of four rows of every matrix.
    std::vector<size_t> firstBlock{0};
    for (const auto* matrix : matrices)
        firstBlock.push_back(firstBlock.back() + (matrix->m_rows + 3) / 4);
    pool.parallelFor(firstBlock.back(), [&](size_t begin, size_t end) {
        std::vector<float> scratch;
        for (size_t i = 0; i < matrices.size(); ++i) {
            size_t from = std::max(begin, firstBlock[i]);
            size_t to = std::min(end, firstBlock[i + 1]);
            if (from < to)
                matrices[i]->multiplyBlocks(permuted.data(), groupSums.data(), tokens, from - firstBlock[i],
                                            to - firstBlock[i], outputs[i], scratch);
        }
    });
}

struct QuantizedMatrix::QuantizedInput {
    std::vector<int8_t> values; // [groups, tokens, coarse and fine, 64]
    std::vector<float> scales;  // [tokens, groups]
    std::vector<float> sums;    // [tokens, groups]
};

void QuantizedMatrix::multiplyEachInterleaved(std::span<const QuantizedMatrix* const> matrices,
                                              const float* x, size_t tokens, std::span<float* const> outputs,
                                              ThreadPool& pool) {
    size_t cols = matrices.front()->m_cols;
    size_t groups = cols / groupSize;
    // Kept between products, which fill it anew, so that they allocate nothing. The workers reach it
    // through the reference, not the name, which would be their own.
    static thread_local QuantizedInput kept;
    QuantizedInput& input = kept;
    input.values.resize(2 * tokens * cols);
    input.scales.resize(tokens * groups);
    input.sums.resize(tokens * groups);
    auto quantize = [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t)
            quantizeToken(x + t * cols, cols, tokens, input.values.data() + 2 * t * groupSize,
                          input.scales.data() + t * groups, input.sums.data() + t * groups);
    };
    // A few tokens take less time than waking the workers.
    if (tokens < 2 * tokenBlock)
        quantize(0, tokens);
    else
        pool.parallelFor(tokens, quantize);
    multiplyEachQuantized(matrices, input, tokens, outputs, pool);
}

void QuantizedMatrix::multiplyEachQuantized(std::span<const QuantizedMatrix* const> matrices,
                                            const QuantizedInput& input, size_t tokens,
                                            std::span<float* const> outputs, ThreadPool& pool) {
    std::vector<size_t> firstBlock{0};
    for (const auto* matrix : matrices)
        firstBlock.push_back(firstBlock.back() + (matrix->m_rows + blockRows - 1) / blockRows);
    size_t blocks = firstBlock.back();
    // Many tokens go in tiles as well as blocks of rows: the smaller shares even out the threads' work,
    // and a tile's inputs stay in the core's cache over the blocks of its share.
    size_t tiles = (tokens + inputTile - 1) / inputTile;
    size_t tile = ((tokens + tiles - 1) / tiles + tokenBlock - 1) / tokenBlock * tokenBlock;
    pool.parallelFor(tiles * blocks, [&](size_t begin, size_t end) {
        while (begin < end) {
            size_t first = begin % blocks;
            size_t last = std::min(blocks, first + end - begin);
            size_t tokenBegin = begin / blocks * tile;
            size_t tokenEnd = std::min(tokens, tokenBegin + tile);
            for (size_t i = 0; i < matrices.size(); ++i) {
                size_t from = std::max(first, firstBlock[i]);
                size_t to = std::min(last, firstBlock[i + 1]);
                if (from < to)
                    matrices[i]->multiplyInterleaved(input, tokens, tokenBegin, tokenEnd,
                                                     from - firstBlock[i], to - firstBlock[i], outputs[i]);
            }
            begin += last - first;
        }
    });
}

void QuantizedMatrix::multiplyGated(const QuantizedMatrix& gate, const QuantizedMatrix& up,
                                    const QuantizedMatrix& down, Activation activate, const float* x,
                                    size_t tokens, float* gateOut, float* upOut, float* y, ThreadPool& pool) {
    size_t rows = gate.m_rows;
    if (!gate.m_interleaved || tokens > tokenBlock) {
        const QuantizedMatrix* projections[] = {&gate, &up};
        float* outputs[] = {gateOut, upOut};
        multiplyEach(projections, x, tokens, outputs, pool);
        // One or two tokens' activations take less time than waking the workers.
        if (tokens <= 2)
            activate(gateOut, upOut, tokens * rows);
        else
            pool.parallelFor(tokens, [&](size_t begin, size_t end) {
                activate(gateOut + begin * rows, upOut + begin * rows, (end - begin) * rows);
            });
        down.multiply(gateOut, tokens, y, pool);
        return;
    }
    size_t cols = gate.m_cols;
    size_t groups = cols / groupSize;
    // down's inputs come in groups of 64 of the rows, whole ones for each thread: four blocks a group.
    size_t innerGroups = rows / groupSize;
    constexpr size_t groupBlocks = groupSize / blockRows;
    static thread_local QuantizedInput keptInput, keptInner;
    QuantizedInput& input = keptInput;
    QuantizedInput& inner = keptInner;
    input.values.resize(2 * tokens * cols);
    input.scales.resize(tokens * groups);
    input.sums.resize(tokens * groups);
    for (size_t t = 0; t < tokens; ++t)
        quantizeToken(x + t * cols, cols, tokens, input.values.data() + 2 * t * groupSize,
                      input.scales.data() + t * groups, input.sums.data() + t * groups);
    inner.values.resize(2 * tokens * rows);
    inner.scales.resize(tokens * innerGroups);
    inner.sums.resize(tokens * innerGroups);
    pool.parallelFor(innerGroups, [&](size_t begin, size_t end) {
        gate.multiplyInterleaved(input, tokens, 0, tokens, begin * groupBlocks, end * groupBlocks, gateOut);
        up.multiplyInterleaved(input, tokens, 0, tokens, begin * groupBlocks, end * groupBlocks, upOut);
        for (size_t t = 0; t < tokens; ++t) {
            float* activations = gateOut + t * rows;
            activate(activations + begin * groupSize, upOut + t * rows + begin * groupSize,
                     (end - begin) * groupSize);
            for (size_t group = begin; group < end; ++group)
                quantizeToken(activations + group * groupSize, groupSize, tokens,
                              inner.values.data() + 2 * (group * tokens + t) * groupSize,
                              inner.scales.data() + t * innerGroups + group,
                              inner.sums.data() + t * innerGroups + group);
        }
    });
    const QuantizedMatrix* projection = &down;
    multiplyEachQuantized({&projection, 1}, inner, tokens, {&y, 1}, pool);
}

void QuantizedMatrix::multiplyInterleaved(const QuantizedInput& input, size_t tokens, size_t tokenBegin,
                                          size_t tokenEnd, size_t begin, size_t end, float* y) const {
    size_t groups = m_cols / groupSize;
    for (size_t block = begin; block < end; ++block) {
        const uint8_t* weights = m_data.get() + block * groups * blockGroupBytes;
        size_t row = block * blockRows;
        size_t rows = std::min(blockRows, m_rows - row);
        for (size_t t = tokenBegin; t < tokenEnd; t += tokenBlock) {
            size_t count = std::min<size_t>(tokenBlock, tokenEnd - t);
            int8Blocks[count - 1](weights, groups, input.values.data() + 2 * t * groupSize,
                                  input.scales.data() + t * groups, input.sums.data() + t * groups, tokens,
                                  rows, y + t * m_rows + row, m_rows);
        }
    }
}

void QuantizedMatrix::multiplyBlocks(const float* permuted, const float* groupSums, size_t tokens,
                                     size_t begin, size_t end, float* y, std::vector<float>& scratch) const {
    const uint8_t* data = m_data.get();
    size_t stride = rowBytes();
    size_t firstRow = begin * 4;
    size_t lastRow = std::min(end * 4, m_rows);
    const Kernels& kernel = kernels();
    if (tokens == 1) {
        kernel.multiplyVector(data, stride, m_cols, permuted, groupSums, firstRow, lastRow, y);
        return;
    }
    // Tokens in tiles that stay in the core's cache; each tile dequantises the rows it needs once.
    constexpr size_t tokenTile = 30;
    scratch.resize(4 * m_cols);
    float* w = scratch.data();
    for (size_t tile = 0; tile < tokens; tile += tokenTile) {
        size_t tileTokens = std::min(tokenTile, tokens - tile);
        const float* xs = permuted + tile * m_cols;
        float* ys = y + tile * m_rows;
        for (size_t row = firstRow; row < lastRow; row += 4) {
            size_t count = std::min<size_t>(4, lastRow - row);
            for (size_t r = 0; r < count; ++r)
                kernel.dequantizeRow(data + (row + r) * stride, m_cols, w + r * m_cols);
            if (count == 4)
                kernel.dotFourRows(w, m_cols, xs, tileTokens, ys + row, m_rows);
            else
                for (size_t r = 0; r < count; ++r)
                    kernel.dotOneRow(w + r * m_cols, m_cols, xs, tileTokens, ys + row + r, m_rows);
        }
    }
}

} // namespace llm
