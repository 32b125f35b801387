#include "speech/RelativeAttention.h"

#include "speech/EncoderKernels.h"
#include "speech/ScopedThreadCount.h"
#include "speech/SpeechModel.h"

#include <ATen/Parallel.h>
#include <omp.h>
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

// A product whose sizes and strides are given at each call, so that its kernels are chosen once per process
// rather than once per recording length. It runs on the calling thread alone, so many threads can run it at
// once on different matrices.
class Product {
public:
    // inputs: the element type of both operands; outputs: of the results. rightTransposed: the right
    // matrix is read column by column (keys), else row by row (values).
    Product(DataType inputs, DataType outputs, bool rightTransposed) : inputs_(inputs), outputs_(outputs) {
        const dnnl::memory::desc left({runtime, runtime}, inputs, {runtime, 1});
        const dnnl::memory::desc right({runtime, runtime}, inputs,
                                       rightTransposed ? Dimensions{1, runtime} : Dimensions{runtime, 1});
        const dnnl::memory::desc out({runtime, runtime}, outputs, {runtime, 1});
        dnnl::primitive_attr attributes;
        attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        // oneDNN shares a primitive's work among the threads it was made for.
        const ScopedThreadCount oneThread(1);
        try {
            const dnnl::matmul::primitive_desc chosen(dnnl::matmul::desc(left, right, out), attributes,
                                                      cpuEngine());
            matmul_ = dnnl::matmul(chosen);
            scratchpad_ = chosen.scratchpad_desc();
        } catch (const dnnl::error& error) {
            throw SpeechError(std::string("cannot prepare the attention products: ") + error.what());
        }
    }

    struct Matrix {
        const void* data;
        Dimensions dimensions; // (rows, columns)
        Dimensions strides;
    };

    // out = left right
    void run(const Matrix& left, const Matrix& right, const Matrix& out) const {
        const auto memory = [](const Matrix& m, DataType type) {
            return dnnl::memory({m.dimensions, type, m.strides}, cpuEngine(), const_cast<void*>(m.data));
        };
        const at::Tensor scratch = at::empty({static_cast<int64_t>(scratchpad_.get_size())}, at::kByte);
        dnnl::stream stream(cpuEngine());
        matmul_.execute(stream,
                        {{DNNL_ARG_SRC, memory(left, inputs_)},
                         {DNNL_ARG_WEIGHTS, memory(right, inputs_)},
                         {DNNL_ARG_DST, memory(out, outputs_)},
                         {DNNL_ARG_SCRATCHPAD, dnnl::memory(scratchpad_, cpuEngine(), scratch.data_ptr())}});
        stream.wait();
    }

private:
    DataType inputs_;
    DataType outputs_;
    dnnl::matmul matmul_;
    dnnl::memory::desc scratchpad_;
};

struct AttentionProducts {
    Product scores;
    Product weightedSum;
};

// Scores always in float32, for the softmax; the context in the products' type, read by the next product.
const AttentionProducts& products(at::ScalarType type) {
    static const AttentionProducts float32{{DataType::f32, DataType::f32, true},
                                           {DataType::f32, DataType::f32, false}};
    if (type == at::kFloat)
        return float32;
    static const AttentionProducts bfloat16{{DataType::bf16, DataType::f32, true},
                                            {DataType::bf16, DataType::bf16, false}};
    return bfloat16;
}

} // namespace

RelativeAttention::RelativeAttention(int64_t frames, int64_t heads, int64_t headDim, int64_t scoreElements,
                                     at::ScalarType productType)
    : frames_(frames), heads_(heads), headDim_(headDim), productType_(productType),
      rowsPerItem_(std::clamp<int64_t>(scoreElements / (3 * frames), 1, frames)),
      threads_(at::get_num_threads()), scores_(at::empty({threads_, rowsPerItem_ * frames}, at::kFloat)),
      positionScores_(at::empty({threads_, rowsPerItem_ * (frames + rowsPerItem_ - 1)}, at::kFloat)),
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
    const auto check = [&](const at::Tensor& t, int64_t rows, int64_t columns) {
        TORCH_CHECK(t.scalar_type() == productType_ && t.is_contiguous() && t.dim() == 2 &&
                        t.size(0) >= rows && t.size(1) == columns,
                    "attention input has the wrong shape");
    };
    check(contentQueries, frames, d);
    check(positionQueries, frames, d);
    check(keysValues, frames, 2 * d);
    check(positionKeys, 2 * frames - 1, d);
    check(context, frames, d);
    TORCH_CHECK(at::get_num_threads() <= threads_, "attention runs on more threads than it has buffers for");
    const auto element = [](const at::Tensor& t, int64_t row, int64_t offset) -> const void* {
        return static_cast<const std::byte*>(t.data_ptr()) +
               (row * t.size(1) + offset) * static_cast<int64_t>(t.element_size());
    };
    const auto& product = products(productType_);
    const int64_t blocks = (frames + rowsPerItem_ - 1) / rowsPerItem_;
    // One item is one head's attention for a block of query rows; the items share nothing but their inputs.
    // They go to threads as these come free, so a thread that loses its core holds up one item only.
    const int64_t items = heads * blocks;
    const int threads = static_cast<int>(std::min<int64_t>(items, at::get_num_threads()));
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const int64_t slot = omp_get_thread_num();
        float* scores = scores_[slot].data_ptr<float>();
        float* positionScores = positionScores_[slot].data_ptr<float>();
        void* weights = weights_[slot].data_ptr();
#pragma omp for schedule(dynamic, 1)
        for (int64_t item = 0; item < items; ++item) {
            const int64_t head = item % heads;
            const int64_t row = item / heads * rowsPerItem_;
            const int64_t rows = std::min(rowsPerItem_, frames - row);
            // Query row + i, key j needs the position (row + i) - j, at index frames - 1 - row - i + j of the
            // table: the block needs the window of frames + rows - 1 positions starting at frames - row -
            // rows.
            const int64_t window = frames + rows - 1;
            const int64_t windowStart = frames - row - rows;
            const int64_t column = head * dk;
            product.scores.run({element(contentQueries, row, column), {rows, dk}, {d, 1}},
                               {element(keysValues, 0, column), {dk, frames}, {1, 2 * d}},
                               {scores, {rows, frames}, {frames, 1}});
            product.scores.run({element(positionQueries, row, column), {rows, dk}, {d, 1}},
                               {element(positionKeys, windowStart, column), {dk, window}, {1, d}},
                               {positionScores, {rows, window}, {window, 1}});
            if (productType_ == at::kFloat)
                kernels::attentionWeights(scores, positionScores, rows, frames, static_cast<float*>(weights),
                                          0, rows);
            else
                kernels::attentionWeights(scores, positionScores, rows, frames,
                                          static_cast<kernels::BFloat16Bits*>(weights), 0, rows);
            product.weightedSum.run({weights, {rows, frames}, {frames, 1}},
                                    {element(keysValues, 0, d + column), {frames, dk}, {2 * d, 1}},
                                    {element(context, row, column), {rows, dk}, {d, 1}});
        }
    }
}

} // namespace speech
