/*
 * Checks the speech engine against golden tensors and JSON stored in each fixture folder, and
 * against slow forms written independently of the engine. Golden reads a fixture's safetensors and
 * JSON files. RecordingJoint wraps a real joint so the test can compare every logits row that
 * greedy decoding asks for. The parameterised suite runs each full-model test over four fixtures.
 * The other tests compare the front end with a direct DFT and a matrix DFT, and also check
 * relative position shifts, blocked attention, chunked subsampling, the exponential kernel,
 * bfloat16 rounding and weight formats.
 */
#include "safetensors/SafetensorsFile.h"
#include "speech/AudioFile.h"
#include "speech/EncoderKernels.h"
#include "speech/MelFrontEnd.h"
#include "speech/Network.h"
#include "speech/NetworkJoint.h"
#include "speech/RelativePositions.h"
#include "speech/SpeechModel.h"

#include <cmath>
#include <complex>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using namespace speech;

const std::filesystem::path fixtures = SPEECH_FIXTURES;

class Golden {
public:
    explicit Golden(const std::filesystem::path& folder)
        : file_(safetensors::SafetensorsFile::open(folder / "golden.safetensors")) {
        std::ifstream in(folder / "golden.json");
        json_ = nlohmann::json::parse(in);
    }

    // I64 entries become long tensors and everything else is read as float. The clone gives the
    // result its own storage, separate from the file's bytes.
    at::Tensor tensor(const std::string& name) const {
        const auto* info = file_.find(name);
        EXPECT_NE(info, nullptr) << name;
        const auto type = info->dtype == safetensors::DType::I64 ? at::kLong : at::kFloat;
        return at::from_blob(const_cast<std::byte*>(info->data), info->shape, type).clone();
    }
    const nlohmann::json& json() const { return json_; }

private:
    safetensors::SafetensorsFile file_;
    nlohmann::json json_;
};

// On a shape mismatch it returns infinity, so the caller's tolerance check fails as well and the
// failure cannot be missed.
double maxDifference(const at::Tensor& a, const at::Tensor& b) {
    EXPECT_EQ(a.sizes(), b.sizes());
    if (a.sizes() != b.sizes())
        return INFINITY;
    return (a - b).abs().max().item<double>();
}

at::Tensor samplesOf(const std::filesystem::path& wav) {
    const auto audio = readAudioFile(wav, 16000, 300);
    return at::tensor(at::ArrayRef<float>(audio.samples)).clone();
}

// Keeps a copy of the joint's logits at every decoding step.
class RecordingJoint : public TdtJoint {
public:
    explicit RecordingJoint(TdtJoint& joint) : joint_(joint) {}
    // The row is copied into a tensor, then returned unchanged, so recording has no effect on
    // decoding.
    std::span<const float> logits(int frame) override {
        const auto row = joint_.logits(frame);
        steps.push_back(at::tensor(at::ArrayRef<float>(row.data(), row.size())).clone());
        return row;
    }
    void emit(int token) override { joint_.emit(token); }

    std::vector<at::Tensor> steps;

private:
    TdtJoint& joint_;
};

class SpeechNetworkStages : public testing::TestWithParam<const char*> {};

// Each stage of the engine against the torch reference written from NeMo's code, in float32.
TEST_P(SpeechNetworkStages, MatchTheReference) {
    const auto folder = fixtures / GetParam();
    const Golden golden(folder);
    const auto model = SpeechModel::load(folder, WeightFormat::Float32);
    const Network& network = model->network();
    at::InferenceMode inference;

    const at::Tensor samples = samplesOf(folder / "audio.wav");
    // The front end gives one frame more than samples/160, so the slice keeps just the frames the
    // golden holds; for example 1000 samples give 7 frames and 6 are kept. The golden is stored
    // bins by frames, hence the transpose, and the error is measured relative to its largest
    // value.
    const at::Tensor power = network.frontEnd.powerSpectrum(samples).slice(0, 0, samples.size(0) / 160);
    const at::Tensor goldenPower = golden.tensor("power").t();
    EXPECT_LT(maxDifference(power, goldenPower) / goldenPower.abs().max().item<double>(), 1e-5);
    const at::Tensor features = network.frontEnd.features(samples);
    EXPECT_LT(maxDifference(features, golden.tensor("mel").t()), 1e-3);

    // From here on the reference features go in, so each stage is compared on its own.
    std::vector<at::Tensor> stages;
    // The callback fires once for the subsampled input and once after each layer, which is why it
    // expects layers + 1 stages.
    const at::Tensor encoded = network.encode(golden.tensor("mel").t().contiguous(),
                                              [&](int, const at::Tensor& x) { stages.push_back(x); });
    ASSERT_EQ(stages.size(), network.layers.size() + 1);
    EXPECT_LT(maxDifference(stages[0], golden.tensor("subsampled")), 1e-4);
    for (size_t n = 0; n < network.layers.size(); ++n)
        EXPECT_LT(maxDifference(stages[n + 1], golden.tensor("layer." + std::to_string(n))), 1e-4) << n;
    EXPECT_LT(maxDifference(encoded, golden.tensor("encoded")), 1e-4);

    // The predictor starts from zeros: one hidden and one cell tensor of 1 × predictionHidden for
    // each prediction layer.
    PredictorState state;
    for (int n = 0; n < network.config.predictionLayers; ++n) {
        state.hidden.push_back(at::zeros({1, network.config.predictionHidden}));
        state.cell.push_back(at::zeros({1, network.config.predictionHidden}));
    }
    const at::Tensor goldenTokens = golden.tensor("tokens");
    const at::Tensor goldenLogits = golden.tensor("logits");
    // The joint reads the golden encoder output, not the engine's, so any decoding error is not
    // mixed up with encoder error.
    NetworkJoint networkJoint(network, golden.tensor("encoded"), state);
    RecordingJoint joint(networkJoint);
    const auto tokens = decodeTdtGreedy(joint, static_cast<int>(encoded.size(0)),
                                        {network.config.blank(), network.config.durations, 10});
    ASSERT_EQ(static_cast<int64_t>(tokens.size()), goldenTokens.size(0));
    for (size_t i = 0; i < tokens.size(); ++i) {
        const auto row = goldenTokens[static_cast<int64_t>(i)];
        // Each golden token row holds three integers, compared in order with the TdtToken fields.
        EXPECT_EQ(tokens[i], (TdtToken{row[0].item<int>(), row[1].item<int>(), row[2].item<int>()})) << i;
    }
    ASSERT_EQ(static_cast<int64_t>(joint.steps.size()), goldenLogits.size(0));
    for (size_t i = 0; i < joint.steps.size(); ++i)
        EXPECT_LT(maxDifference(joint.steps[i], goldenLogits[static_cast<int64_t>(i)]), 1e-4) << "step " << i;
}

// The whole path from the WAV file: text, duration, token and word times exactly as the reference.
TEST_P(SpeechNetworkStages, TranscribeMatchesTheReferenceTranscript) {
    const auto folder = fixtures / GetParam();
    const Golden golden(folder);
    const Recognizer recognizer(SpeechModel::load(folder, WeightFormat::Float32));
    auto state = recognizer.makeDecoderState();
    const auto transcript = recognizer.transcribe(folder / "audio.wav", state);
    const auto& expected = golden.json();
    EXPECT_EQ(transcript.text, expected["text"].get<std::string>());
    // Duration must match exactly; token and word times may differ by at most 1e-9 seconds.
    EXPECT_DOUBLE_EQ(transcript.durationSeconds, expected["duration"].get<double>());
    ASSERT_EQ(transcript.tokens.size(), expected["tokens"].size());
    for (size_t i = 0; i < transcript.tokens.size(); ++i) {
        EXPECT_EQ(transcript.tokens[i].token, expected["tokens"][i]["token"].get<std::string>());
        EXPECT_NEAR(transcript.tokens[i].start, expected["tokens"][i]["start"].get<double>(), 1e-9);
        EXPECT_NEAR(transcript.tokens[i].end, expected["tokens"][i]["end"].get<double>(), 1e-9);
    }
    const auto words = mergeTokenTimings(transcript.tokens);
    ASSERT_EQ(words.size(), expected["words"].size());
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].word, expected["words"][i]["word"].get<std::string>());
        EXPECT_NEAR(words[i].start, expected["words"][i]["start"].get<double>(), 1e-9);
        EXPECT_NEAR(words[i].end, expected["words"][i]["end"].get<double>(), 1e-9);
    }
}

// The shipped weight format, and int8 on this CPU's instructions, decide the same tokens at the same times
// as float32.
TEST_P(SpeechNetworkStages, ShippedFormatGivesTheFloat32Transcript) {
    const auto folder = fixtures / GetParam();
    const Recognizer reference(SpeechModel::load(folder, WeightFormat::Float32));
    auto referenceState = reference.makeDecoderState();
    const auto expected = reference.transcribe(folder / "audio.wav", referenceState);
    EXPECT_FALSE(expected.tokens.empty());
    // Each format must give a transcript equal to the float32 one in every field, not just close
    // to it.
    for (const auto format : {shippedWeightFormat(), WeightFormat::Int8}) {
        const Recognizer faster(SpeechModel::load(folder, format));
        auto state = faster.makeDecoderState();
        EXPECT_EQ(faster.transcribe(folder / "audio.wav", state), expected) << static_cast<int>(format);
    }
}

// Every TEST_P above runs once for each of these four fixture folders.
INSTANTIATE_TEST_SUITE_P(Fixtures, SpeechNetworkStages,
                         testing::Values("bias", "plain", "speaking", "dictating"));

// Checks that do not share the reference's code path.
TEST(SpeechFrontEnd, FilterbankMatchesTorchaudioSlaney) {
    const Golden golden(fixtures / "bias");
    const MelFrontEnd frontEnd(ModelConfig::fromFile(fixtures / "bias" / "config.json"));
    EXPECT_LT(maxDifference(frontEnd.filterbank(), golden.tensor("fbank")), 1e-6);
}

// Builds the expected power by hand: a 0.97 pre-emphasis, 256 samples of zero padding on each
// side, and a 512-point DFT under a 400-point symmetric Hann window that starts at offset 56. For
// frame 3, n runs from 56 to 455, which reads samples 280 to 679.
TEST(SpeechFrontEnd, PowerSpectrumMatchesADirectDft) {
    const MelFrontEnd frontEnd(ModelConfig::fromFile(fixtures / "bias" / "config.json"));
    std::vector<float> signal(1000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(std::sin(0.05 * double(i)) +
                                       0.3 * std::cos(0.71 * double(i) * double(i) / 900));
    const at::Tensor power = frontEnd.powerSpectrum(at::tensor(at::ArrayRef<float>(signal)));
    // The padding gives one frame per 160-sample hop plus one: 1000 samples give 7 frames.
    ASSERT_EQ(power.size(0), 1000 / 160 + 1);

    std::vector<double> emphasised(signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        emphasised[i] = signal[i] - (i ? 0.97 * signal[i - 1] : 0.0);
    for (const int frame : {0, 3, 6}) {
        for (const int bin : {0, 1, 17, 100, 256}) {
            std::complex<double> sum;
            for (int n = 0; n < 512; ++n) {
                const int sample = frame * 160 - 256 + n;
                const int w = n - 56; // 400-sample symmetric Hann centred in 512
                if (sample < 0 || sample >= 1000 || w < 0 || w >= 400)
                    continue;
                const double window = 0.5 - 0.5 * std::cos(2 * M_PI * w / 399.0);
                sum += emphasised[static_cast<size_t>(sample)] * window *
                       std::polar(1.0, -2 * M_PI * bin * n / 512.0);
            }
            // The tolerance scales with the power, so loud bins get a relative bound and
            // near-silent bins an absolute one of about 1e-3.
            EXPECT_NEAR(power[frame][bin].item<double>(), std::norm(sum), 1e-3 * (1 + std::norm(sum)))
                << frame << " " << bin;
        }
    }
}

// The windowed DFT as one float32 matrix product over the padded frames, the slow form of the transform.
at::Tensor matrixPowerSpectrum(const at::Tensor& samples) {
    // The basis has 512 rows and 514 columns: cosines in the first 257 columns and negated sines
    // in the rest. Only rows 56 to 455, the window's span, are filled in.
    at::Tensor basis = at::zeros({512, 2 * 257}, at::kFloat);
    auto values = basis.accessor<float, 2>();
    for (int i = 0; i < 400; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * M_PI * i / 399.0);
        for (int k = 0; k < 257; ++k) {
            // k·(56+i) is reduced mod 512 in integers before the conversion, so the angle stays
            // accurate for high bins; the largest product, 256 × 455, fits in an int.
            const double angle = 2 * M_PI * double((k * (56 + i)) % 512) / 512.0;
            values[56 + i][k] = static_cast<float>(window * std::cos(angle));
            values[56 + i][257 + k] = static_cast<float>(-window * std::sin(angle));
        }
    }
    // The subtraction reads from the untouched samples, so each output uses the previous raw
    // sample and not one that has already been emphasised.
    at::Tensor emphasised = samples.clone();
    if (samples.size(0) > 1)
        emphasised.slice(0, 1).sub_(samples.slice(0, 0, -1), 0.97);
    const at::Tensor padded = at::constant_pad_nd(emphasised, {256, 256}, 0.0);
    // Windows of 512 taken every 160 samples from the padded signal give length/160 + 1 frames;
    // even an empty signal gives one frame of zeros.
    const at::Tensor spectrum = at::matmul(padded.unfold(0, 512, 160), basis);
    return spectrum.slice(1, 0, 257).pow(2) + spectrum.slice(1, 257).pow(2);
}

// Log mel, normalised per feature over the valid frames, from a power spectrum.
at::Tensor normalisedMel(const at::Tensor& power, const at::Tensor& filterbank, int64_t valid) {
    // Adding 2^-24 inside the log keeps silent bins finite.
    const at::Tensor mel =
        at::log(at::matmul(power.slice(0, 0, valid), filterbank.t()) + std::ldexp(1.0, -24));
    const at::Tensor mean = mel.mean(0, true);
    // The deviation divides by valid − 1, and 1e-5 is added after the square root; with fewer than
    // two valid frames the division would fail, so the caller handles that case first.
    const at::Tensor deviation = (mel - mean).pow(2).sum(0, true).div(double(valid - 1)).sqrt().add(1e-5);
    return (mel - mean) / deviation;
}

void expectSameAsTheMatrixProduct(const MelFrontEnd& frontEnd, const at::Tensor& samples) {
    const at::Tensor expected = matrixPowerSpectrum(samples);
    const at::Tensor power = frontEnd.powerSpectrum(samples);
    ASSERT_EQ(power.sizes(), expected.sizes());
    EXPECT_LE(maxDifference(power, expected), 1e-5 * expected.abs().max().item<double>());
    const int64_t valid = samples.size(0) / 160;
    const at::Tensor features = frontEnd.features(samples);
    // Under two full hops, for example 319 samples, the front end returns no feature frames at
    // all.
    if (valid < 2) {
        EXPECT_EQ(features.size(0), 0);
        return;
    }
    EXPECT_LT(maxDifference(features, normalisedMel(expected, frontEnd.filterbank(), valid)), 1e-3);
}

TEST(SpeechFrontEnd, FixtureFeaturesMatchTheMatrixProduct) {
    at::InferenceMode inference;
    for (const char* name : {"bias", "plain", "speaking"}) {
        SCOPED_TRACE(name);
        const MelFrontEnd frontEnd(ModelConfig::fromFile(fixtures / name / "config.json"));
        expectSameAsTheMatrixProduct(frontEnd, samplesOf(fixtures / name / "audio.wav"));
    }
}

// Lengths around the hop and the window, shorter than one window, and long enough to split across threads.
TEST(SpeechFrontEnd, RandomAudioFeaturesMatchTheMatrixProduct) {
    at::InferenceMode inference;
    const MelFrontEnd frontEnd(ModelConfig::fromFile(fixtures / "bias" / "config.json"));
    at::manual_seed(5);
    for (const int64_t length : {0,   1,   2,   159, 160,  161,  319,   320,   333,   399,         400,
                                 401, 511, 512, 513, 1000, 4567, 16000, 16001, 80037, 480000 + 123}) {
        SCOPED_TRACE(length);
        // Loud and quiet stretches, so that bins far below the loudest are compared too.
        const at::Tensor level = at::where(at::arange(length) % 7000 < 3500, 0.5, 1e-3).to(at::kFloat);
        expectSameAsTheMatrixProduct(frontEnd, at::randn({length}) * level);
    }
}

// Eight front ends are built at the same time and must give the same bits as one built alone, not
// merely close values. InferenceMode is thread-local, so each thread sets its own.
TEST(SpeechFrontEnd, FrontEndsBuiltOnManyThreadsAgree) {
    at::InferenceMode inference;
    const ModelConfig config = ModelConfig::fromFile(fixtures / "bias" / "config.json");
    const at::Tensor samples = at::randn({8000});
    const at::Tensor expected = MelFrontEnd(config).powerSpectrum(samples);
    std::vector<at::Tensor> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            at::InferenceMode threadInference;
            result = MelFrontEnd(config).powerSpectrum(samples);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_TRUE(at::equal(result, expected));
}

TEST(SpeechAttention, RelativeShiftPicksPositionIMinusJ) {
    for (const int64_t frames : {1, 2, 5}) {
        // Column c of the unshifted scores holds relative position (T-1) - c.
        const at::Tensor scores =
            at::arange(frames * (2 * frames - 1), at::kFloat).view({frames, 2 * frames - 1});
        const at::Tensor shifted = relativePositionShift(scores);
        for (int64_t i = 0; i < frames; ++i) {
            for (int64_t j = 0; j < frames; ++j) {
                const int64_t column = (frames - 1) - (i - j);
                EXPECT_EQ(shifted[i][j].item<float>(), scores[i][column].item<float>()) << i << "," << j;
            }
        }
    }
    // Row r of a three-frame table stands for position 2 − r: row 0 holds sin(2) in column 0, row
    // 4 holds cos(−2) in column 1, and row 2, position 0, holds sin 0 = 0.
    const at::Tensor table = relativePositions(3, 4);
    EXPECT_FLOAT_EQ(table[0][0].item<float>(), std::sin(2.0f));
    EXPECT_FLOAT_EQ(table[4][1].item<float>(), std::cos(-2.0f));
    EXPECT_FLOAT_EQ(table[2][0].item<float>(), 0.0f);
}

// Long recordings compute attention a block of query rows at a time; blocks of one to seven rows give the
// same encoder output as all rows at once.
TEST(SpeechAttention, BlockedScoresMatchTheWholeMatrix) {
    const auto folder = fixtures / "bias";
    at::InferenceMode inference;
    const auto model = SpeechModel::load(folder, WeightFormat::Float32);
    const at::Tensor mel = Golden(folder).tensor("mel").t().contiguous();
    const at::Tensor whole = model->network().encode(mel);
    const int64_t frames = whole.size(0);
    for (const int64_t rows : {1, 3, 7})
        EXPECT_LT(maxDifference(model->network().encode(mel, {}, rows * 3 * frames), whole), 1e-5) << rows;
}

// Long recordings are subsampled a chunk of output frames at a time; chunks of one to seven frames, which
// read across each other's edges and the recording's, give the same output as one chunk of every frame.
TEST(SpeechSubsampling, ChunksMatchTheWholeRecording) {
    const auto folder = fixtures / "bias";
    at::InferenceMode inference;
    const auto model = SpeechModel::load(folder, WeightFormat::Float32);
    const at::Tensor mel = Golden(folder).tensor("mel").t().contiguous();
    // Covers the full recording, the recording minus five frames, and a nine-frame piece, each
    // compared with a single chunk as long as the input.
    for (const int64_t frames : {mel.size(0), mel.size(0) - 5, int64_t(9)}) {
        const at::Tensor features = mel.slice(0, 0, frames);
        const at::Tensor whole = model->network().subsample(features, frames);
        for (const int64_t chunk : {1, 3, 7})
            EXPECT_LT(maxDifference(model->network().subsample(features, chunk), whole), 1e-5)
                << frames << " features, chunks of " << chunk;
    }
}

TEST(SpeechEncoderKernels, ExponentialMatchesTheLibrary) {
    // The inputs run close to the ends of float's exponent range on both sides, and the bound is a
    // relative error of 3e-7.
    for (const float x :
         {-87.f, -50.5f, -20.f, -1.f, -1e-3f, 0.f, 1e-6f, 0.34657f, 0.5f, 1.f, 10.f, 60.25f, 88.f})
        EXPECT_NEAR(kernels::exponential(x) / std::exp(x), 1.f, 3e-7f) << x;
}

// The passes store bfloat16 as libtorch converts to it: rounded to nearest, ties to even, NaN kept. The keys
// and values are stored as they are.
TEST(SpeechEncoderKernels, BFloat16StoresRoundAsLibtorch) {
    // bfloat16 keeps 7 fraction bits, so its values near 1 are 1/128 apart. This tie rounds down
    // to the even 1.0, while 1 + 3/256, halfway between 1 + 2/256 and 1 + 4/256, rounds up to 1 +
    // 4/256.
    const float tie = 1.f + 1.f / 256; // halfway between two bfloat16 values
    const std::vector<float> values{1.f,
                                    tie,
                                    1.f + 3.f / 256,
                                    -tie,
                                    1.f + 1.f / 200,
                                    3.4e38f,
                                    1e-40f,
                                    std::numeric_limits<float>::infinity(),
                                    std::nanf(""),
                                    -0.f,
                                    123.456f,
                                    -7.77e-5f};
    const auto width = static_cast<int64_t>(values.size());
    // Three copies of the values are placed one after another, each one width long.
    std::vector<float> projections;
    for (int third = 0; third < 3; ++third)
        projections.insert(projections.end(), values.begin(), values.end());
    const std::vector<float> noBias(values.size(), 0.f);
    std::vector<kernels::BFloat16Bits> u(values.size()), v(values.size()), keysValues(2 * values.size());
    kernels::attentionInputs(projections.data(), width, noBias.data(), noBias.data(), 1.f, u.data(), v.data(),
                             keysValues.data(), 0, 1);
    const at::Tensor expected =
        at::from_blob(const_cast<float*>(values.data()), {width}, at::kFloat).to(at::kBFloat16);
    for (int64_t i = 0; i < width; ++i) {
        // .x holds the raw bfloat16 bits. Both halves of keysValues must match them.
        const auto bits = static_cast<kernels::BFloat16Bits>(expected[i].item<at::BFloat16>().x);
        EXPECT_EQ(keysValues[i], bits) << values[i];
        EXPECT_EQ(keysValues[width + i], bits) << values[i];
    }
}

// The faster weight formats against float32 on the fixture recording.
TEST(SpeechWeightFormats, StayCloseToFloat32) {
    const auto folder = fixtures / "bias";
    at::InferenceMode inference;
    const Golden golden(folder);
    const at::Tensor mel = golden.tensor("mel").t().contiguous();
    const at::Tensor reference = golden.tensor("encoded");
    // bfloat16 and int8 encoder outputs must stay within 5% of the golden in relative norm.
    for (const auto format : {WeightFormat::BFloat16, WeightFormat::Int8}) {
        const auto model = SpeechModel::load(folder, format);
        const at::Tensor encoded = model->network().encode(mel);
        const double relative = (encoded - reference).norm().item<double>() / reference.norm().item<double>();
        EXPECT_LT(relative, 0.05) << static_cast<int>(format);
    }
}

} // namespace
