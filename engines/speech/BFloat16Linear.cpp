#include "speech/BFloat16Linear.h"

#include "speech/ScopedThreadCount.h"
#include "speech/SpeechModel.h"

#include <omp.h>
#include <oneapi/dnnl/dnnl.hpp>
#include <unordered_map>

namespace speech {

namespace {

using DataType = dnnl::memory::data_type;
using Layout = dnnl::memory::format_tag;

const dnnl::engine& cpuEngine() {
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

// Whole blocks go to threads as they come free once there are enough of them that the threads' last blocks
// end close together; fewer blocks are each shared among all threads. Sharing a block makes every thread
// wait for the slowest at each block, and a thread that loses its core to another program makes that the
// time of a scheduler slice.
bool handsOutWholeBlocks(int64_t blocks, int threads) {
    constexpr int64_t blocksPerThread = 3;
    return threads > 1 && blocks >= blocksPerThread * threads;
}

int64_t aligned(size_t bytes) {
    constexpr size_t alignment = 64;
    return static_cast<int64_t>((bytes + alignment - 1) / alignment * alignment);
}

} // namespace

struct BFloat16Linear::Primitive {
    int64_t inputs = 0;
    int64_t outputs = 0;
    LinearEpilogue epilogue = LinearEpilogue::Store;
    at::ScalarType output = at::kFloat;
    dnnl::matmul matmul;         // shares one block among the threads
    dnnl::matmul singleThreaded; // one block on the calling thread, for blocks handed out whole
    dnnl::memory::desc source, destination, scratchpad, singleThreadedScratchpad;
    dnnl::memory weights; // in the layout the kernel chose
    dnnl::memory bias;    // empty without a bias
    at::Tensor biasValues;
};

BFloat16Linear::BFloat16Linear(const at::Tensor& weight, const at::Tensor& bias, LinearEpilogue epilogue,
                               at::ScalarType output)
    : primitive_(std::make_unique<Primitive>()) {
    TORCH_CHECK(output == at::kFloat || (output == at::kBFloat16 && epilogue != LinearEpilogue::AddToOutput),
                "a bfloat16 linear layer stores float32, or bfloat16 where it adds to nothing");
    auto& p = *primitive_;
    p.outputs = weight.size(0);
    p.inputs = weight.size(1);
    p.epilogue = epilogue;
    p.output = output;
    p.source = dnnl::memory::desc({blockRows, p.inputs}, DataType::bf16, Layout::ab);
    p.destination = dnnl::memory::desc({blockRows, p.outputs},
                                       output == at::kFloat ? DataType::f32 : DataType::bf16, Layout::ab);
    const dnnl::memory::desc anyWeights({p.inputs, p.outputs}, DataType::bf16, Layout::any);
    const dnnl::memory::desc biasLayout({1, p.outputs}, DataType::f32, Layout::ab);

    dnnl::post_ops operations;
    if (epilogue == LinearEpilogue::Swish)
        operations.append_eltwise(1.f, dnnl::algorithm::eltwise_swish, 1.f, 0.f);
    if (epilogue == LinearEpilogue::AddToOutput)
        operations.append_sum(1.f);
    dnnl::primitive_attr attributes;
    attributes.set_post_ops(operations);
    attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    const auto description = bias.defined()
                                 ? dnnl::matmul::desc(p.source, anyWeights, biasLayout, p.destination)
                                 : dnnl::matmul::desc(p.source, anyWeights, p.destination);
    try {
        const dnnl::matmul::primitive_desc chosen(description, attributes, cpuEngine());
        p.matmul = dnnl::matmul(chosen);
        p.scratchpad = chosen.scratchpad_desc();
        {
            // oneDNN divides a primitive's work among the threads it was made for; this one reads the
            // same packed weights.
            const ScopedThreadCount oneThread(1);
            const auto singleDescription =
                bias.defined()
                    ? dnnl::matmul::desc(p.source, chosen.weights_desc(), biasLayout, p.destination)
                    : dnnl::matmul::desc(p.source, chosen.weights_desc(), p.destination);
            const dnnl::matmul::primitive_desc single(singleDescription, attributes, cpuEngine());
            p.singleThreaded = dnnl::matmul(single);
            p.singleThreadedScratchpad = single.scratchpad_desc();
        }
        // The row-major (out, in) matrix is the kernel's (in, out) matrix in column-major order; one reorder
        // converts and packs it.
        const at::Tensor values = weight.to(at::kFloat).contiguous();
        dnnl::memory rowMajor({{p.inputs, p.outputs}, DataType::f32, Layout::ba}, cpuEngine(),
                              values.data_ptr());
        p.weights = dnnl::memory(chosen.weights_desc(), cpuEngine());
        dnnl::stream stream(cpuEngine());
        dnnl::reorder(rowMajor, p.weights).execute(stream, rowMajor, p.weights);
        stream.wait();
        if (bias.defined()) {
            p.biasValues = bias.to(at::kFloat).contiguous().view({1, p.outputs}).clone();
            p.bias = dnnl::memory(biasLayout, cpuEngine(), p.biasValues.data_ptr());
        }
    } catch (const dnnl::error& error) {
        throw SpeechError(std::string("cannot prepare a bfloat16 linear layer: ") + error.what());
    }
}

BFloat16Linear::~BFloat16Linear() = default;

bool BFloat16Linear::available() {
    static const bool supported = [] {
        const dnnl::memory::desc matrix({blockRows, blockRows}, DataType::bf16, Layout::ab);
        const dnnl::memory::desc result({blockRows, blockRows}, DataType::f32, Layout::ab);
        try {
            const dnnl::matmul::primitive_desc probe(dnnl::matmul::desc(matrix, matrix, result), cpuEngine());
            return true;
        } catch (const dnnl::error&) {
            return false;
        }
    }();
    return supported;
}

int64_t BFloat16Linear::inputs() const {
    return primitive_->inputs;
}

int64_t BFloat16Linear::outputs() const {
    return primitive_->outputs;
}

at::ScalarType BFloat16Linear::outputType() const {
    return primitive_->output;
}

void BFloat16Linear::run(const at::Tensor& input, at::Tensor& output) const {
    const auto& p = *primitive_;
    const int64_t rows = input.size(0);
    TORCH_CHECK(input.dim() == 2 && input.size(1) == p.inputs, "linear input has the wrong shape");
    TORCH_CHECK(output.scalar_type() == p.output && output.is_contiguous() && output.size(0) == rows &&
                    output.size(1) == p.outputs,
                "linear output has the wrong shape");
    const at::Tensor x = input.to(at::kBFloat16).contiguous(); // in place where it already is
    const auto execute = [&](const dnnl::matmul& matmul, dnnl::stream& stream, const dnnl::memory& scratchpad,
                             void* source, void* destination) {
        std::unordered_map<int, dnnl::memory> arguments{
            {DNNL_ARG_SRC, dnnl::memory(p.source, cpuEngine(), source)},
            {DNNL_ARG_WEIGHTS, p.weights},
            {DNNL_ARG_DST, dnnl::memory(p.destination, cpuEngine(), destination)},
            {DNNL_ARG_SCRATCHPAD, scratchpad}};
        if (p.bias)
            arguments.emplace(DNNL_ARG_BIAS, p.bias);
        matmul.execute(stream, arguments);
    };
    const int64_t whole = rows / blockRows * blockRows;
    const int threads = omp_get_max_threads();
    const bool handedOut = handsOutWholeBlocks(whole / blockRows, threads);
    if (handedOut) {
        // Plain pointers in the threads: the tensors are the caller's, made in its inference mode.
        auto* source = static_cast<std::byte*>(x.data_ptr());
        auto* destination = static_cast<std::byte*>(output.data_ptr());
        const int64_t sourceRow = p.inputs * static_cast<int64_t>(x.element_size());
        const int64_t destinationRow = p.outputs * static_cast<int64_t>(output.element_size());
        const int64_t scratchBytes = aligned(p.singleThreadedScratchpad.get_size());
        const at::Tensor scratch = at::empty({threads * scratchBytes}, at::kByte);
        auto* scratchBase = static_cast<std::byte*>(scratch.data_ptr());
#pragma omp parallel num_threads(threads)
        {
            const dnnl::memory scratchpad(p.singleThreadedScratchpad, cpuEngine(),
                                          scratchBase + omp_get_thread_num() * scratchBytes);
            dnnl::stream stream(cpuEngine());
#pragma omp for schedule(dynamic, 1) nowait
            for (int64_t row = 0; row < whole; row += blockRows)
                execute(p.singleThreaded, stream, scratchpad, source + row * sourceRow,
                        destination + row * destinationRow);
            stream.wait();
        }
        if (whole == rows)
            return;
    }
    const at::Tensor scratch = at::empty({static_cast<int64_t>(p.scratchpad.get_size())}, at::kByte);
    const dnnl::memory scratchpad(p.scratchpad, cpuEngine(), scratch.data_ptr());
    dnnl::stream stream(cpuEngine());
    if (!handedOut)
        for (int64_t row = 0; row < whole; row += blockRows)
            execute(p.matmul, stream, scratchpad, x[row].data_ptr(), output[row].data_ptr());
    if (whole < rows) {
        // The last rows go through a zero-padded block of their own; the padding rows' results are dropped,
        // so their output needs no clearing.
        at::Tensor source = at::zeros({blockRows, p.inputs}, at::kBFloat16);
        source.slice(0, 0, rows - whole).copy_(x.slice(0, whole, rows));
        at::Tensor destination = at::empty({blockRows, p.outputs}, p.output);
        if (p.epilogue == LinearEpilogue::AddToOutput)
            destination.slice(0, 0, rows - whole).copy_(output.slice(0, whole, rows));
        execute(p.matmul, stream, scratchpad, source.data_ptr(), destination.data_ptr());
        stream.wait();
        output.slice(0, whole, rows).copy_(destination.slice(0, 0, rows - whole));
    }
    stream.wait();
}

} // namespace speech
