/*
 * Feeds interleaved 48 kHz stereo sine buffers through a RecordingSignalPath and reads the file it
 * writes back through libsndfile, checking the format, the samples, and the level and band
 * callbacks. makePath joins a SampleRateConverter, a WavFileWriter and two callbacks that append
 * to a Captured record, which also logs the order of the calls as 'l' or 'b'. The tests read
 * Captured right after process returns, so they rely on the callbacks having run by then. Further
 * cases cover resampler state across buffer boundaries, buffers sent after close, a missing
 * converter, splitting of long buffers, stereo downmix and a disk-full write failure imposed with
 * RLIMIT_FSIZE.
 */
#include "Audio/RecordingSignalPath.h"
#include "LogLines.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <numbers>
#include <sndfile.h>
#include <sys/resource.h>

namespace {

// The header libsndfile reported for a file, plus its samples as floats.
struct WavContents {
    SF_INFO info{};
    std::vector<float> samples;
};

// Returns empty samples and a zeroed SF_INFO when the file cannot be opened, so the callers' later
// checks fail instead of crashing. The sample vector is sized to the frame count, which holds the
// whole file because the path writes mono.
WavContents readWav(const QString& path) {
    WavContents contents;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &contents.info);
    // With a null handle, sf_strerror reports why the last sf_open failed.
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file)
        return contents;
    contents.samples.resize(static_cast<size_t>(contents.info.frames));
    sf_readf_float(file, contents.samples.data(), contents.info.frames);
    sf_close(file);
    return contents;
}

// Interleaved stereo at 48 kHz: a sine on both channels.
std::vector<float> stereoSine(double hz, double amplitude, size_t frames, size_t offset) {
    // The offset continues the phase across calls. The buffer built with offset 1024 starts
    // exactly where the 1024-frame buffer at offset 0 ended, so the pieces join into one unbroken
    // sine.
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i + offset) / 48000));
    return samples;
}

// Records what the two callbacks delivered, with order holding one 'l' per level and one 'b' per
// band list in call order.
struct Captured {
    std::vector<float> levels;
    std::vector<std::vector<float>> bands;
    std::vector<char> order;
};

// Captured is taken by reference, so it must outlive the returned path. A rate of 0 asks
// SampleRateConverter::make for a converter at 0 Hz, which the empty-file test relies on.
std::unique_ptr<RecordingSignalPath> makePath(const QString& file, Captured& captured, double rate = 48000,
                                              int channels = 2) {
    return std::make_unique<RecordingSignalPath>(
        SampleRateConverter::make(rate, channels), std::make_unique<WavFileWriter>(file),
        [&captured](float level) {
            captured.levels.push_back(level);
            captured.order.push_back('l');
        },
        [&captured](std::vector<float> bands) {
            captured.bands.push_back(std::move(bands));
            captured.order.push_back('b');
        });
}

struct LevelCase {
    double amplitude;
    float expected;
};

class LevelOfSine : public ::testing::TestWithParam<LevelCase> {};

// 1600 samples of 440 Hz at 16 kHz are exactly 44 cycles, so the RMS is amplitude / √2. Amplitude
// 0.0141421 gives RMS 0.01, expected 0.3226. Amplitude 0.25 gives about 0.177, which is above 1/6,
// so full scale.
TEST_P(LevelOfSine, FollowsTheRmsCurve) {
    std::vector<float> samples(1600);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<float>(GetParam().amplitude * std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
    EXPECT_NEAR(level(samples.data(), samples.size()), GetParam().expected, 0.005);
}

// RMS 0.01 (amplitude 0.01414) shows about 0.32; RMS 1/6 or more shows full scale.
INSTANTIATE_TEST_SUITE_P(Levels, LevelOfSine,
                         ::testing::Values(LevelCase{0, 0}, LevelCase{0.0141421, 0.3226f}, LevelCase{0.25, 1},
                                           LevelCase{4, 1}));

// Both a zero count and a null pointer must give 0 rather than dividing by zero or reading memory.
TEST(SignalLevel, IsZeroForNoSamples) {
    float sample = 1;
    EXPECT_EQ(level(&sample, 0), 0);
    EXPECT_EQ(level(nullptr, 10), 0);
}

// 47 buffers of 1024 frames, starting at offsets 0 through 47104, make about one second of input.
TEST(RecordingSignalPath, WritesSixteenKilohertzMonoPcmAndPostsLevelsBeforeBands) {
    ScratchDirectory directory;
    Captured captured;
    auto path = makePath(directory.file("rec.wav"), captured);
    const size_t buffer = 1024;
    for (size_t offset = 0; offset < 48000; offset += buffer)
        path->process(stereoSine(440, 0.25, buffer, offset).data(), buffer);
    path->close();

    auto wav = readWav(directory.file("rec.wav"));
    EXPECT_EQ(wav.info.samplerate, 16000);
    EXPECT_EQ(wav.info.channels, 1);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // One second of input, less what the resampler still holds back.
    EXPECT_GT(wav.info.frames, 16000 - 300);
    EXPECT_LE(wav.info.frames, 16000 + 32);
    // A sine of amplitude 0.25 in, its level out.
    EXPECT_NEAR(*std::max_element(wav.samples.begin() + 1000, wav.samples.end()), 0.25, 0.01);
    ASSERT_FALSE(captured.levels.empty());
    // The RMS of a 0.25 sine is about 0.177, at least 1/6, so the level curve tested above puts it
    // at full scale.
    EXPECT_FLOAT_EQ(captured.levels.back(), 1.0f);
    // Bands start once 512 converted samples have arrived; every band list follows its buffer's level.
    EXPECT_LT(captured.bands.size(), captured.levels.size());
    // Each 1024-frame buffer yields about 341 samples at 16 kHz, so 512 are gathered only by the
    // second buffer, or the third once the resampler's hold-back is counted. That leaves at most
    // two levels without bands.
    EXPECT_GE(captured.bands.size(), captured.levels.size() - 2);
    EXPECT_EQ(captured.order.front(), 'l');
    for (size_t i = 1; i < captured.order.size(); ++i) {
        if (captured.order[i] == 'b') {
            EXPECT_EQ(captured.order[i - 1], 'l');
        }
    }
    for (const auto& bands : captured.bands) {
        EXPECT_EQ(bands.size(), 7u);
    }
}

// Eight buffers of 2048 silent stereo frames, about 683 converted samples each, are enough to fill
// the 512-sample band window. The path is never closed, so the callbacks must already have fired
// during process.
TEST(RecordingSignalPath, SilenceGivesZeroLevelsAndBands) {
    ScratchDirectory directory;
    Captured captured;
    auto path = makePath(directory.file("rec.wav"), captured);
    std::vector<float> silence(2048 * 2, 0);
    for (int i = 0; i < 8; ++i)
        path->process(silence.data(), 2048);
    ASSERT_FALSE(captured.bands.empty());
    for (float level : captured.levels)
        EXPECT_EQ(level, 0);
    EXPECT_EQ(captured.bands.back(), std::vector<float>(7, 0));
}

// One 4096-frame buffer and sixteen 256-frame pieces must give the same output to within one
// 16-bit step (1/32768). That only holds if the resampler's filter state carries over between
// calls. Only the common length is compared, since the two runs may hold back different tails.
TEST(RecordingSignalPath, KeepsTheResamplerStateAcrossBuffers) {
    ScratchDirectory directory;
    Captured whole;
    Captured split;
    auto input = stereoSine(1000, 0.3, 4096, 0);
    auto one = makePath(directory.file("one.wav"), whole);
    one->process(input.data(), 4096);
    one->close();
    auto pieces = makePath(directory.file("pieces.wav"), split);
    for (size_t offset = 0; offset < 4096; offset += 256)
        pieces->process(input.data() + offset * 2, 256);
    pieces->close();
    auto a = readWav(directory.file("one.wav")).samples;
    auto b = readWav(directory.file("pieces.wav")).samples;
    ASSERT_GT(a.size(), 1000u);
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        ASSERT_NEAR(a[i], b[i], 1.0 / 32768) << "sample " << i;
}

TEST(RecordingSignalPath, DropsBuffersAfterClose) {
    ScratchDirectory directory;
    Captured captured;
    auto path = makePath(directory.file("rec.wav"), captured);
    auto input = stereoSine(440, 0.1, 4096, 0);
    path->process(input.data(), 4096);
    path->close();
    // The frame count after close is the baseline that a later process call must not change.
    auto written = readWav(directory.file("rec.wav")).info.frames;
    auto posted = captured.levels.size();
    path->process(input.data(), 4096);
    EXPECT_EQ(readWav(directory.file("rec.wav")).info.frames, written);
    EXPECT_EQ(captured.levels.size(), posted);
}

// Rate 0 gives the path no converter: it still writes a valid 16 kHz header, but with zero frames,
// and it posts no levels.
TEST(RecordingSignalPath, WithoutAConverterWritesAnEmptyFile) {
    ScratchDirectory directory;
    Captured captured;
    auto path = makePath(directory.file("rec.wav"), captured, 0, 2);
    auto input = stereoSine(440, 0.1, 1024, 0);
    path->process(input.data(), 1024);
    path->close();
    auto wav = readWav(directory.file("rec.wav"));
    EXPECT_EQ(wav.info.frames, 0);
    EXPECT_EQ(wav.info.samplerate, 16000);
    EXPECT_TRUE(captured.levels.empty());
}

// 8 frames at 48 kHz are under 3 output samples, all of which the resampler keeps, so neither
// callback fires.
TEST(RecordingSignalPath, ABufferTheResamplerHoldsBackSendsNothing) {
    ScratchDirectory directory;
    Captured captured;
    auto path = makePath(directory.file("rec.wav"), captured);
    auto input = stereoSine(440, 0.1, 8, 0);
    path->process(input.data(), 8);
    EXPECT_TRUE(captured.levels.empty());
    EXPECT_TRUE(captured.bands.empty());
}

// A single 48000-frame buffer must be cut into chunks of at most kMaxInputFrames, each posting its
// own level. That makes the level count at least 48000 / kMaxInputFrames.
TEST(RecordingSignalPath, SplitsLongBuffers) {
    ScratchDirectory directory;
    Captured captured;
    auto path = makePath(directory.file("rec.wav"), captured);
    auto input = stereoSine(440, 0.1, 48000, 0);
    path->process(input.data(), 48000);
    path->close();
    EXPECT_GT(readWav(directory.file("rec.wav")).info.frames, 16000 - 300);
    EXPECT_GE(captured.levels.size(), 48000 / SampleRateConverter::kMaxInputFrames);
}

struct DownmixCase {
    const char* name;
    double left;
    double right;
    double expectedPeak;
};

class Downmix : public ::testing::TestWithParam<DownmixCase> {};

TEST_P(Downmix, KeepsEachMicrophoneAtItsLevel) {
    ScratchDirectory directory;
    Captured captured;
    auto path = makePath(directory.file("rec.wav"), captured);
    const size_t buffer = 1024;
    for (size_t offset = 0; offset < 48000; offset += buffer) {
        auto samples = stereoSine(440, 1, buffer, offset);
        for (size_t i = 0; i < buffer; ++i) {
            samples[2 * i] *= static_cast<float>(GetParam().left);
            samples[2 * i + 1] *= static_cast<float>(GetParam().right);
        }
        path->process(samples.data(), buffer);
    }
    path->close();
    auto wav = readWav(directory.file("rec.wav"));
    // More than 2000 samples ensures that the window after the skipped first 1000 spans many
    // cycles of the sine.
    ASSERT_GT(wav.samples.size(), 2000u);
    float peak = 0;
    for (auto it = wav.samples.begin() + 1000; it != wav.samples.end(); ++it)
        peak = std::max(peak, std::abs(*it));
    EXPECT_NEAR(peak, GetParam().expectedPeak, 0.01);
}

// A microphone wired to one side leaves the other silent or at its noise floor.
INSTANTIATE_TEST_SUITE_P(Cases, Downmix,
                         ::testing::Values(DownmixCase{"bothSides", 0.25, 0.25, 0.25},
                                           DownmixCase{"leftOnly", 0.25, 0, 0.25},
                                           DownmixCase{"rightOnly", 0, 0.25, 0.25},
                                           DownmixCase{"leftOverNoiseFloor", 0.25, 0.0001, 0.25},
                                           DownmixCase{"loudOnBothSides", 0.9, 0.9, 0.9},
                                           DownmixCase{"unequalSides", 0.4, 0.2, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames of 16-bit mono PCM in a WAV file still being written: its size past the 44-byte header.
qint64 framesOnDisk(const QString& file) {
    // For example, 8236 bytes on disk gives (8236 − 44) / 2 = 4096 frames.
    return (QFileInfo(file).size() - 44) / 2;
}

// Writes beyond the current size of the file fail while it lives, as on a full disk.
class FileSizeLimit {
public:
    // Only the soft limit changes, and the hard limit is kept. SIGXFSZ is ignored before the limit
    // drops, so a write past the limit fails with an error instead of killing the test process.
    explicit FileSizeLimit(qint64 bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the handler, so the signal stays ignored for as long as the low
    // limit is in force.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // Copies are forbidden so the previous limit and handler are restored exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// Two paths get the same three 4096-frame buffers, but the faulty one writes its second buffer
// under a size limit equal to its current file size. The faulty file must lack exactly that
// buffer's frames, log one warning, and then go on writing the third buffer normally.
TEST(RecordingSignalPath, AFailedWriteLosesOnlyItsOwnBuffer) {
    ScratchDirectory directory;
    Captured faultyCapture;
    Captured referenceCapture;
    auto faulty = makePath(directory.file("faulty.wav"), faultyCapture);
    auto reference = makePath(directory.file("reference.wav"), referenceCapture);
    const size_t buffer = 4096;
    auto input = stereoSine(440, 0.25, buffer * 3, 0);
    // Index 1 starts at 4096 × 2 floats into the interleaved input.
    auto piece = [&](int index) { return input.data() + static_cast<size_t>(index) * buffer * 2; };

    LogLines log;
    faulty->process(piece(0), buffer);
    reference->process(piece(0), buffer);
    auto before = framesOnDisk(directory.file("faulty.wav"));
    // The first buffer must already be on disk so that the limit falls after real data.
    ASSERT_GT(before, 0);
    {
        // The block scope lifts the limit before any further process call.
        FileSizeLimit full(QFileInfo(directory.file("faulty.wav")).size());
        faulty->process(piece(1), buffer);
    }
    reference->process(piece(1), buffer);
    // The frames the reference gained from the second buffer are the span the faulty file should
    // be missing.
    auto lost = framesOnDisk(directory.file("reference.wav")) - before;
    ASSERT_GT(lost, 0);
    EXPECT_EQ(framesOnDisk(directory.file("faulty.wav")), before);
    EXPECT_EQ(log.matching("WARN Audio write failed: ").size(), 1);
    faulty->process(piece(2), buffer);
    reference->process(piece(2), buffer);
    faulty->close();
    reference->close();
    // Levels are still sent for the buffer that was not written.
    EXPECT_EQ(faultyCapture.levels.size(), referenceCapture.levels.size());

    auto written = readWav(directory.file("faulty.wav"));
    auto whole = readWav(directory.file("reference.wav"));
    ASSERT_EQ(written.info.frames, whole.info.frames - lost);
    // Expected samples are the reference samples with the span [before, before + lost) cut out.
    std::vector<float> expected(whole.samples.begin(), whole.samples.begin() + before);
    expected.insert(expected.end(), whole.samples.begin() + before + lost, whole.samples.end());
    EXPECT_EQ(written.samples, expected);
}

// Constructing a writer for a path whose folder does not exist must throw AudioFileError.
TEST(WavFileWriter, FailsForAFolderThatDoesNotExist) {
    EXPECT_THROW(WavFileWriter("/nonexistent-folder/rec.wav"), AudioFileError);
}

} // namespace
