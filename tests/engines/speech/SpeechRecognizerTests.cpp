/*
 * Tests the speech recognizer and model loader against fixture models. Audio is synthesized with
 * libsndfile into a scratch directory and transcribed by one recognizer shared across the input
 * tests, which check durations, empty results and SpeechError messages. Load failures come from
 * copies of a fixture whose safetensors header has one entry edited, and each copy must be refused
 * with a message naming the mismatch.
 */
#include "speech/SpeechModel.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <unistd.h>

namespace {

using namespace speech;

const std::filesystem::path fixtures = SPEECH_FIXTURES;

// Temporary directory named after the process id, so every Scratch in one process uses the same
// path; the destructor deletes it with all its contents, removing files another Scratch may still
// expect.
class Scratch {
public:
    Scratch()
        : path_(std::filesystem::temp_directory_path() / ("speech-test-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~Scratch() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes the sample count divided by channels as frames, by default as 16-bit PCM WAV; a failed
// ASSERT returns only from this helper, so the calling test goes on.
void writeAudio(const std::filesystem::path& path, int rate, int channels,
                const std::vector<float>& interleaved, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / size_t(channels)));
    sf_close(file);
}

// A 440 Hz sine of amplitude 0.3, the same on every channel of a frame; 8000 Hz, 1.5 s and 2
// channels give 12000 frames, 24000 samples.
std::vector<float> tone(int rate, double seconds, int channels) {
    std::vector<float> samples(static_cast<size_t>(rate * seconds) * size_t(channels));
    for (size_t i = 0; i < samples.size(); ++i) {
        size_t frame = i / size_t(channels);
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * double(frame) / rate));
    }
    return samples;
}

class SpeechRecognizerInput : public testing::Test {
protected:
    // Loaded once from the speaking fixture for the whole suite, so all tests here share one
    // recognizer.
    static void SetUpTestSuite() { recognizer_ = new Recognizer(SpeechModel::load(fixtures / "speaking")); }
    static void TearDownTestSuite() { delete recognizer_; }

    SpeechTranscript transcribe(const std::filesystem::path& path) {
        // A fresh decoder state per call keeps decoding from carrying over between files.
        auto state = recognizer_->makeDecoderState();
        return recognizer_->transcribe(path, state);
    }
    // Passes only on a SpeechError containing part; a normal return adds a failure, and other
    // exception types escape to gtest.
    void expectError(const std::filesystem::path& path, const std::string& part) {
        try {
            transcribe(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const SpeechError& error) {
            EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
        }
    }

    static Recognizer* recognizer_;
    Scratch scratch_;
};

Recognizer* SpeechRecognizerInput::recognizer_ = nullptr;

TEST_F(SpeechRecognizerInput, UnreadableFilesAreClearErrors) {
    expectError(scratch_ / "missing.wav", "cannot read audio file");
    std::ofstream(scratch_ / "empty.wav").close();
    expectError(scratch_ / "empty.wav", "cannot read audio file");
    std::ofstream(scratch_ / "text.wav") << "this is not audio at all, just some words in a file";
    expectError(scratch_ / "text.wav", "cannot read audio file");
}

TEST_F(SpeechRecognizerInput, TruncatedFileGivesAResultOrAnError) {
    writeAudio(scratch_ / "full.wav", 16000, 1, tone(16000, 1.0, 1));
    std::ifstream in(scratch_ / "full.wav", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the first half of a one-second file; a result no longer than one second or a
    // SpeechError both pass.
    std::ofstream(scratch_ / "cut.wav", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    try {
        const auto result = transcribe(scratch_ / "cut.wav");
        EXPECT_LE(result.durationSeconds, 1.0);
    } catch (const SpeechError&) {
    }
}

TEST_F(SpeechRecognizerInput, EmptyAndTinyRecordingsGiveEmptyText) {
    writeAudio(scratch_ / "zero.wav", 16000, 1, {});
    const auto zero = transcribe(scratch_ / "zero.wav");
    EXPECT_EQ(zero.text, "");
    EXPECT_EQ(zero.durationSeconds, 0.0);
    EXPECT_TRUE(zero.tokens.empty());
    // 0.01 s at 16 kHz is 160 frames.
    writeAudio(scratch_ / "tiny.wav", 16000, 1, tone(16000, 0.01, 1));
    EXPECT_EQ(transcribe(scratch_ / "tiny.wav").text, "");
}

TEST_F(SpeechRecognizerInput, OtherRatesAndChannelsAreConverted) {
    writeAudio(scratch_ / "stereo8k.wav", 8000, 2, tone(8000, 1.5, 2));
    const auto result = transcribe(scratch_ / "stereo8k.wav");
    // 8 kHz stereo for 1.5 s is 12000 frames, and the duration must still read 1.5 s.
    EXPECT_DOUBLE_EQ(result.durationSeconds, 1.5);
    EXPECT_NE(result.text, ""); // this fixture speaks on any input
    writeAudio(scratch_ / "float44k.flac", 44100, 1, tone(44100, 0.5, 1), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_DOUBLE_EQ(transcribe(scratch_ / "float44k.flac").durationSeconds, 0.5);
}

TEST_F(SpeechRecognizerInput, SilenceIsTranscribedWithoutFault) {
    // 32000 samples at 16 kHz is 2.0 s.
    writeAudio(scratch_ / "silence.wav", 16000, 1, std::vector<float>(32000, 0.f));
    const auto result = transcribe(scratch_ / "silence.wav");
    EXPECT_DOUBLE_EQ(result.durationSeconds, 2.0);
    for (const auto& token : result.tokens)
        EXPECT_LE(token.start, token.end);
}

TEST_F(SpeechRecognizerInput, RecordingsOverTheLimitAreRefused) {
    // 4,800,000 frames at 8 kHz is 600 s, twice the 300 s limit.
    writeAudio(scratch_ / "long.wav", 8000, 1, std::vector<float>(8000 * 600, 0.f));
    expectError(scratch_ / "long.wav", "the limit is 300 s");
    // A state not made by makeDecoderState must make raw-sample transcription throw.
    DecoderState wrong(1, 4);
    EXPECT_THROW(recognizer_->transcribe(std::vector<float>(100), wrong), SpeechError);
}

// Rewrites the fixture's weight file with one header entry changed.
void copyModelWithEdit(const std::filesystem::path& target,
                       const std::function<void(nlohmann::json&)>& edit) {
    std::filesystem::create_directories(target);
    std::filesystem::copy_file(fixtures / "bias" / "config.json", target / "config.json",
                               std::filesystem::copy_options::overwrite_existing);
    std::ifstream in(fixtures / "bias" / "model.safetensors", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A safetensors file begins with an 8-byte header length, then that many bytes of JSON header,
    // then the tensor data.
    uint64_t size = 0;
    std::memcpy(&size, bytes.data(), 8);
    auto header = nlohmann::json::parse(bytes.substr(8, size));
    edit(header);
    std::string text = header.dump();
    // The edit may change the header's length, so the new length is written; data offsets in the
    // header count from the end of the header, so the copied data stays valid.
    const uint64_t newSize = text.size();
    std::ofstream out(target / "model.safetensors", std::ios::binary);
    out.write(reinterpret_cast<const char*>(&newSize), 8);
    out << text << bytes.substr(8 + size);
}

// label names the test instance, edit changes the header, and message must appear in the load
// error.
struct WeightEdit {
    const char* label;
    std::function<void(nlohmann::json&)> edit;
    std::string message;
};

class SpeechModelLoadErrors : public testing::TestWithParam<WeightEdit> {};

TEST_P(SpeechModelLoadErrors, NameTheFirstMismatch) {
    Scratch scratch;
    copyModelWithEdit(scratch / "model", GetParam().edit);
    try {
        SpeechModel::load(scratch / "model");
        FAIL() << "loaded";
    } catch (const SpeechError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

const char* depthwise = "encoder.layers.1.conv.depthwise_conv.weight";

INSTANTIATE_TEST_SUITE_P(
    Edits, SpeechModelLoadErrors,
    testing::Values(WeightEdit{"missing",
                               [](nlohmann::json& h) {
                                   // Moves the entry to another key: its data stays, its expected
                                   // name is gone.
                                   h["renamed"] = h[depthwise];
                                   h.erase(depthwise);
                               },
                               std::string("no tensor ") + depthwise},
                    WeightEdit{"shape",
                               [](nlohmann::json& h) {
                                   // [20,32] becomes [32,20], keeping the element count.
                                   auto& shape = h["joint.enc.weight"]["shape"];
                                   std::swap(shape[0], shape[1]);
                               },
                               "joint.enc.weight has shape [32,20], expected [20,32]"},
                    WeightEdit{"dtype", [](nlohmann::json& h) { h["joint.pred.bias"]["dtype"] = "I32"; },
                               "joint.pred.bias has dtype I32"},
                    WeightEdit{"truncatedHeader",
                               [](nlohmann::json& h) {
                                   h["x"] = {{"dtype", "F32"}};
                               },
                               "no shape"}),
    [](const auto& info) { return std::string(info.param.label); });

// A missing directory, one with only config.json, and the plain config beside the bias weights
// must each throw.
TEST(SpeechModelLoad, MissingFilesAndBiasMismatchAreErrors) {
    Scratch scratch;
    EXPECT_THROW(SpeechModel::load(scratch / "nothing"), SpeechError);
    std::filesystem::create_directories(scratch / "nothing");
    std::filesystem::copy_file(fixtures / "bias" / "config.json", scratch / "nothing" / "config.json");
    EXPECT_THROW(SpeechModel::load(scratch / "nothing"), SpeechError);

    std::filesystem::create_directories(scratch / "mixed");
    std::filesystem::copy_file(fixtures / "plain" / "config.json", scratch / "mixed" / "config.json");
    std::filesystem::copy_file(fixtures / "bias" / "model.safetensors",
                               scratch / "mixed" / "model.safetensors");
    EXPECT_THROW(SpeechModel::load(scratch / "mixed"), SpeechError);
}

} // namespace
