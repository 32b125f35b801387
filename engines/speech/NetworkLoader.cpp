/*
 * Builds a Network from a safetensors file. TensorReader finds each named tensor, checks its shape
 * against the expected one, converts it to float32 and copies it out of the mapping where needed.
 * loadNetwork reads the subsampling stack, each conformer layer, the LSTM prediction network and
 * the joint, in that order, releasing the file pages under each prefix once it has been read.
 * LinearLayer's constructor picks a bfloat16, int8 or float32 kernel for the requested format when
 * one is available, and otherwise keeps its own float32 copies; forward and run dispatch to
 * whichever path was picked.
 */
#include "safetensors/SafetensorsFile.h"
#include "speech/CpuLevel.h"
#include "speech/LinearLayer.h"
#include "speech/Network.h"

#include <cmath>

namespace speech {

namespace {

// Renders a shape such as [2,3] for error messages; an empty shape gives "[]".
std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? "," : "") + std::to_string(shape[i]);
    return text + "]";
}

class TensorReader {
public:
    // The reader copies every tensor it keeps, so the file can be unmapped after loading.
    explicit TensorReader(const safetensors::SafetensorsFile& file) : file_(file) {}

    at::Tensor get(const std::string& name, const std::vector<int64_t>& shape) const {
        at::Tensor tensor = mapped(name, shape);
        // mapped returns a tensor pointing into the file only for aligned F32 data; converted and
        // realigned tensors are already fresh. Comparing data pointers finds that case, so only
        // that case is cloned.
        return tensor.data_ptr() == file_.find(name)->data ? tensor.clone() : tensor;
    }

    // The named tensor as float32 with the given shape (as stored in the file), possibly pointing into the
    // mapping. Throws on the first mismatch.
    at::Tensor mapped(const std::string& name, const std::vector<int64_t>& shape) const {
        const auto* info = file_.find(name);
        if (!info)
            throw SpeechError("model file has no tensor " + name);
        if (info->shape != shape)
            throw SpeechError("model tensor " + name + " has shape " + shapeText(info->shape) +
                              ", expected " + shapeText(shape));
        // from_blob takes a non-const pointer.
        auto* data = const_cast<std::byte*>(info->data);
        switch (info->dtype) {
        case safetensors::DType::F32:
            // The mapping outlives the network; weights are never written.
            if (reinterpret_cast<uintptr_t>(data) % alignof(float) == 0)
                return at::from_blob(data, shape, at::kFloat);
            // For unaligned float data, the raw bytes are cloned as a byte tensor, whose fresh
            // storage is aligned, then reinterpreted as float and reshaped.
            return at::from_blob(data, {static_cast<int64_t>(info->byteSize)}, at::kByte)
                .clone()
                .view(at::kFloat)
                .view(shape);
        case safetensors::DType::BF16:
            // .to(kFloat) allocates a new float32 tensor, so half-precision tensors never point
            // into the file.
            return at::from_blob(data, shape, at::kBFloat16).to(at::kFloat);
        case safetensors::DType::F16:
            return at::from_blob(data, shape, at::kHalf).to(at::kFloat);
        default:
            throw SpeechError("model tensor " + name + " has dtype " +
                              std::string(safetensors::dtypeName(info->dtype)) + ", expected a float type");
        }
    }

    // When the config says there are no biases, a bias in the file is an error rather than being
    // ignored. Otherwise the result is an undefined tensor.
    at::Tensor optionalBias(const std::string& name, int64_t size, bool present) const {
        if (!present) {
            if (file_.find(name))
                throw SpeechError("model tensor " + name +
                                  " is present but the config says use_bias is false");
            return {};
        }
        return get(name, {size});
    }

    // A scale of a power of two is exact, so folding one into the weights changes no result.
    LinearLayer linear(const std::string& name, int64_t out, int64_t in, bool bias, WeightFormat format,
                       LinearEpilogue epilogue = LinearEpilogue::Store,
                       LinearOutput output = LinearOutput::Float32, double scale = 1) const {
        // The bias is checked first, so a wrong model width is named by its smallest tensor.
        at::Tensor b = bias ? get(name + ".bias", {out}) : at::Tensor();
        // The weight may still point into the mapping here. LinearLayer either hands it to a
        // kernel or clones it in its constructor.
        at::Tensor w = mapped(name + ".weight", {out, in});
        // For example, a scale of 0.5 multiplies both the weight and the bias, so the layer
        // outputs (W x + b) / 2.
        if (scale != 1) {
            w = w * scale;
            b = b.defined() ? b * scale : b;
        }
        return LinearLayer(std::move(w), std::move(b), format, epilogue, output);
    }

    // Linear layers with the same input as one product, their outputs side by side.
    LinearLayer stacked(const std::vector<std::string>& names, int64_t out, int64_t in, bool bias,
                        WeightFormat format) const {
        // Weights are joined along the output axis in the order of names. For q, k and v, each
        // with d outputs, this gives a (3d, in) matrix whose output row is [q | k | v]. Biases are
        // joined in the same order.
        std::vector<at::Tensor> weights, biases;
        for (const auto& name : names) {
            weights.push_back(mapped(name + ".weight", {out, in}));
            if (bias)
                biases.push_back(get(name + ".bias", {out}));
        }
        return LinearLayer(at::cat(weights), bias ? at::cat(biases) : at::Tensor(), format);
    }

    // Pointwise convolutions stored channels-last [out, 1, in] act as linear layers.
    LinearLayer pointwise(const std::string& name, int64_t out, int64_t in, bool bias, WeightFormat format,
                          LinearEpilogue epilogue = LinearEpilogue::Store) const {
        // view drops the unit middle axis, turning [out, 1, in] into [out, in].
        return LinearLayer(mapped(name + ".weight", {out, 1, in}).view({out, in}),
                           optionalBias(name + ".bias", out, bias), format, epilogue);
    }

    // Conv2d kernels stored channels-last [out, kh, kw, in] into PyTorch's [out, in, kh, kw].
    at::Tensor conv2d(const std::string& name, int64_t out, int64_t kernel, int64_t in) const {
        // The shape is checked in the stored layout; only afterwards is it permuted and made
        // contiguous.
        return get(name, {out, kernel, kernel, in}).permute({0, 3, 1, 2}).contiguous();
    }

    // Once everything under the prefix has been copied, its pages leave the process: the peak stays near
    // the converted model's size rather than the file's plus the copies.
    void release(const std::string& prefix) const {
        // Prefixes end in a dot, so "encoder.layers.1." does not also release layer 10's tensors.
        for (const auto& tensor : file_.tensors())
            if (tensor.name.starts_with(prefix))
                file_.releasePages(tensor);
    }

private:
    const safetensors::SafetensorsFile& file_;
};

} // namespace

LinearLayer::LinearLayer(at::Tensor weight, at::Tensor bias, WeightFormat format, LinearEpilogue epilogue,
                         LinearOutput output)
    : weight_(std::move(weight)), bias_(std::move(bias)), epilogue_(epilogue) {
    const auto int8 = Int8Linear::available();
    const auto float32 = Float32Linear::available();
    // Only the kernel for the requested format is tried. bfloat16 also needs a CPU level of at
    // least Avx512Bf16, and a ProductInput layer then outputs bfloat16.
    if (format == WeightFormat::BFloat16 && cpuLevel() >= CpuLevel::Avx512Bf16 && BFloat16Linear::available())
        bfloat16_ = std::make_shared<const BFloat16Linear>(
            weight_, bias_, epilogue_, output == LinearOutput::ProductInput ? at::kBFloat16 : at::kFloat);
    else if (format == WeightFormat::Int8 && int8)
        int8_ = std::make_shared<const Int8Linear>(weight_, bias_, epilogue_, *int8);
    else if (format == WeightFormat::Float32 && float32)
        float32_ = std::make_shared<const Float32Linear>(weight_, bias_, epilogue_, *float32);
    // Once a kernel holds the weights, the layer drops its own references to them.
    if (bfloat16_ || int8_ || float32_) {
        weight_ = at::Tensor();
        bias_ = at::Tensor();
    } else {
        // Without the format's kernels the layer keeps float32 weights of its own: the file is unmapped
        // later.
        weight_ = weight_.to(at::kFloat).clone();
        bias_ = bias_.defined() ? bias_.to(at::kFloat).clone() : bias_;
    }
}

at::ScalarType LinearLayer::inputType() const {
    // Only the bfloat16 kernel takes bfloat16 input.
    return bfloat16_ ? at::kBFloat16 : at::kFloat;
}

at::ScalarType LinearLayer::outputType() const {
    return bfloat16_ ? bfloat16_->outputType() : at::kFloat;
}

at::Tensor LinearLayer::forward(const at::Tensor& input) const {
    // A residual layer needs an existing output to add to, so it must be called through run.
    TORCH_CHECK(epilogue_ != LinearEpilogue::AddToOutput, "a residual layer adds to an output");
    if (bfloat16_ || int8_ || float32_) {
        const int64_t outputs = bfloat16_ ? bfloat16_->outputs()
                                : int8_   ? int8_->outputs()
                                          : float32_->outputs();
        // Allocates one output row per input row, as wide as the chosen kernel's output count.
        at::Tensor output = at::empty({input.size(0), outputs}, outputType());
        run(input, output);
        return output;
    }
    // Without a kernel, an undefined bias means no bias, and the Swish epilogue is applied as silu
    // afterwards.
    const at::Tensor y = at::linear(input, weight_, bias_);
    return epilogue_ == LinearEpilogue::Swish ? at::silu(y) : y;
}

void LinearLayer::run(const at::Tensor& input, at::Tensor& output) const {
    if (bfloat16_)
        bfloat16_->run(input, output);
    else if (int8_)
        int8_->run(input, output);
    else if (float32_)
        float32_->run(input, output);
    else if (epilogue_ == LinearEpilogue::AddToOutput)
        output.add_(at::linear(input, weight_, bias_));
    else
        output.copy_(forward(input));
}

std::unique_ptr<Network> loadNetwork(const ModelConfig& config, const safetensors::SafetensorsFile& file,
                                     WeightFormat format, const std::function<void(double)>& progress) {
    const TensorReader read(file);
    const int64_t d = config.modelDim;
    const int64_t c = config.subsamplingChannels;
    const int64_t ff = config.feedForwardDim;
    const int64_t heads = config.heads;
    const int64_t kernel = config.convKernel;
    const int64_t hidden = config.predictionHidden;
    const int64_t vocab = static_cast<int64_t>(config.vocabulary.size());
    const bool bias = config.linearBias;
    // Three ceiling halvings of the mel axis, since (n - 1) / 2 + 1 = ceil(n / 2). For example,
    // 128 bins go to 64, then 32, then 16, and 80 bins go to 40, then 20, then 10.
    const int64_t subsampledBins = (((config.melBins - 1) / 2 + 1 - 1) / 2 + 1 - 1) / 2 + 1;

    auto network =
        std::unique_ptr<Network>(new Network{config, MelFrontEnd(config), {}, {}, {}, {}, {}, {}, {}, {}});
    auto& sub = network->subsampling;
    const std::string pre = "encoder.pre_encode.";
    // A full 3×3 convolution from one input channel, followed by two pairs of depthwise 3×3 (one
    // input channel each) and pointwise 1×1 convolutions.
    sub.conv0Weight = read.conv2d(pre + "conv.0.weight", c, 3, 1);
    sub.conv0Bias = read.get(pre + "conv.0.bias", {c});
    sub.depthwise1Weight = read.conv2d(pre + "conv.2.weight", c, 3, 1);
    sub.depthwise1Bias = read.get(pre + "conv.2.bias", {c});
    sub.pointwise1Weight = read.conv2d(pre + "conv.3.weight", c, 1, c);
    sub.pointwise1Bias = read.get(pre + "conv.3.bias", {c});
    sub.depthwise2Weight = read.conv2d(pre + "conv.5.weight", c, 3, 1);
    sub.depthwise2Bias = read.get(pre + "conv.5.bias", {c});
    sub.pointwise2Weight = read.conv2d(pre + "conv.6.weight", c, 1, c);
    sub.pointwise2Bias = read.get(pre + "conv.6.bias", {c});
    // The output layer's input width is the channel count times the subsampled mel bins.
    sub.out = read.linear(pre + "out", d, c * subsampledBins, true, format);
    read.release(pre);

    for (int n = 0; n < config.layers; ++n) {
        const std::string p = "encoder.layers." + std::to_string(n) + ".";
        ConformerLayer layer;
        const auto norm = [&](const std::string& name, at::Tensor& weight, at::Tensor& normBias) {
            weight = read.get(p + name + ".weight", {d});
            normBias = read.get(p + name + ".bias", {d});
        };
        norm("norm_feed_forward1", layer.normFeedForward1Weight, layer.normFeedForward1Bias);
        // The half-step feed-forward modules: x + FF(x) / 2, the halving folded into the second weights.
        layer.feedForward1a = read.linear(p + "feed_forward1.linear1", ff, d, bias, format,
                                          LinearEpilogue::Swish, LinearOutput::ProductInput);
        layer.feedForward1b = read.linear(p + "feed_forward1.linear2", d, ff, bias, format,
                                          LinearEpilogue::AddToOutput, LinearOutput::Float32, 0.5);
        norm("norm_self_att", layer.normAttentionWeight, layer.normAttentionBias);
        layer.queryKeyValue =
            read.stacked({p + "self_attn.linear_q", p + "self_attn.linear_k", p + "self_attn.linear_v"}, d, d,
                         bias, format);
        layer.output =
            read.linear(p + "self_attn.linear_out", d, d, bias, format, LinearEpilogue::AddToOutput);
        // linear_pos is read without a bias whatever use_bias says.
        layer.position = read.linear(p + "self_attn.linear_pos", d, d, false, format, LinearEpilogue::Store,
                                     LinearOutput::ProductInput);
        // The per-head width d / heads relies on the config check that heads divides d.
        layer.positionBiasU = read.get(p + "self_attn.pos_bias_u", {heads, d / heads});
        layer.positionBiasV = read.get(p + "self_attn.pos_bias_v", {heads, d / heads});
        norm("norm_conv", layer.normConvWeight, layer.normConvBias);
        layer.pointwise1 = read.pointwise(p + "conv.pointwise_conv1", 2 * d, d, bias, format);
        layer.pointwise2 =
            read.pointwise(p + "conv.pointwise_conv2", d, d, bias, format, LinearEpilogue::AddToOutput);

        // Eval-mode batch norm folded into the depthwise convolution before it.
        const at::Tensor depthwise =
            read.get(p + "conv.depthwise_conv.weight", {d, kernel, 1}).permute({0, 2, 1});
        const at::Tensor depthwiseBias = read.optionalBias(p + "conv.depthwise_conv.bias", d, bias);
        // The batch norm computes bn(y) = scale·(y - mean) + beta with scale = gamma / sqrt(var +
        // 1e-5). Folding it gives weights × scale and bias (b - mean)·scale + beta, where b is
        // taken as 0 when the convolution has no bias.
        const at::Tensor scale = read.get(p + "conv.batch_norm.weight", {d}) /
                                 (read.get(p + "conv.batch_norm.running_var", {d}) + 1e-5).sqrt();
        const at::Tensor mean = read.get(p + "conv.batch_norm.running_mean", {d});
        layer.depthwiseWeight = (depthwise * scale.view({d, 1, 1})).view({d, kernel}).t().contiguous();
        layer.depthwiseBias = ((depthwiseBias.defined() ? depthwiseBias - mean : -mean) * scale +
                               read.get(p + "conv.batch_norm.bias", {d}))
                                  .contiguous();

        norm("norm_feed_forward2", layer.normFeedForward2Weight, layer.normFeedForward2Bias);
        layer.feedForward2a = read.linear(p + "feed_forward2.linear1", ff, d, bias, format,
                                          LinearEpilogue::Swish, LinearOutput::ProductInput);
        layer.feedForward2b = read.linear(p + "feed_forward2.linear2", d, ff, bias, format,
                                          LinearEpilogue::AddToOutput, LinearOutput::Float32, 0.5);
        norm("norm_out", layer.normOutWeight, layer.normOutBias);
        network->layers.push_back(std::move(layer));
        // Progress is split into layers + 1 steps, the last one covering the decoder and joint.
        // With 24 layers, the first report is 1/25.
        read.release(p);
        if (progress)
            progress(double(n + 1) / (config.layers + 1));
    }

    // The embedding has one row more than the vocabulary, at the blank's index.
    network->embedding = read.get("decoder.prediction.embed.weight", {vocab + 1, hidden});
    for (int n = 0; n < config.predictionLayers; ++n) {
        const std::string p = "decoder.prediction.dec_rnn.lstm." + std::to_string(n) + ".";
        // One matrix-vector product per step instead of two: decoding is bound by reading these weights.
        network->lstmWeight.push_back(
            at::cat({read.get(p + "Wx", {4 * hidden, hidden}), read.get(p + "Wh", {4 * hidden, hidden})}, 1));
        network->lstmBias.push_back(read.get(p + "bias", {4 * hidden}));
    }
    const int64_t joint = config.jointHidden;
    // The joint outputs the vocabulary, then the blank, then one logit per duration.
    const int64_t outputs = vocab + 1 + static_cast<int64_t>(config.durations.size());
    // The joint runs once per decoding step on one row; float32 is fastest there.
    network->jointEncoder = read.linear("joint.enc", joint, d, true, WeightFormat::Float32);
    network->jointPrediction = read.linear("joint.pred", joint, hidden, true, WeightFormat::Float32);
    network->jointOutput = read.linear("joint.joint_net.2", outputs, joint, true, WeightFormat::Float32);
    if (progress)
        progress(1.0);
    return network;
}

} // namespace speech
