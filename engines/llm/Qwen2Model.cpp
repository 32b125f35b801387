/*
 * Loads a 4-bit Qwen2 model from a folder of safetensors files and runs its forward pass on a CPU
 * thread pool. load reads the config, then takes each layer's quantised matrices and vectors
 * through WeightFiles and checks every shape. forward embeds the tokens and computes the rotary
 * angles once. Each layer then normalises, attends (writing new keys and values into the KvCache),
 * projects and runs the gated MLP, and a final norm and the output head produce the logits. Vector
 * kernels choose an AVX-512 or a portable form at run time, and scratch arrays live in m_buffers
 * and are reused across calls.
 */
#include "llm/Qwen2Model.h"

#include "llm/KernelSet.h"
#include "llm/ModelError.h"
#include "llm/VectorLanes.h"
#include "threads/ThreadBudget.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <immintrin.h>
#include <nlohmann/json.hpp>
#include <safetensors/SafetensorsFile.h>
#include <set>
#include <utility>

namespace llm {

namespace {

// The tensors of one model, over one or more safetensors files.
class WeightFiles {
public:
    // Without an index file the model is a single model.safetensors. With one, each distinct file
    // named in weight_map is opened once; the set removes the repeats, since many tensors share a
    // file.
    explicit WeightFiles(const std::filesystem::path& folder) {
        auto index = folder / "model.safetensors.index.json";
        if (!std::filesystem::exists(index)) {
            m_files.push_back(safetensors::SafetensorsFile::open(folder / "model.safetensors"));
            return;
        }
        std::set<std::string> names;
        try {
            std::ifstream stream(index);
            for (const auto& [tensor, file] : nlohmann::json::parse(stream).at("weight_map").items())
                names.insert(file.get<std::string>());
        } catch (const nlohmann::json::exception& error) {
            throw ModelError(std::string("malformed model.safetensors.index.json: ") + error.what());
        }
        for (const auto& name : names) {
            // A name with any directory part, such as sub/x.safetensors, has a filename different
            // from itself and is refused, so only files directly in the folder are opened.
            if (std::filesystem::path(name).filename() != name)
                throw ModelError("weight file outside the model folder: " + name);
            m_files.push_back(safetensors::SafetensorsFile::open(folder / name));
        }
    }

    // Files are searched in the order they were opened (name order when an index is used), and the
    // first match wins.
    const safetensors::TensorInfo* find(const std::string& name) const {
        for (const auto& file : m_files) {
            if (const auto* tensor = file.find(name))
                return tensor;
        }
        return nullptr;
    }

    const safetensors::TensorInfo& at(const std::string& name) const {
        const auto* tensor = find(name);
        if (!tensor)
            throw ModelError("missing tensor " + name);
        return *tensor;
    }

    // A quantised weight comes as three tensors sharing a prefix: packed weights, scales and
    // biases. The shape checked is the dequantised rows by cols.
    QuantizedMatrix matrix(const std::string& prefix, size_t rows, size_t cols) const {
        auto matrix =
            QuantizedMatrix::fromMlx(at(prefix + ".weight"), at(prefix + ".scales"), at(prefix + ".biases"));
        if (matrix.rows() != rows || matrix.cols() != cols)
            throw ModelError(prefix + " has the wrong shape");
        return matrix;
    }

    // toFloats converts whatever element type is stored, and only then is the element count
    // checked.
    std::vector<float> vector(const std::string& name, size_t size) const {
        auto values = toFloats(at(name));
        if (values.size() != size)
            throw ModelError(name + " has the wrong size");
        return values;
    }

private:
    std::vector<safetensors::SafetensorsFile> m_files;
};

// out = x / sqrt(mean(x^2) + eps) * weight. For x = {3, 4}, weights of one and eps 0: the mean is
// 12.5, the scale is about 0.283, and out is about {0.85, 1.13}.
void rmsNormPortable(const float* x, const float* weight, size_t size, float eps, float* out) {
    float sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += x[i] * x[i];
    float scale = 1.0f / std::sqrt(sum / static_cast<float>(size) + eps);
    for (size_t i = 0; i < size; ++i)
        out[i] = x[i] * scale * weight[i];
}

// In independent lanes, which the compiler keeps in vector registers; a single running sum would be one
// long dependency chain.
float dot(const float* a, const float* b, size_t count) {
    constexpr size_t lanes = 16;
    float acc[lanes] = {};
    size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (size_t j = 0; j < lanes; ++j)
            acc[j] += a[i + j] * b[i + j];
    // Lane j holds every sixteenth product starting at j. The tail past the last full block is
    // added straight to sum: for count 20, the lanes take products 0 to 15 and sum takes 16 to 19.
    float sum = 0;
    for (; i < count; ++i)
        sum += a[i] * b[i];
    for (float lane : acc)
        sum += lane;
    return sum;
}

// SiLU of the gate, g / (1 + e^-g), times up, written back over gate.
void siluProductPortable(float* gate, const float* up, size_t count) {
    for (size_t i = 0; i < count; ++i)
        gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

// A head's attention over a run of positions: the run's highest score and the sum of its softmax weights
// relative to that score, which runs attended apart need to be merged.
struct RunWeights {
    // The largest scaled score in the run.
    float highest;
    // The sum of e^(score - highest) over the run, taken before the division.
    float total;
};

// One query head over `visible` positions of keys and values `stride` floats apart.
RunWeights attendPortable(const float* query, const float* keys, const float* values, size_t stride,
                          size_t dim, size_t visible, float scale, float* scores, float* result) {
    // Subtracting the highest score before exp keeps every exponent at or below zero, so no term
    // overflows.
    float highest = -INFINITY;
    for (size_t p = 0; p < visible; ++p) {
        scores[p] = dot(query, keys + p * stride, dim) * scale;
        highest = std::max(highest, scores[p]);
    }
    float total = 0;
    for (size_t p = 0; p < visible; ++p) {
        scores[p] = std::exp(scores[p] - highest);
        total += scores[p];
    }
    // After this, the weights sum to 1 within the run, so result is the run's own softmax average.
    // Merging later reweights it by total * e^(highest - overall highest).
    for (size_t p = 0; p < visible; ++p)
        scores[p] /= total;
    // Sixteen outputs at a time stay in registers over all positions.
    constexpr size_t lanes = 16;
    size_t d = 0;
    for (; d + lanes <= dim; d += lanes) {
        float acc[lanes] = {};
        for (size_t p = 0; p < visible; ++p) {
            const float* value = values + p * stride + d;
            for (size_t j = 0; j < lanes; ++j)
                acc[j] += scores[p] * value[j];
        }
        std::copy_n(acc, lanes, result + d);
    }
    // Dimensions past the last full sixteen are done one at a time.
    for (; d < dim; ++d) {
        float sum = 0;
        for (size_t p = 0; p < visible; ++p)
            sum += scores[p] * values[p * stride + d];
        result[d] = sum;
    }
    return {highest, total};
}

// The same steps in 16-lane registers, for CPUs with AVX-512.
WIDE inline __mmask16 firstLanes(size_t count) {
    // A mask of the low min(count, 16) lanes: count 5 gives 0x1F, and count 16 or more gives all
    // lanes.
    return count >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << count) - 1);
}

// The masked forms below keep every lane: the plain intrinsics draw GCC 12's false warnings of uninitialised
// values.
// The products of two vectors of 16 * blocks floats, summed in 16 lanes.
template <size_t blocks> WIDE inline __m512 laneProducts(const float* a, const float* b) {
    // blocks must be at least 1. The first block starts the accumulator and the rest fuse into it,
    // so lane j ends as the sum over i of a[16i + j] * b[16i + j].
    __m512 acc = _mm512_mul_ps(_mm512_loadu_ps(a), _mm512_loadu_ps(b));
    for (size_t i = 1; i < blocks; ++i)
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(a + 16 * i), _mm512_loadu_ps(b + 16 * i), acc);
    return acc;
}

// Lane j of the result is the sum of the lanes of v[j]: pairs of vectors, then pairs of those, are added
// lane-wise in interleaved order, and the four 128-bit quarters last.
WIDE inline __m512 sumEachOf16(const __m512 (&v)[16]) {
    __m512 fours[4];
    for (int i = 0; i < 4; ++i) {
        __m512 pairs[2];
        for (int k = 0; k < 2; ++k) {
            __m512 a = v[4 * i + 2 * k];
            __m512 b = v[4 * i + 2 * k + 1];
            pairs[k] =
                _mm512_add_ps(_mm512_maskz_unpacklo_ps(0xFFFF, a, b), _mm512_maskz_unpackhi_ps(0xFFFF, a, b));
        }
        __m512d first = _mm512_castps_pd(pairs[0]);
        __m512d second = _mm512_castps_pd(pairs[1]);
        fours[i] = _mm512_add_ps(_mm512_castpd_ps(_mm512_maskz_unpacklo_pd(0xFF, first, second)),
                                 _mm512_castpd_ps(_mm512_maskz_unpackhi_pd(0xFF, first, second)));
    }
    __m512 low = _mm512_add_ps(_mm512_maskz_shuffle_f32x4(0xFFFF, fours[0], fours[1], 0x44),
                               _mm512_maskz_shuffle_f32x4(0xFFFF, fours[0], fours[1], 0xEE));
    __m512 high = _mm512_add_ps(_mm512_maskz_shuffle_f32x4(0xFFFF, fours[2], fours[3], 0x44),
                                _mm512_maskz_shuffle_f32x4(0xFFFF, fours[2], fours[3], 0xEE));
    return _mm512_add_ps(_mm512_maskz_shuffle_f32x4(0xFFFF, low, high, 0x88),
                         _mm512_maskz_shuffle_f32x4(0xFFFF, low, high, 0xDD));
}

// e^x as Cephes' expf computes it: a polynomial in x - n ln 2, scaled by 2^n.
WIDE inline __m512 expWide(__m512 x) {
    __m512 n = _mm512_maskz_roundscale_ps(0xFFFF, _mm512_mul_ps(x, _mm512_set1_ps(1.44269504f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    for (float c : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f})
        p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(c));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    // scalef multiplies the polynomial by 2^n, which gives e^x without building exponent bits by
    // hand.
    return _mm512_maskz_scalef_ps(0xFFFF, p, n);
}

WIDE void rmsNormWide(const float* x, const float* weight, size_t size, float eps, float* out) {
    __m512 sum = _mm512_setzero_ps();
    // Masked loads read zeros past size, so the tail adds nothing to the sum and no load runs past
    // the array's end.
    for (size_t i = 0; i < size; i += 16) {
        __m512 v = _mm512_maskz_loadu_ps(firstLanes(size - i), x + i);
        sum = _mm512_fmadd_ps(v, v, sum);
    }
    // horizontalSumWide folds the sixteen lane sums into one sum of squares before the mean.
    __m512 scale = _mm512_set1_ps(1.0f / std::sqrt(horizontalSumWide(sum) / static_cast<float>(size) + eps));
    for (size_t i = 0; i < size; i += 16) {
        __mmask16 keep = firstLanes(size - i);
        __m512 v = _mm512_mul_ps(_mm512_maskz_loadu_ps(keep, x + i), scale);
        // The masked store leaves out untouched past size.
        _mm512_mask_storeu_ps(out + i, keep, _mm512_mul_ps(v, _mm512_maskz_loadu_ps(keep, weight + i)));
    }
}

WIDE void siluProductWide(float* gate, const float* up, size_t count) {
    const __m512 one = _mm512_set1_ps(1.0f);
    for (size_t i = 0; i < count; i += 16) {
        __mmask16 keep = firstLanes(count - i);
        __m512 g = _mm512_maskz_loadu_ps(keep, gate + i);
        // Subtracting g from zero gives -g for e^-g. This is the portable formula with expWide in
        // place of std::exp.
        __m512 silu = _mm512_div_ps(g, _mm512_add_ps(one, expWide(_mm512_sub_ps(_mm512_setzero_ps(), g))));
        _mm512_mask_storeu_ps(gate + i, keep, _mm512_mul_ps(silu, _mm512_maskz_loadu_ps(keep, up + i)));
    }
}

// For heads of 16 * blocks floats, a number the loops unroll on; the softmax's division is left to the end.
template <size_t blocks>
WIDE RunWeights attendWide(const float* query, const float* keys, const float* values, size_t stride, size_t,
                           size_t visible, float scale, float* scores, float* result) {
    // The dim argument goes unused because blocks fixes the head at 16 * blocks floats.
    // highestLanes keeps a per-lane maximum over the sixteen-position blocks and is reduced once
    // afterwards.
    __m512 highestLanes = _mm512_set1_ps(-INFINITY);
    // Sixteen positions at a time, whose sums are added up together.
    size_t block = 0;
    for (; block + 16 <= visible; block += 16) {
        __m512 dots[16];
        for (size_t j = 0; j < 16; ++j)
            dots[j] = laneProducts<blocks>(query, keys + (block + j) * stride);
        // Lane j of sums is the scaled score of position block + j, which matches the scores
        // layout, so one store writes all sixteen.
        __m512 sums = _mm512_mul_ps(sumEachOf16(dots), _mm512_set1_ps(scale));
        highestLanes = _mm512_maskz_max_ps(0xFFFF, highestLanes, sums);
        _mm512_storeu_ps(scores + block, sums);
    }
    float highest = largestLane(highestLanes);
    // Positions after the last full sixteen are scored one by one, each with its own horizontal
    // sum.
    for (size_t p = block; p < visible; ++p) {
        scores[p] = horizontalSumWide(laneProducts<blocks>(query, keys + p * stride)) * scale;
        highest = std::max(highest, scores[p]);
    }
    __m512 totals = _mm512_setzero_ps();
    // Unlike the portable form, the scores stay unnormalised. A single multiply by 1 / total on
    // the accumulators replaces one division per position.
    for (size_t p = 0; p < visible; p += 16) {
        __mmask16 keep = firstLanes(visible - p);
        __m512 e = expWide(_mm512_sub_ps(_mm512_maskz_loadu_ps(keep, scores + p), _mm512_set1_ps(highest)));
        // Zeroing the masked-off lanes keeps positions past visible out of totals: a zero load
        // would still give exp(-highest).
        e = _mm512_maskz_mov_ps(keep, e);
        totals = _mm512_add_ps(totals, e);
        _mm512_mask_storeu_ps(scores + p, keep, e);
    }
    const float total = horizontalSumWide(totals);
    __m512 inverse = _mm512_set1_ps(1.0f / total);
    __m512 acc[blocks];
    for (size_t b = 0; b < blocks; ++b)
        acc[b] = _mm512_setzero_ps();
    // Each position's value row is added, scaled by its weight, into blocks accumulators held in
    // registers.
    for (size_t p = 0; p < visible; ++p) {
        __m512 weight = _mm512_set1_ps(scores[p]);
        const float* value = values + p * stride;
        for (size_t b = 0; b < blocks; ++b)
            acc[b] = _mm512_fmadd_ps(weight, _mm512_loadu_ps(value + 16 * b), acc[b]);
    }
    for (size_t b = 0; b < blocks; ++b)
        _mm512_storeu_ps(result + 16 * b, _mm512_mul_ps(acc[b], inverse));
    return {highest, total};
}

using Attend = RunWeights (*)(const float* query, const float* keys, const float* values, size_t stride,
                              size_t dim, size_t visible, float scale, float* scores, float* result);

// Entry i is attendWide<i + 1>, for heads of 16 * (i + 1) floats, so a dim of 64 selects entry 3.
template <size_t... counts> constexpr auto wideAttendTable(std::index_sequence<counts...>) {
    return std::array<Attend, sizeof...(counts)>{attendWide<counts + 1>...};
}
// attendWide for heads of 16 to 128 floats.
constexpr auto wideAttends = wideAttendTable(std::make_index_sequence<8>());

// Steps token by token take a microsecond or two a token: for this many tokens or fewer they cost less than
// waking the workers.
constexpr size_t fewTokens = 2;

// Positions are split into runs of at least this many.
constexpr size_t minimumRun = 64;

// The AVX-512 or portable form is chosen on each call by hasWideVectors.
void rmsNorm(const float* x, const float* weight, size_t size, float eps, float* out) {
    if (hasWideVectors())
        rmsNormWide(x, weight, size, eps, out);
    else
        rmsNormPortable(x, weight, size, eps, out);
}

void siluProduct(float* gate, const float* up, size_t count) {
    if (hasWideVectors())
        siluProductWide(gate, up, count);
    else
        siluProductPortable(gate, up, count);
}

void addTo(float* x, const float* delta, size_t count) {
    for (size_t i = 0; i < count; ++i)
        x[i] += delta[i];
}

} // namespace

// Frequency j is theta^(-2j / headDim). With theta 10000 and headDim 64, j = 16 gives 10000^-0.5 =
// 0.01. There are headDim / 2 of them because each one rotates a pair taken from the two halves of
// a head.
Qwen2Model::Qwen2Model(Qwen2Config config, size_t threads) : m_config(config), m_pool(threads) {
    size_t half = m_config.headDim / 2;
    for (size_t j = 0; j < half; ++j) {
        float exponent = static_cast<float>(2 * j) / static_cast<float>(m_config.headDim);
        m_invFrequencies.push_back(1.0f / std::pow(m_config.ropeTheta, exponent));
    }
}

std::unique_ptr<Qwen2Model> Qwen2Model::load(const std::filesystem::path& folder) {
    auto config = Qwen2Config::load(folder / "config.json");
    // The pool starts with one thread per hardware thread, and fitThreadsToLoad or limitThreads
    // can lower that later. The config is read first so that every shape check below has sizes to
    // compare against.
    std::unique_ptr<Qwen2Model> model(new Qwen2Model(config, std::thread::hardware_concurrency()));
    WeightFiles weights(folder);
    size_t hidden = config.hiddenSize;
    size_t qWidth = config.heads * config.headDim;
    size_t kvWidth = config.kvHeads * config.headDim;
    // When tie_word_embeddings is true, m_head stays null and forward uses the embedding as the
    // output head.
    model->m_embedding = weights.matrix("model.embed_tokens", config.vocabSize, hidden);
    if (!config.tieWordEmbeddings)
        model->m_head =
            std::make_unique<QuantizedMatrix>(weights.matrix("lm_head", config.vocabSize, hidden));
    for (size_t i = 0; i < config.layers; ++i) {
        std::string prefix = "model.layers." + std::to_string(i) + ".";
        Layer layer;
        layer.inputNorm = weights.vector(prefix + "input_layernorm.weight", hidden);
        layer.postAttentionNorm = weights.vector(prefix + "post_attention_layernorm.weight", hidden);
        // q outputs heads * headDim values, while k and v output kvHeads * headDim. o maps the
        // attended width back to hidden. Of these, only q, k and v load biases.
        layer.q = weights.matrix(prefix + "self_attn.q_proj", qWidth, hidden);
        layer.k = weights.matrix(prefix + "self_attn.k_proj", kvWidth, hidden);
        layer.v = weights.matrix(prefix + "self_attn.v_proj", kvWidth, hidden);
        layer.o = weights.matrix(prefix + "self_attn.o_proj", hidden, qWidth);
        layer.qBias = weights.vector(prefix + "self_attn.q_proj.bias", qWidth);
        layer.kBias = weights.vector(prefix + "self_attn.k_proj.bias", kvWidth);
        layer.vBias = weights.vector(prefix + "self_attn.v_proj.bias", kvWidth);
        layer.gate = weights.matrix(prefix + "mlp.gate_proj", config.intermediateSize, hidden);
        layer.up = weights.matrix(prefix + "mlp.up_proj", config.intermediateSize, hidden);
        layer.down = weights.matrix(prefix + "mlp.down_proj", hidden, config.intermediateSize);
        model->m_layers.push_back(std::move(layer));
    }
    model->m_norm = weights.vector("model.norm.weight", hidden);
    return model;
}

// threadBudget decides how many of the pool's threads to use, given the work counted as running
// elsewhere.
void Qwen2Model::fitThreadsToLoad() {
    const int threads = static_cast<int>(m_pool.size());
    m_pool.limitThreads(static_cast<size_t>(threads::threadBudget(threads, threads::runningElsewhere())));
}

void Qwen2Model::limitThreads(size_t threads) {
    m_pool.limitThreads(threads);
}

KvCache Qwen2Model::makeCache() const {
    // Each layer and position holds one key row and one value row, each kvHeads * headDim floats
    // wide.
    return KvCache(m_config.layers, m_config.kvHeads * m_config.headDim);
}

size_t Qwen2Model::weightBytes() const {
    // Only the quantised matrices are counted; the norm weights and biases are left out.
    size_t bytes = m_embedding.byteSize() + (m_head ? m_head->byteSize() : 0);
    for (const auto& layer : m_layers)
        bytes += layer.q.byteSize() + layer.k.byteSize() + layer.v.byteSize() + layer.o.byteSize() +
                 layer.gate.byteSize() + layer.up.byteSize() + layer.down.byteSize();
    return bytes;
}

// Rotates each head's two halves (not interleaved pairs), as the Hugging Face Qwen2 code does, by the
// angles of the token's position: `rotation` holds their cosines, then their sines.
void Qwen2Model::applyRope(float* vector, size_t heads, const float* rotation) const {
    // For headDim 4, a head [a, b, c, d] pairs a with c and b with d, so a becomes a*cos0 - c*sin0
    // and c becomes c*cos0 + a*sin0.
    size_t dim = m_config.headDim;
    size_t half = dim / 2;
    const float* cosines = rotation;
    const float* sines = rotation + half;
    for (size_t h = 0; h < heads; ++h) {
        float* v = vector + h * dim;
        for (size_t j = 0; j < half; ++j) {
            float first = v[j];
            float second = v[j + half];
            v[j] = first * cosines[j] - second * sines[j];
            v[j + half] = second * cosines[j] + first * sines[j];
        }
    }
}

// All tokens rows of normed become keys and values, but only the last queries rows become queries.
// start is the cache length before this call, so token t is stored at position start + t.
void Qwen2Model::attention(const Layer& layer, size_t layerIndex, const float* normed, size_t tokens,
                           size_t queries, KvCache& cache, float* out) {
    size_t dim = m_config.headDim;
    size_t heads = m_config.heads;
    size_t kvHeads = m_config.kvHeads;
    size_t hidden = m_config.hiddenSize;
    size_t qWidth = heads * dim;
    size_t kvWidth = kvHeads * dim;
    size_t start = cache.length();
    size_t first = tokens - queries;
    auto& q = m_buffers.q;
    auto& k = m_buffers.k;
    auto& v = m_buffers.v;
    q.resize(queries * qWidth);
    k.resize(tokens * kvWidth);
    v.resize(tokens * kvWidth);
    // When every token needs a query, the three projections run together. Otherwise q multiplies
    // only the rows from first on.
    if (queries == tokens) {
        const QuantizedMatrix* projections[] = {&layer.q, &layer.k, &layer.v};
        float* outputs[] = {q.data(), k.data(), v.data()};
        QuantizedMatrix::multiplyEach(projections, normed, tokens, outputs, m_pool);
    } else {
        const QuantizedMatrix* projections[] = {&layer.k, &layer.v};
        float* outputs[] = {k.data(), v.data()};
        QuantizedMatrix::multiplyEach(projections, normed, tokens, outputs, m_pool);
        layer.q.multiply(normed + first * hidden, queries, q.data(), m_pool);
    }
    forEachToken(tokens, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* key = k.data() + t * kvWidth;
            float* value = v.data() + t * kvWidth;
            const float* rotation = m_buffers.rotations.data() + t * dim;
            // Biases and rotation are applied in the projection buffers before copying into the
            // cache. Keys are rotated, values never are.
            addTo(key, layer.kBias.data(), kvWidth);
            addTo(value, layer.vBias.data(), kvWidth);
            applyRope(key, kvHeads, rotation);
            std::copy_n(key, kvWidth, cache.keys(layerIndex, start + t));
            std::copy_n(value, kvWidth, cache.values(layerIndex, start + t));
            // Only tokens from first on have queries, and they are stored from row 0.
            if (t >= first) {
                float* query = q.data() + (t - first) * qWidth;
                addTo(query, layer.qBias.data(), qWidth);
                applyRope(query, heads, rotation);
            }
        }
    });
    float scale = 1.0f / std::sqrt(static_cast<float>(dim));
    size_t group = heads / kvHeads;
    // The wide kernel handles heads of 16 to 128 floats in steps of 16; any other width uses
    // attendPortable.
    Attend attend = hasWideVectors() && dim % 16 == 0 && dim <= 16 * wideAttends.size()
                        ? wideAttends[dim / 16 - 1]
                        : attendPortable;
    // A few queries split their positions into runs, so that every thread has work and each reads its run of
    // keys and values once for all the heads that share them; the runs' results merge afterwards.
    size_t items = queries * kvHeads;
    // runs gives idle threads work but keeps each run at least minimumRun positions long. With 16
    // threads, one query, 2 kvHeads and 1000 visible positions: items is 2, and runs = min(8, 15)
    // = 8. Below 128 visible positions runs is 1.
    size_t runs =
        std::max<size_t>(1, std::min((m_pool.size() + items - 1) / items, (start + first + 1) / minimumRun));
    auto& partials = m_buffers.partials;
    auto& weights = m_buffers.runWeights;
    // partials hold one dim-wide result per query row, head and run, and weights hold each run's
    // highest and total. Neither is used with one run.
    if (runs > 1) {
        partials.resize(queries * heads * runs * dim);
        weights.resize(2 * queries * heads * runs);
    }
    m_pool.parallelFor(items * runs, [&](size_t begin, size_t end) {
        // Each thread keeps its score scratch across calls, sized to start + tokens, the longest
        // span any query can see.
        static thread_local std::vector<float> kept;
        std::vector<float>& scores = kept;
        scores.resize(start + tokens);
        for (size_t item = begin; item < end; ++item) {
            // item = (row * kvHeads + kvHead) * runs + run.
            size_t row = item / (kvHeads * runs);
            size_t kvHead = item / runs % kvHeads;
            size_t run = item % runs;
            // A query row sees the cache from before this call, the tokens before first, and
            // itself. Runs split [0, visible) evenly: visible 1000 with 8 runs gives runs of 125.
            size_t visible = start + first + row + 1;
            size_t from = visible * run / runs;
            size_t count = visible * (run + 1) / runs - from;
            const float* keys = cache.keys(layerIndex, from) + kvHead * dim;
            const float* values = cache.values(layerIndex, from) + kvHead * dim;
            // Query head h uses key/value head h / group, so a whole group shares the same keys
            // and values pointers.
            for (size_t h = kvHead * group; h < (kvHead + 1) * group; ++h) {
                const float* query = q.data() + row * qWidth + h * dim;
                // With one run, the kernel's normalised result is final and goes straight to out.
                if (runs == 1) {
                    attend(query, keys, values, kvWidth, dim, count, scale, scores.data(),
                           out + row * qWidth + h * dim);
                    continue;
                }
                size_t at = (row * heads + h) * runs + run;
                RunWeights part = attend(query, keys, values, kvWidth, dim, count, scale, scores.data(),
                                         &partials[at * dim]);
                weights[2 * at] = part.highest;
                weights[2 * at + 1] = part.total;
            }
        }
    });
    if (runs == 1)
        return;
    // Each run's result was normalised within its run. It is weighted by its total times e^(its
    // highest - overall highest), and the sum is divided by the sum of those weights. For example,
    // runs with highest 2 and 0 and totals 1 and 1 get weights 1 and e^-2.
    for (size_t head = 0; head < queries * heads; ++head) {
        const float* parts = &weights[2 * head * runs];
        float highest = parts[0];
        for (size_t run = 1; run < runs; ++run)
            highest = std::max(highest, parts[2 * run]);
        float* result = out + head * dim;
        std::fill_n(result, dim, 0.0f);
        float total = 0;
        for (size_t run = 0; run < runs; ++run) {
            float weight = parts[2 * run + 1] * std::exp(parts[2 * run] - highest);
            total += weight;
            const float* part = &partials[(head * runs + run) * dim];
            for (size_t d = 0; d < dim; ++d)
                result[d] += weight * part[d];
        }
        for (size_t d = 0; d < dim; ++d)
            result[d] /= total;
    }
}

std::vector<float> Qwen2Model::forward(std::span<const int32_t> tokens, KvCache& cache, bool allLogits) {
    size_t count = tokens.size();
    if (count == 0)
        throw ModelError("no tokens to run");
    size_t hidden = m_config.hiddenSize;
    size_t qWidth = m_config.heads * m_config.headDim;
    size_t inner = m_config.intermediateSize;
    auto& buffers = m_buffers;
    buffers.x.resize(count * hidden);
    buffers.normed.resize(count * hidden);
    buffers.attended.resize(count * qWidth);
    buffers.projected.resize(count * hidden);
    buffers.gate.resize(count * inner);
    buffers.up.resize(count * inner);
    float* x = buffers.x.data();
    float* normed = buffers.normed.data();
    float* projected = buffers.projected.data();
    float* gate = buffers.gate.data();
    float* up = buffers.up.data();
    // Every id is checked before the cache is reserved or written.
    for (int32_t token : tokens) {
        if (token < 0 || static_cast<size_t>(token) >= m_config.vocabSize)
            throw ModelError("token id outside the vocabulary");
    }
    forEachToken(count, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t)
            m_embedding.dequantizeRow(static_cast<size_t>(tokens[t]), x + t * hidden);
    });
    // Every layer rotates by the same angles.
    size_t half = m_config.headDim / 2;
    buffers.rotations.resize(count * m_config.headDim);
    for (size_t t = 0; t < count; ++t) {
        // Positions count on from the cache length, so a token after 10 cached ones rotates by 10
        // times each frequency.
        float position = static_cast<float>(cache.length() + t);
        float* rotation = buffers.rotations.data() + t * m_config.headDim;
        for (size_t j = 0; j < half; ++j) {
            float angle = position * m_invFrequencies[j];
            rotation[j] = std::cos(angle);
            rotation[half + j] = std::sin(angle);
        }
    }
    // Room for count more positions must exist before attention writes them. advance comes only
    // after all layers, so every layer sees the same start.
    cache.reserve(count);
    // Past the last layer's keys and values only the tokens whose logits are asked for matter.
    size_t first = allLogits ? 0 : count - 1;
    size_t rows = count - first;
    for (size_t i = 0; i < m_layers.size(); ++i) {
        const Layer& layer = m_layers[i];
        // Only the last layer narrows to rows. Its residual then points at the last kept rows of
        // x, which line up with attention's output rows.
        size_t kept = i + 1 == m_layers.size() ? rows : count;
        float* residual = x + (count - kept) * hidden;
        // The previous layer's MLP output joins the residual stream here.
        addAndNormalize(x, i == 0 ? nullptr : projected, layer.inputNorm.data(), count, normed);
        attention(layer, i, normed, count, kept, cache, buffers.attended.data());
        layer.o.multiply(buffers.attended.data(), kept, projected, m_pool);
        // Adds the attention output to the kept residual rows and normalises them as the MLP's
        // input.
        addAndNormalize(residual, projected, layer.postAttentionNorm.data(), kept, normed);
        // The MLP result is written into projected. The next layer's first addAndNormalize, or the
        // final one below, adds it to x.
        QuantizedMatrix::multiplyGated(layer.gate, layer.up, layer.down, siluProduct, normed, kept, gate, up,
                                       projected, m_pool);
    }
    cache.advance(count);
    // The last layer's MLP output is added to the kept rows before the final norm.
    addAndNormalize(x + first * hidden, projected, m_norm.data(), rows, normed);
    std::vector<float> logits(rows * m_config.vocabSize);
    const QuantizedMatrix& head = m_head ? *m_head : m_embedding;
    // The logits hold rows * vocabSize values, one row per kept token.
    head.multiply(normed, rows, logits.data(), m_pool);
    return logits;
}

// At most fewTokens tokens run on the calling thread; more are split across the pool.
void Qwen2Model::forEachToken(size_t tokens, const std::function<void(size_t, size_t)>& work) {
    if (tokens <= fewTokens)
        work(0, tokens);
    else
        m_pool.parallelFor(tokens, work);
}

// delta may be null. x is updated in place, and its normalised copy goes to out.
void Qwen2Model::addAndNormalize(float* x, const float* delta, const float* weight, size_t tokens,
                                 float* out) {
    size_t hidden = m_config.hiddenSize;
    float eps = m_config.rmsNormEps;
    forEachToken(tokens, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* row = x + t * hidden;
            if (delta)
                addTo(row, delta + t * hidden, hidden);
            rmsNorm(row, weight, hidden, eps, out + t * hidden);
        }
    });
}

} // namespace llm
