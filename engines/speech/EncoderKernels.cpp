/*
 * Row kernels for the speech encoder. They cover layer normalisation, splitting projections into
 * biased queries and a keys-and-values block, softmax over attention scores with position scores
 * added, a sigmoid gate, and a per-channel convolution followed by swish. Each public function
 * works on rows [begin, end), so callers can split rows among threads. Each comes in a float and a
 * bfloat16 form that share one inlined template through the store overloads. target_clones builds
 * AVX-512, AVX2 and default copies, and the copy matching the CPU is picked at load.
 */
#include "speech/EncoderKernels.h"

#include "speech/Exponential.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Loops over a row's columns are written so the compiler vectorises them (this file builds with -O3): sums
// run in `lanes` independent partial sums, since float addition may not be reordered otherwise.
#define SPEECH_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#define SPEECH_INLINE inline __attribute__((always_inline))

namespace speech::kernels {

namespace {

// Sixteen partial sums fill one 512-bit register of floats.
constexpr int64_t lanes = 16;

SPEECH_INLINE float store(float value, float /*tag*/) {
    return value;
}

// Rounds to nearest with ties to even: it adds 0x7FFF plus the lowest kept bit, then drops the low
// 16 bits. Example: 0x3F808000 sits exactly halfway with kept bit 0, so it becomes 0x3F80.
// 0x3F818000 has kept bit 1, so it becomes 0x3F82.
SPEECH_INLINE BFloat16Bits store(float value, BFloat16Bits /*tag*/) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto rounded = static_cast<BFloat16Bits>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
    // Without this check, a NaN such as 0x7F800001 would round to 0x7F80, which is infinity. Every
    // NaN becomes the quiet NaN 0x7FC0 instead.
    return value != value ? BFloat16Bits(0x7FC0) : rounded; // NaN stays NaN
}

// The sum of term(i) for i in [0, count).
template <typename Term> SPEECH_INLINE float laneSum(int64_t count, const Term& term) {
    // In whole blocks of 16, element i goes to partial i mod 16, and the tail goes into partial 0.
    // The result may differ in its last bits from a plain left-to-right sum.
    float partial[lanes] = {};
    int64_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (int64_t l = 0; l < lanes; ++l)
            partial[l] += term(i + l);
    for (; i < count; ++i)
        partial[0] += term(i);
    float total = 0;
    for (float p : partial)
        total += p;
    return total;
}

SPEECH_INLINE float sum(const float* values, int64_t count) {
    return laneSum(count, [values](int64_t i) { return values[i]; });
}

// Every partial starts at values[0], so count must be at least 1; a count below 16 runs only the
// tail loop.
SPEECH_INLINE float largest(const float* values, int64_t count) {
    float partial[lanes];
    std::fill(partial, partial + lanes, values[0]);
    int64_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (int64_t l = 0; l < lanes; ++l)
            partial[l] = std::max(partial[l], values[i + l]);
    for (; i < count; ++i)
        partial[0] = std::max(partial[0], values[i]);
    return *std::max_element(partial, partial + lanes);
}

template <typename Out>
SPEECH_INLINE void normalise(const float* x, int64_t width, const float* weight, const float* bias, Out* out,
                             int64_t begin, int64_t end) {
    for (int64_t row = begin; row < end; ++row) {
        const float* in = x + row * width;
        // Uses population variance, dividing by width; the 1e-5 keeps a constant row from dividing
        // by zero. Example: row [1, 3] has mean 2 and variance 1, so the outputs are about -weight
        // + bias and +weight + bias.
        const float mean = sum(in, width) / float(width);
        const float variance =
            laneSum(width, [in, mean](int64_t c) { return (in[c] - mean) * (in[c] - mean); }) / float(width);
        const float deviation = 1.f / std::sqrt(variance + 1e-5f);
        Out* o = out + row * width;
        for (int64_t c = 0; c < width; ++c)
            o[c] = store((in[c] - mean) * deviation * weight[c] + bias[c], Out{});
    }
}

// Each projection row holds 3 * width values: queries first, then keys and values. Two query
// copies are written, one with biasU and one with biasV, each added before scaling. Keys and
// values are copied out together as one 2 * width block.
template <typename Out>
SPEECH_INLINE void prepareAttention(const float* projections, int64_t width, const float* biasU,
                                    const float* biasV, float scale, Out* queriesU, Out* queriesV,
                                    Out* keysValues, int64_t begin, int64_t end) {
    for (int64_t row = begin; row < end; ++row) {
        const float* q = projections + row * 3 * width;
        Out* u = queriesU + row * width;
        Out* v = queriesV + row * width;
        for (int64_t c = 0; c < width; ++c) {
            u[c] = store((q[c] + biasU[c]) * scale, Out{});
            v[c] = store((q[c] + biasV[c]) * scale, Out{});
        }
        Out* kv = keysValues + row * 2 * width;
        for (int64_t c = 0; c < 2 * width; ++c)
            kv[c] = store(q[width + c], Out{});
    }
}

template <typename Out>
SPEECH_INLINE void softmax(float* scores, const float* positionScores, int64_t rows, int64_t frames,
                           Out* weights, int64_t begin, int64_t end) {
    // Each query row's position scores span frames + rows - 1 columns. p[j] reads column rows - 1
    // + j - i, so pairs with the same j - i share a column. Example: with rows = frames = 4, the
    // window is 7; row i = 0 starts at column 3 and row i = 3 at column 0.
    const int64_t window = frames + rows - 1;
    for (int64_t q = begin; q < end; ++q) {
        // q counts across all blocks of rows, and q % rows is the query's row within its own
        // block.
        const int64_t i = q % rows;
        float* s = scores + q * frames;
        const float* p = positionScores + q * window + rows - 1 - i;
        for (int64_t j = 0; j < frames; ++j)
            s[j] += p[j];
        // Subtracting the row's largest score keeps every exponent at or below zero, so no
        // exponential exceeds 1. The scores are overwritten with these exponentials.
        const float highest = largest(s, frames);
        for (int64_t j = 0; j < frames; ++j)
            s[j] = exponentialOf(s[j] - highest);
        const float inverse = 1.f / sum(s, frames);
        Out* w = weights + q * frames;
        for (int64_t j = 0; j < frames; ++j)
            w[j] = store(s[j] * inverse, Out{});
    }
}

template <typename Out>
SPEECH_INLINE void convolve(const float* gated, int64_t frames, int64_t width, const float* taps,
                            int64_t kernel, const float* bias, Out* out, int64_t begin, int64_t end) {
    constexpr int64_t block = 64; // channels summed at once, kept in registers
    // The kernel is centred. For kernel 31, half is 15, and output row r reads input rows r - 15
    // to r + 15.
    const int64_t half = (kernel - 1) / 2;
    for (int64_t row = begin; row < end; ++row) {
        // Taps that would fall before row 0 or past the last frame are skipped, which acts as zero
        // padding. Example: frames 100, kernel 31, row 2 gives first = 13 and last = min(31, 113)
        // = 31.
        const int64_t first = std::max<int64_t>(0, half - row);
        const int64_t last = std::min(kernel, frames + half - row); // taps [first, last) fall inside
        for (int64_t c0 = 0; c0 < width; c0 += block) {
            const int64_t columns = std::min(block, width - c0);
            float sums[block];
            for (int64_t c = 0; c < columns; ++c)
                sums[c] = bias[c0 + c];
            for (int64_t tap = first; tap < last; ++tap) {
                // The gated input keeps its 2 * width row stride, and only the first width columns
                // of each row are read.
                const float* in = gated + (row + tap - half) * 2 * width + c0;
                const float* w = taps + tap * width + c0;
                for (int64_t c = 0; c < columns; ++c)
                    sums[c] += w[c] * in[c];
            }
            Out* o = out + row * width + c0;
            for (int64_t c = 0; c < columns; ++c)
                o[c] = store(sums[c] * sigmoidOf(sums[c]), Out{});
        }
    }
}

} // namespace

SPEECH_VECTOR_CLONES void normaliseRows(const float* x, int64_t width, const float* weight, const float* bias,
                                        float* out, int64_t begin, int64_t end) {
    normalise(x, width, weight, bias, out, begin, end);
}

SPEECH_VECTOR_CLONES void normaliseRows(const float* x, int64_t width, const float* weight, const float* bias,
                                        BFloat16Bits* out, int64_t begin, int64_t end) {
    normalise(x, width, weight, bias, out, begin, end);
}

SPEECH_VECTOR_CLONES void attentionInputs(const float* projections, int64_t width, const float* biasU,
                                          const float* biasV, float scale, float* queriesU, float* queriesV,
                                          float* keysValues, int64_t begin, int64_t end) {
    prepareAttention(projections, width, biasU, biasV, scale, queriesU, queriesV, keysValues, begin, end);
}

SPEECH_VECTOR_CLONES void attentionInputs(const float* projections, int64_t width, const float* biasU,
                                          const float* biasV, float scale, BFloat16Bits* queriesU,
                                          BFloat16Bits* queriesV, BFloat16Bits* keysValues, int64_t begin,
                                          int64_t end) {
    prepareAttention(projections, width, biasU, biasV, scale, queriesU, queriesV, keysValues, begin, end);
}

SPEECH_VECTOR_CLONES void attentionWeights(float* scores, const float* positionScores, int64_t rows,
                                           int64_t frames, float* weights, int64_t begin, int64_t end) {
    softmax(scores, positionScores, rows, frames, weights, begin, end);
}

SPEECH_VECTOR_CLONES void attentionWeights(float* scores, const float* positionScores, int64_t rows,
                                           int64_t frames, BFloat16Bits* weights, int64_t begin,
                                           int64_t end) {
    softmax(scores, positionScores, rows, frames, weights, begin, end);
}

// Works in place: each row's first width values are multiplied by the sigmoid of the matching
// value in the second half, which is left unchanged. This is the half that convolveRows reads
// through the same 2 * width stride.
SPEECH_VECTOR_CLONES void gateRows(float* gates, int64_t width, int64_t begin, int64_t end) {
    for (int64_t row = begin; row < end; ++row) {
        float* g = gates + row * 2 * width;
        for (int64_t c = 0; c < width; ++c)
            g[c] *= sigmoidOf(g[width + c]);
    }
}

SPEECH_VECTOR_CLONES void convolveRows(const float* gated, int64_t frames, int64_t width, const float* taps,
                                       int64_t kernel, const float* bias, float* out, int64_t begin,
                                       int64_t end) {
    convolve(gated, frames, width, taps, kernel, bias, out, begin, end);
}

SPEECH_VECTOR_CLONES void convolveRows(const float* gated, int64_t frames, int64_t width, const float* taps,
                                       int64_t kernel, const float* bias, BFloat16Bits* out, int64_t begin,
                                       int64_t end) {
    convolve(gated, frames, width, taps, kernel, bias, out, begin, end);
}

// An out-of-line copy of the inlined exponentialOf, which code outside this file can call.
float exponential(float x) {
    return exponentialOf(x);
}

} // namespace speech::kernels
