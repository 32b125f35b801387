#include "speech/BFloat16Linear.h"

#include "speech/SpeechModel.h"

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

} // namespace

struct BFloat16Linear::Primitive {
    int64_t inputs = 0;
    int64_t outputs = 0;
    LinearEpilogue epilogue = LinearEpilogue::Store;
    at::ScalarType output = at::kFloat;
    dnnl::matmul matmul;
    dnnl::memory::desc source, destination, scratchpad;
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
            dnnl::matmul::primitive_desc(dnnl::matmul::desc(matrix, matrix, result), cpuEngine());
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
    const at::Tensor scratch = at::empty({static_cast<int64_t>(p.scratchpad.get_size())}, at::kByte);
    const dnnl::memory scratchpad(p.scratchpad, cpuEngine(), scratch.data_ptr());
    dnnl::stream stream(cpuEngine());
    const auto execute = [&](void* source, void* destination) {
        std::unordered_map<int, dnnl::memory> arguments{
            {DNNL_ARG_SRC, dnnl::memory(p.source, cpuEngine(), source)},
            {DNNL_ARG_WEIGHTS, p.weights},
            {DNNL_ARG_DST, dnnl::memory(p.destination, cpuEngine(), destination)},
            {DNNL_ARG_SCRATCHPAD, scratchpad}};
        if (p.bias)
            arguments.emplace(DNNL_ARG_BIAS, p.bias);
        p.matmul.execute(stream, arguments);
    };
    const int64_t whole = rows / blockRows * blockRows;
    for (int64_t row = 0; row < whole; row += blockRows)
        execute(x[row].data_ptr(), output[row].data_ptr());
    if (whole < rows) {
        // The last rows go through a zero-padded block of their own; the padding rows' results are dropped,
        // so their output needs no clearing.
        at::Tensor source = at::zeros({blockRows, p.inputs}, at::kBFloat16);
        source.slice(0, 0, rows - whole).copy_(x.slice(0, whole, rows));
        at::Tensor destination = at::empty({blockRows, p.outputs}, p.output);
        if (p.epilogue == LinearEpilogue::AddToOutput)
            destination.slice(0, 0, rows - whole).copy_(output.slice(0, whole, rows));
        execute(source.data_ptr(), destination.data_ptr());
        output.slice(0, whole, rows).copy_(destination.slice(0, 0, rows - whole));
    }
    stream.wait();
}

} // namespace speech
