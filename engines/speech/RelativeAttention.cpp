#include "speech/RelativeAttention.h"

#include "speech/EncoderKernels.h"
#include "speech/ScopedThreadCount.h"
#include "speech/SpeechModel.h"

#include <ATen/Parallel.h>
#include <map>
#include <memory>
#include <mutex>
#include <oneapi/dnnl/dnnl.hpp>

namespace speech {

namespace {

using Dimensions = dnnl::memory::dims;
constexpr auto runtime = DNNL_RUNTIME_DIM_VAL;

const dnnl::engine& cpuEngine() {
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

using DataType = dnnl::memory::data_type;

// A batched product whose sizes and strides are given at each call, so that its kernels are chosen once per
// process rather than once per recording length. oneDNN fixes a primitive's thread count when it is made, so
// there is one primitive a thread count, made on first use.
class BatchedProduct {
public:
    // inputs: the element type of both operands; outputs: of the results. rightTransposed: the right
    // matrices are read column by column (keys), else row by row (values).
    BatchedProduct(DataType inputs, DataType outputs, bool rightTransposed)
        : inputs_(inputs), outputs_(outputs), rightTransposed_(rightTransposed) {}

    struct Matrices {
        const void* data;
        Dimensions dimensions; // (batch, rows, columns)
        Dimensions strides;
    };

    // out[b] = left[b] right[b]
    void run(const Matrices& left, const Matrices& right, const Matrices& out) const {
        // A short recording's products are too small to share out over every core: the threads would spend
        // longer meeting than multiplying, far longer while other programs hold some of the cores.
        const int64_t work =
            left.dimensions[0] * left.dimensions[1] * left.dimensions[2] * right.dimensions[2];
        const ScopedThreadCount threads(
            static_cast<int>(std::clamp<int64_t>(work / workPerThread, 1, omp_get_max_threads())));
        const Primitive& primitive = forThreads(omp_get_max_threads());
        const auto memory = [](const Matrices& m, DataType type) {
            return dnnl::memory({m.dimensions, type, m.strides}, cpuEngine(), const_cast<void*>(m.data));
        };
        const at::Tensor scratch =
            at::empty({static_cast<int64_t>(primitive.scratchpad.get_size())}, at::kByte);
        dnnl::stream stream(cpuEngine());
        primitive.matmul.execute(
            stream,
            {{DNNL_ARG_SRC, memory(left, inputs_)},
             {DNNL_ARG_WEIGHTS, memory(right, inputs_)},
             {DNNL_ARG_DST, memory(out, outputs_)},
             {DNNL_ARG_SCRATCHPAD, dnnl::memory(primitive.scratchpad, cpuEngine(), scratch.data_ptr())}});
        stream.wait();
    }

private:
    static constexpr int64_t workPerThread = int64_t(1) << 22; // multiply-adds, some 30 microseconds' work

    struct Primitive {
        dnnl::matmul matmul;
        dnnl::memory::desc scratchpad;
    };

    // Made while the OpenMP thread count is `threads`.
    const Primitive& forThreads(int threads) const {
        const std::lock_guard lock(mutex_);
        auto& slot = primitives_[threads];
        if (slot)
            return *slot;
        const dnnl::memory::desc left({runtime, runtime, runtime}, inputs_, {runtime, runtime, 1});
        const dnnl::memory::desc right({runtime, runtime, runtime}, inputs_,
                                       rightTransposed_ ? Dimensions{runtime, 1, runtime}
                                                        : Dimensions{runtime, runtime, 1});
        const dnnl::memory::desc out({runtime, runtime, runtime}, outputs_, {runtime, runtime, 1});
        dnnl::primitive_attr attributes;
        attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        try {
            const dnnl::matmul::primitive_desc chosen(dnnl::matmul::desc(left, right, out), attributes,
                                                      cpuEngine());
            slot = std::make_unique<Primitive>(Primitive{dnnl::matmul(chosen), chosen.scratchpad_desc()});
        } catch (const dnnl::error& error) {
            throw SpeechError(std::string("cannot prepare the attention products: ") + error.what());
        }
        return *slot;
    }

    DataType inputs_;
    DataType outputs_;
    bool rightTransposed_;
    mutable std::mutex mutex_;
    mutable std::map<int, std::unique_ptr<Primitive>> primitives_;
};

struct AttentionProducts {
    BatchedProduct scores;
    BatchedProduct weightedSum;
};

// Scores always in float32, for the softmax; the context in the products' type, read by the next product.
const AttentionProducts& products(at::ScalarType type) {
    static const AttentionProducts float32{{DataType::f32, DataType::f32, true},
                                           {DataType::f32, DataType::f32, false}};
    static const AttentionProducts bfloat16{{DataType::bf16, DataType::f32, true},
                                            {DataType::bf16, DataType::bf16, false}};
    return type == at::kFloat ? float32 : bfloat16;
}

constexpr int64_t scoresPerTask = 16 * 1024; // of the softmax, shared out over threads

} // namespace

RelativeAttention::RelativeAttention(int64_t frames, int64_t heads, int64_t headDim, int64_t scoreElements,
                                     at::ScalarType productType)
    : frames_(frames), heads_(heads), headDim_(headDim), productType_(productType),
      rowsPerBlock_(std::clamp<int64_t>(scoreElements / (3 * frames * heads), 1, frames)),
      scores_(at::empty({heads * rowsPerBlock_ * frames}, at::kFloat)),
      positionScores_(at::empty({heads * rowsPerBlock_ * (frames + rowsPerBlock_ - 1)}, at::kFloat)),
      weights_(productType == at::kFloat ? scores_ : at::empty(scores_.sizes(), productType)) {
    TORCH_CHECK(productType == at::kFloat || productType == at::kBFloat16,
                "attention products run in float32 or bfloat16");
}

void RelativeAttention::run(const at::Tensor& contentQueries, const at::Tensor& positionQueries,
                            const at::Tensor& keysValues, const at::Tensor& positionKeys,
                            at::Tensor& context) {
    const int64_t frames = frames_;
    const int64_t heads = heads_;
    const int64_t dk = headDim_;
    const int64_t d = heads * dk;
    const auto check = [&](const at::Tensor& t, at::ScalarType type, int64_t rows, int64_t columns) {
        TORCH_CHECK(t.scalar_type() == type && t.is_contiguous() && t.dim() == 2 && t.size(0) >= rows &&
                        t.size(1) == columns,
                    "attention input has the wrong shape");
    };
    check(contentQueries, productType_, frames, d);
    check(positionQueries, productType_, frames, d);
    check(keysValues, productType_, frames, 2 * d);
    check(positionKeys, productType_, 2 * frames - 1, d);
    check(context, productType_, frames, d);
    const auto element = [](const at::Tensor& t, int64_t offset) -> const void* {
        return static_cast<const std::byte*>(t.data_ptr()) + offset * static_cast<int64_t>(t.element_size());
    };
    const int64_t kvStride = 2 * d;

    const auto& product = products(productType_);
    const int64_t blockRows = rowsPerBlock_;
    for (int64_t row = 0; row < frames; row += blockRows) {
        const int64_t rows = std::min(blockRows, frames - row);
        // Query row + i, key j needs the position (row + i) - j, at index frames - 1 - row - i + j of the
        // table: the block needs the window of frames + rows - 1 positions starting at frames - row - rows.
        const int64_t window = frames + rows - 1;
        const int64_t windowStart = frames - row - rows;
        product.scores.run({element(contentQueries, row * d), {heads, rows, dk}, {dk, d, 1}},
                           {element(keysValues, 0), {heads, dk, frames}, {dk, 1, kvStride}},
                           {scores_.data_ptr(), {heads, rows, frames}, {rows * frames, frames, 1}});
        product.scores.run({element(positionQueries, row * d), {heads, rows, dk}, {dk, d, 1}},
                           {element(positionKeys, windowStart * d), {heads, dk, window}, {dk, 1, d}},
                           {positionScores_.data_ptr(), {heads, rows, window}, {rows * window, window, 1}});
        at::parallel_for(
            0, heads * rows, std::max<int64_t>(1, scoresPerTask / frames), [&](int64_t begin, int64_t end) {
                if (productType_ == at::kFloat)
                    kernels::attentionWeights(scores_.data_ptr<float>(), positionScores_.data_ptr<float>(),
                                              rows, frames, weights_.data_ptr<float>(), begin, end);
                else
                    kernels::attentionWeights(
                        scores_.data_ptr<float>(), positionScores_.data_ptr<float>(), rows, frames,
                        reinterpret_cast<kernels::BFloat16Bits*>(weights_.data_ptr()), begin, end);
            });
        product.weightedSum.run({weights_.data_ptr(), {heads, rows, frames}, {rows * frames, frames, 1}},
                                {element(keysValues, d), {heads, frames, dk}, {dk, kvStride, 1}},
                                {element(context, row * d), {heads, rows, dk}, {dk, d, 1}});
    }
}

} // namespace speech
