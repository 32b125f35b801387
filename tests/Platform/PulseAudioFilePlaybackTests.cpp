#include "Platform/AudioServer/PulseAudioFilePlayback.h"
#include "Platform/AudioServer/PulseAudioInputEngine.h"
#include "Support/LogCapture.h"
#include "Support/OwnSoundServer.h"
#include "Support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <numbers>
#include <optional>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The player once the file is read; rethrows the failure of the read.
std::shared_ptr<AudioFilePlayer> opened(AudioFilePlayback& playback, const QString& path) {
    auto future = playback.open(path);
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
    return future.result();
}

constexpr double kFileSeconds = 3;
constexpr double kStartHz = 500;
constexpr double kSweepHzPerSecond = 500;
constexpr double kWindowSeconds = 0.01;
// The sweep's amplitude is 0.5; anything far below it is silence.
constexpr double kSilenceRms = 0.05;
// A sample below this is silence, as a corked stream and an idle sink give exact zeros.
constexpr float kSilentSample = 1e-3f;
// How far a pitch-derived position may stray from the one a faultless playback gives. On a busy
// machine the stream may run dry for a fragment or two, which delays what follows.
constexpr double kPositionTolerance = 0.025;
// How much of the file may seem to go missing or play twice where a sound starts or stops. To mix a
// stream in at once when it starts or stops, the sink takes back what it had rendered ahead, but not
// what its monitor had delivered already: up to one of the recording's 10 ms fragments.
constexpr double kBoundaryTolerance = 0.015;

struct FileFormat {
    const char* name;
    int sampleRate;
    int channels;
    int format;
};

// What the archive holds.
constexpr FileFormat kArchiveFormat{"Archive", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16};

// A sine sweeping up at a constant rate, the same on every channel: the pitch heard at any moment gives
// the position in the file, whatever the latency and the sample rates on the way.
void writeSweep(const QString& path, const FileFormat& format) {
    auto frames = static_cast<size_t>(kFileSeconds * format.sampleRate);
    auto channels = static_cast<size_t>(format.channels);
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / format.sampleRate;
        double phase = 2 * std::numbers::pi * (kStartHz * t + kSweepHzPerSecond * t * t / 2);
        std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(i * channels), channels,
                    static_cast<float>(0.5 * std::sin(phase)));
    }
    SF_INFO info{};
    info.samplerate = format.sampleRate;
    info.channels = format.channels;
    info.format = format.format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    sf_close(file);
}

// One stretch of sound in a recording: where it starts and ends, and a window at a time where in the
// recording the window lies and which position in the file its pitch names, all in seconds.
struct Stretch {
    double soundStart = 0;
    double soundEnd = 0;
    std::vector<double> times;
    std::vector<double> positions;

    // Where in the file the sound starts and ends, by the pace of its windows.
    double startPosition() const { return soundStart - lag(); }
    double endPosition() const { return soundEnd - lag(); }
    // How far the positions stray from a steady advance at the recording's own pace.
    double drift() const {
        double worst = 0;
        for (size_t i = 0; i < times.size(); ++i)
            worst = std::max(worst, std::abs(times[i] - positions[i] - lag()));
        return worst;
    }

private:
    // How far the recording lags the file, as most of its windows say.
    double lag() const {
        std::vector<double> lags;
        for (size_t i = 0; i < times.size(); ++i)
            lags.push_back(times[i] - positions[i]);
        std::ranges::nth_element(lags, lags.begin() + static_cast<std::ptrdiff_t>(lags.size() / 2));
        return lags[lags.size() / 2];
    }
};

struct Hearing {
    std::vector<Stretch> stretches;
    // Silence at the end of the recording, after the last sound.
    double trailingSilence = 0;
};

// For failure messages: each stretch as the file's "from→to s" at its time in the recording.
std::string describe(const Hearing& hearing) {
    std::string text;
    for (const auto& stretch : hearing.stretches)
        text += QString("[%1→%2 s at %3 s] ")
                    .arg(stretch.startPosition(), 0, 'f', 4)
                    .arg(stretch.endPosition(), 0, 'f', 4)
                    .arg(stretch.soundStart, 0, 'f', 4)
                    .toStdString();
    return text;
}

// The time and pitch of one window, from its rising zero crossings placed between samples by
// interpolation.
std::optional<std::pair<double, double>> pitchAt(const float* samples, size_t count, double rate) {
    std::vector<double> crossings;
    for (size_t i = 1; i < count; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0)
            crossings.push_back(static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    }
    // A few periods give too rough a pitch, as where a pause cut the window.
    if (crossings.size() < 3 || crossings.back() - crossings.front() < 0.6 * static_cast<double>(count))
        return std::nullopt;
    // Nor are the periods around a cut periods of the sweep.
    double shortest = crossings[1] - crossings[0], longest = shortest;
    for (size_t i = 2; i < crossings.size(); ++i) {
        shortest = std::min(shortest, crossings[i] - crossings[i - 1]);
        longest = std::max(longest, crossings[i] - crossings[i - 1]);
    }
    if (longest > shortest * 1.1)
        return std::nullopt;
    double span = crossings.back() - crossings.front();
    double hertz = static_cast<double>(crossings.size() - 1) * rate / span;
    return std::pair{(crossings.front() + crossings.back()) / 2 / rate, hertz};
}

Hearing hear(const std::vector<float>& recording, double rate) {
    Hearing hearing;
    auto window = static_cast<size_t>(rate * kWindowSeconds);
    std::optional<Stretch> current;
    size_t lastLoud = 0;
    auto close = [&] {
        // Sound in a window that was not loud is too short to count.
        size_t end = lastLoud + window;
        while (end > lastLoud && std::abs(recording[end - 1]) < kSilentSample)
            --end;
        current->soundEnd = static_cast<double>(end) / rate;
        if (!current->positions.empty())
            hearing.stretches.push_back(std::move(*current));
        current.reset();
    };
    for (size_t start = 0; start + window <= recording.size(); start += window) {
        const float* samples = recording.data() + start;
        double energy = 0;
        for (size_t i = 0; i < window; ++i)
            energy += static_cast<double>(samples[i]) * samples[i];
        if (std::sqrt(energy / static_cast<double>(window)) < kSilenceRms) {
            if (current)
                close();
            if (!hearing.stretches.empty())
                hearing.trailingSilence += kWindowSeconds;
            continue;
        }
        hearing.trailingSilence = 0;
        if (!current) {
            size_t first = start;
            while (std::abs(recording[first]) < kSilentSample)
                ++first;
            current.emplace();
            current->soundStart = static_cast<double>(first) / rate;
        }
        lastLoud = start;
        if (auto pitch = pitchAt(samples, window, rate)) {
            current->times.push_back(static_cast<double>(start) / rate + pitch->first);
            current->positions.push_back((pitch->second - kStartHz) / kSweepHzPerSecond);
        }
    }
    if (current)
        close();
    return hearing;
}

// Records what reaches the test server's null sink (its first channel) through the application's own
// recording engine.
class SinkListener {
public:
    bool start() {
        m_engine.selectDevice("vsink.monitor");
        auto format = m_engine.inputFormat();
        if (format.sampleRate <= 0)
            return false;
        m_rate = format.sampleRate;
        auto channels = static_cast<size_t>(format.channels);
        m_engine.installTap([this, channels](const float* frames, size_t count) {
            std::lock_guard lock(m_mutex);
            for (size_t i = 0; i < count; ++i)
                m_samples.push_back(frames[i * channels]);
        });
        try {
            m_engine.start();
        } catch (const AudioEngineError& error) {
            ADD_FAILURE() << error.what();
            return false;
        }
        return true;
    }

    // The null sink renders its first block in advance, before the recording asked for short ones, and
    // the start of a sound played meanwhile would not reach the recording.
    bool waitForSilence() {
        return waitUntil(
            [&] {
                std::lock_guard lock(m_mutex);
                return !m_samples.empty();
            },
            10s);
    }

    Hearing hearing() {
        std::lock_guard lock(m_mutex);
        return hear(m_samples, m_rate);
    }

    // Waits until some stretch names a position at or beyond the given one.
    bool waitToHear(double position) {
        return waitUntil(
            [&] {
                auto heard = hearing();
                return std::ranges::any_of(heard.stretches, [&](const Stretch& s) {
                    return !s.positions.empty() && s.positions.back() >= position;
                });
            },
            10s);
    }

    // Waits until the recording ends in silence, after the given number of stretches.
    bool waitForSilenceAfter(size_t stretches) {
        return waitUntil(
            [&] {
                auto heard = hearing();
                return heard.stretches.size() >= stretches && heard.trailingSilence >= 0.3;
            },
            10s);
    }

private:
    PulseAudioInputEngine m_engine;
    std::mutex m_mutex;
    std::vector<float> m_samples;
    double m_rate = 0;
};

int sinkInputCount() {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "sink-inputs"});
    if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0)
        return -1;
    return static_cast<int>(
        QString::fromUtf8(pactl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size());
}

class PulseAudioFilePlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty())
            GTEST_SKIP() << "needs pulseaudio";
        m_sharedServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", m_server.address().toUtf8());
        writeSweep(m_file, kArchiveFormat);
    }
    void TearDown() override {
        m_listener.reset();
        m_server.kill();
        qputenv("PULSE_SERVER", m_sharedServer);
    }

    void startServerAndListen() {
        ASSERT_TRUE(m_server.start());
        m_listener = std::make_unique<SinkListener>();
        ASSERT_TRUE(m_listener->start());
        ASSERT_TRUE(m_listener->waitForSilence());
    }

    ScratchDirectory m_directory;
    OwnSoundServer m_server{m_directory.file("server")};
    QByteArray m_sharedServer;
    const QString m_file = m_directory.file("recording.wav");
    PulseAudioFilePlayback m_playback;
    std::unique_ptr<SinkListener> m_listener;
};

class FileFormatTest : public PulseAudioFilePlaybackTest, public ::testing::WithParamInterface<FileFormat> {};

TEST_P(FileFormatTest, PlaysTheWholeFileAtItsOwnPaceAndFromTheStartAgainAfterTheEnd) {
    writeSweep(m_file, GetParam());
    startServerAndListen();
    auto player = opened(m_playback, m_file);
    int stops = 0;
    player->setStoppedHandler([&] { ++stops; });
    player->play();
    ASSERT_TRUE(m_listener->waitForSilenceAfter(1));
    EXPECT_TRUE(waitUntil([&] { return stops == 1; })) << "the end is announced once";
    auto heard = m_listener->hearing();
    ASSERT_EQ(heard.stretches.size(), 1U) << describe(heard);
    const auto& whole = heard.stretches[0];
    EXPECT_NEAR(whole.startPosition(), 0, kBoundaryTolerance) << describe(heard);
    EXPECT_NEAR(whole.endPosition(), kFileSeconds, kBoundaryTolerance) << describe(heard);
    EXPECT_LT(whole.drift(), kPositionTolerance);
    // At the end the stream is drained and gone.
    EXPECT_TRUE(waitUntil([] { return sinkInputCount() == 0; }));

    player->play();
    ASSERT_TRUE(m_listener->waitForSilenceAfter(2));
    heard = m_listener->hearing();
    ASSERT_EQ(heard.stretches.size(), 2U) << describe(heard);
    EXPECT_NEAR(heard.stretches[1].startPosition(), 0, kBoundaryTolerance) << describe(heard);
    EXPECT_NEAR(heard.stretches[1].endPosition(), kFileSeconds, kBoundaryTolerance) << describe(heard);
    EXPECT_LT(heard.stretches[1].drift(), kPositionTolerance);
    EXPECT_TRUE(waitUntil([&] { return stops == 2; }));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FileFormatTest,
    ::testing::Values(kArchiveFormat, FileFormat{"StereoFloat", 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                      FileFormat{"Mono24Bit", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseAudioFilePlaybackTest, PlayAfterPauseGoesOnWherePauseStopped) {
    startServerAndListen();
    auto player = opened(m_playback, m_file);
    int stops = 0;
    player->setStoppedHandler([&] { ++stops; });
    player->play();
    for (double pausedAt : {0.8, 1.9}) {
        ASSERT_TRUE(m_listener->waitToHear(pausedAt));
        player->pause();
        auto before = m_listener->hearing().stretches.size();
        ASSERT_TRUE(m_listener->waitForSilenceAfter(before));
        EXPECT_EQ(sinkInputCount(), 1);
        EXPECT_EQ(stops, 0) << "a pause is no stop";
        player->play();
    }
    ASSERT_TRUE(m_listener->waitForSilenceAfter(3));
    auto heard = m_listener->hearing();
    ASSERT_EQ(heard.stretches.size(), 3U) << describe(heard);
    EXPECT_NEAR(heard.stretches[0].startPosition(), 0, kBoundaryTolerance) << describe(heard);
    EXPECT_NEAR(heard.stretches[2].endPosition(), kFileSeconds, kBoundaryTolerance) << describe(heard);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_LT(heard.stretches[i].drift(), kPositionTolerance) << i;
    // Each stretch starts where the one before it stopped.
    for (size_t i = 1; i < 3; ++i)
        EXPECT_NEAR(heard.stretches[i].startPosition(), heard.stretches[i - 1].endPosition(),
                    kBoundaryTolerance)
            << describe(heard);
}

TEST_F(PulseAudioFilePlaybackTest, APauseBeforeTheStreamIsReadyHoldsItAtTheStart) {
    startServerAndListen();
    auto player = opened(m_playback, m_file);
    player->play();
    player->pause();
    ASSERT_TRUE(waitUntil([] { return sinkInputCount() == 1; }));
    player->play();
    ASSERT_TRUE(m_listener->waitForSilenceAfter(1));
    auto heard = m_listener->hearing();
    ASSERT_EQ(heard.stretches.size(), 1U) << describe(heard);
    EXPECT_NEAR(heard.stretches[0].startPosition(), 0, kBoundaryTolerance) << describe(heard);
    EXPECT_NEAR(heard.stretches[0].endPosition(), kFileSeconds, kBoundaryTolerance) << describe(heard);
}

TEST_F(PulseAudioFilePlaybackTest, DestroyingAPlayingPlayerSilencesAndRemovesItsStream) {
    startServerAndListen();
    auto player = opened(m_playback, m_file);
    player->play();
    ASSERT_TRUE(m_listener->waitToHear(0.5));
    player.reset();
    ASSERT_TRUE(m_listener->waitForSilenceAfter(1));
    EXPECT_LT(m_listener->hearing().stretches[0].endPosition(), kFileSeconds - 0.5);
    EXPECT_TRUE(waitUntil([] { return sinkInputCount() == 0; }));
}

struct UnplayableFile {
    const char* name;
    // Written as the file's content; none leaves no file.
    std::optional<QByteArray> content;
    // Part of the reason; empty where any reason serves.
    const char* reason;
};

class UnplayableFileTest : public ::testing::TestWithParam<UnplayableFile> {};

TEST_P(UnplayableFileTest, OpenThrowsWithThePathAndTheReason) {
    ScratchDirectory directory;
    auto path = directory.file("recording.wav");
    if (GetParam().content)
        writeFile(path, *GetParam().content);
    PulseAudioFilePlayback playback;
    try {
        opened(playback, path);
        FAIL() << "opened";
    } catch (const AudioPlaybackError& error) {
        auto prefix = (path + ": ").toStdString();
        EXPECT_THAT(error.what(), ::testing::StartsWith(prefix));
        EXPECT_GT(std::strlen(error.what()), prefix.size());
        EXPECT_THAT(error.what(), ::testing::HasSubstr(GetParam().reason));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnplayableFileTest,
    ::testing::Values(UnplayableFile{"Missing", std::nullopt, "no such file"},
                      UnplayableFile{"Empty", QByteArray(), ""},
                      UnplayableFile{"Text", QByteArray("not a recording, only text\n"),
                                     "Format not recognised"},
                      UnplayableFile{"TruncatedHeader", QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A file whose read does not end: a pipe that nothing writes into yet.
TEST(UnplayablePathTest, OpeningReturnsBeforeTheFileIsRead) {
    ScratchDirectory directory;
    const auto path = directory.file("recording.wav");
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    PulseAudioFilePlayback playback;
    auto future = playback.open(path);
    EXPECT_FALSE(future.isFinished());
    // A writer that goes at once ends the read with nothing in it.
    int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ::close(writer);
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }));
    EXPECT_THROW(future.result(), AudioPlaybackError);
}

TEST(UnplayablePathTest, AFolderIsNoRecording) {
    ScratchDirectory directory;
    PulseAudioFilePlayback playback;
    EXPECT_THROW(opened(playback, directory.path()), AudioPlaybackError);
}

TEST_F(PulseAudioFilePlaybackTest, AnAbsentServerIsReportedAndAPlayOnceItIsThereSucceeds) {
    LogCapture log;
    auto player = opened(m_playback, m_file);
    player->play();
    ASSERT_TRUE(
        waitUntil([&] { return log.contains("WARN Audio playback failed: sound server unavailable: "); }));
    startServerAndListen();
    player->play();
    EXPECT_TRUE(m_listener->waitToHear(0.5));
}

TEST_F(PulseAudioFilePlaybackTest, AServerThatGoesAwayIsReportedAndPlayStartsAfreshOnceItIsBack) {
    startServerAndListen();
    LogCapture log;
    auto player = opened(m_playback, m_file);
    int stops = 0;
    player->setStoppedHandler([&] { ++stops; });
    player->play();
    ASSERT_TRUE(m_listener->waitToHear(0.5));
    m_listener.reset();
    m_server.kill();
    ASSERT_TRUE(waitUntil([&] { return log.contains("WARN Audio playback stopped: "); }));
    EXPECT_TRUE(waitUntil([&] { return stops == 1; }));

    startServerAndListen();
    player->play();
    ASSERT_TRUE(m_listener->waitToHear(0.3));
    auto heard = m_listener->hearing();
    EXPECT_NEAR(heard.stretches[0].startPosition(), 0, kBoundaryTolerance) << describe(heard);
}

TEST_F(PulseAudioFilePlaybackTest, NothingWaitsOnAServerThatDoesNotAnswer) {
    startServerAndListen();
    auto first = opened(m_playback, m_file);
    first->play();
    ASSERT_TRUE(m_listener->waitToHear(0.2));
    m_server.freeze();
    QElapsedTimer timer;
    timer.start();
    first->pause();
    first->play();
    first.reset();
    auto second = opened(m_playback, m_file);
    second->play();
    second->pause();
    second.reset();
    // Far below the seconds a wait on the server would take.
    EXPECT_LT(timer.elapsed(), 1000);
    m_server.thaw();
    // The stream the server was still creating goes once the server answers.
    EXPECT_TRUE(waitUntil([] { return sinkInputCount() == 0; }));
}

} // namespace
