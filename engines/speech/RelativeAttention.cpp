#include "speech/RelativeAttention.h"

#include "speech/SpeechModel.h"

#include <oneapi/dnnl/dnnl.hpp>

namespace speech {

namespace {

using Dimensions = dnnl::memory::dims;
constexpr auto runtime = DNNL_RUNTIME_DIM_VAL;

const dnnl::engine& cpuEngine() {
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

// A float32 batched product whose sizes and strides are given at each call, so that its kernels are chosen
// once per process rather than once per recording length.
class BatchedProduct {
public:
    // rightTransposed: the right matrices are read column by column (keys), else row by row (values).
    explicit BatchedProduct(bool rightTransposed) {
        const auto type = dnnl::memory::data_type::f32;
        const dnnl::memory::desc left({runtime, runtime, runtime}, type, {runtime, runtime, 1});
        const dnnl::memory::desc right({runtime, runtime, runtime}, type,
                                       rightTransposed ? Dimensions{runtime, 1, runtime}
                                                       : Dimensions{runtime, runtime, 1});
        dnnl::primitive_attr attributes;
        attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        try {
            const dnnl::matmul::primitive_desc chosen(dnnl::matmul::desc(left, right, left), attributes,
                                                      cpuEngine());
            matmul_ = dnnl::matmul(chosen);
            scratchpad_ = chosen.scratchpad_desc();
        } catch (const dnnl::error& error) {
            throw SpeechError(std::string("cannot prepare the attention products: ") + error.what());
        }
    }

    struct Matrices {
        const float* data;
        Dimensions dimensions; // (batch, rows, columns)
        Dimensions strides;
    };

    // out[b] = left[b] right[b]
    void run(const Matrices& left, const Matrices& right, const Matrices& out) const {
        const auto memory = [](const Matrices& m) {
            return dnnl::memory({m.dimensions, dnnl::memory::data_type::f32, m.strides}, cpuEngine(),
                                const_cast<float*>(m.data));
        };
        const at::Tensor scratch = at::empty({static_cast<int64_t>(scratchpad_.get_size())}, at::kByte);
        dnnl::stream stream(cpuEngine());
        matmul_.execute(stream,
                        {{DNNL_ARG_SRC, memory(left)},
                         {DNNL_ARG_WEIGHTS, memory(right)},
                         {DNNL_ARG_DST, memory(out)},
                         {DNNL_ARG_SCRATCHPAD, dnnl::memory(scratchpad_, cpuEngine(), scratch.data_ptr())}});
        stream.wait();
    }

private:
    dnnl::matmul matmul_;
    dnnl::memory::desc scratchpad_;
};

const BatchedProduct& scoreProduct() {
    static const BatchedProduct product(true);
    return product;
}

const BatchedProduct& weightedSum() {
    static const BatchedProduct product(false);
    return product;
}

} // namespace

RelativeAttention::RelativeAttention(int64_t frames, int64_t heads, int64_t headDim, int64_t scoreElements)
    : frames_(frames), heads_(heads), headDim_(headDim),
      rowsPerBlock_(std::clamp<int64_t>(scoreElements / (3 * frames * heads), 1, frames)),
      scores_(at::empty({heads * rowsPerBlock_ * frames}, at::kFloat)),
      positionScores_(at::empty({heads * rowsPerBlock_ * (frames + rowsPerBlock_ - 1)}, at::kFloat)) {}

at::Tensor RelativeAttention::run(const at::Tensor& contentQueries, const at::Tensor& positionQueries,
                                  const at::Tensor& keysAndValues, const at::Tensor& positionKeys) {
    const int64_t frames = frames_;
    const int64_t heads = heads_;
    const int64_t dk = headDim_;
    const int64_t d = heads * dk;
    const auto check = [](const at::Tensor& t, int64_t rows, int64_t columns) {
        TORCH_CHECK(t.scalar_type() == at::kFloat && t.is_contiguous() && t.dim() == 2 && t.size(0) == rows &&
                        t.size(1) == columns,
                    "attention input has the wrong shape");
        return t.data_ptr<float>();
    };
    const float* queryU = check(contentQueries, frames, d);
    const float* queryV = check(positionQueries, frames, d);
    const float* keys = check(keysAndValues, frames, 3 * d) + d;
    const float* values = keys + d;
    const float* positions = check(positionKeys, 2 * frames - 1, d);

    at::Tensor context = at::empty({frames, d}, at::kFloat);
    const int64_t blockRows = rowsPerBlock_;
    for (int64_t row = 0; row < frames; row += blockRows) {
        const int64_t rows = std::min(blockRows, frames - row);
        // Query row + i, key j needs the position (row + i) - j, at index frames - 1 - row - i + j of the
        // table: the block needs the window of frames + rows - 1 positions starting at frames - row - rows.
        const int64_t window = frames + rows - 1;
        const int64_t windowStart = frames - row - rows;
        const BatchedProduct::Matrices blockU{queryU + row * d, {heads, rows, dk}, {dk, d, 1}};
        const BatchedProduct::Matrices blockV{queryV + row * d, {heads, rows, dk}, {dk, d, 1}};
        const BatchedProduct::Matrices scoreBlock{
            scores_.data_ptr<float>(), {heads, rows, frames}, {rows * frames, frames, 1}};
        scoreProduct().run(blockU, {keys, {heads, dk, frames}, {dk, 1, 3 * d}}, scoreBlock);
        scoreProduct().run(
            blockV, {positions + windowStart * d, {heads, dk, window}, {dk, 1, d}},
            {positionScores_.data_ptr<float>(), {heads, rows, window}, {rows * window, window, 1}});
        // Row i of the block reads its window from column rows - 1 - i on.
        at::Tensor blockScores = scores_.slice(0, 0, heads * rows * frames).view({heads, rows, frames});
        blockScores.add_(
            positionScores_.as_strided({heads, rows, frames}, {rows * window, window - 1, 1}, rows - 1));
        at::_softmax_out(blockScores, blockScores, -1, false);
        weightedSum().run(scoreBlock, {values, {heads, frames, dk}, {dk, 3 * d, 1}},
                          {context.data_ptr<float>() + row * d, {heads, rows, dk}, {dk, d, 1}});
    }
    return context;
}

} // namespace speech
