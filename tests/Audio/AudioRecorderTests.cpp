/*
 * Exercises AudioRecorder against a scripted input engine. The fixture builds the recorder lazily
 * and hands it the preferences, a device monitor seeded with two inputs, an authorization callback
 * and an engine factory that keeps every engine it makes. Tests can reach the newest engine
 * through engine() or hold on to an older one. startRecording drives the asynchronous start to its
 * outcome and turns it into an error text, or nothing on success. Tests then feed buffers through
 * the engine's tap, stop or cancel, and check the WAV file, the engine's call log, the log lines
 * and the prewarm state.
 */
#include "Audio/AudioArchive.h"
#include "Audio/AudioRecorder.h"
#include "Audio/DeviceMonitor.h"
#include "Audio/WavFileWriter.h"
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Fakes/FakeAudioInputEngine.h"
#include "Fakes/FakeLoginItemService.h"
#include "LogLines.h"
#include "Storage/Preferences.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <pwd.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The USB input's id 3 matches the default id the fixture applies, so it is the default input; the
// Bluetooth headset is used by the cases that treat Bluetooth inputs differently.
const AudioInputDevice kMic{3, "vmic", "VirtualMic", kTransportUSB};
const AudioInputDevice kHeadset{7, "bluez_source.headset", "Headset", kTransportBluetooth};

// Interleaved stereo with the same value in both channels: a 440 Hz sine at amplitude 0.25,
// sampled at 48 kHz; 1024 frames give 2048 floats.
std::vector<float> stereoSine(size_t frames) {
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    return samples;
}

// Only files matching rec-*.wav count, so comparing the list before and after a call shows whether
// a recording file was created or deleted.
QStringList recordingFiles() {
    return QDir(recordingsFolder()).entryList({"rec-*.wav"}, QDir::Files);
}

class AudioRecorderTest : public ::testing::Test {
protected:
    // The monitor's own provider returns no snapshot and it gets no listener source, so the only
    // device state is what apply injects: both inputs, with id 3 as the default.
    AudioRecorderTest()
        : m_preferences(m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()),
          m_monitor([] { return std::optional<AudioDeviceSnapshot>(); }, nullptr) {
        m_monitor.apply(AudioDeviceSnapshot{{kMic, kHeadset}, 3}, false);
    }

    // Construction is deferred so a test can set m_format, m_nextBehaviour or m_authorized first.
    // Both lambdas read the fixture's fields at call time, so an engine the recorder makes later,
    // for example after a reset, gets whatever behaviour m_nextBehaviour holds by then.
    AudioRecorder& recorder() {
        if (!m_recorder)
            m_recorder = std::make_unique<AudioRecorder>(
                m_preferences, m_monitor, [this] { return m_authorized; },
                [this] {
                    auto engine = std::make_shared<FakeAudioInputEngine>(m_format);
                    engine->startBehaviour = m_nextBehaviour;
                    m_engines.push_back(engine);
                    return engine;
                });
        return *m_recorder;
    }
    // Always the newest engine; replaced engines stay alive in m_engines, so a test can keep a
    // handle to a wedged or used one.
    FakeAudioInputEngine& engine() { return *m_engines.back(); }
    // Runs prewarm() to its end.
    void prewarm() {
        // prewarm hands back a future; this waits until it reports finished.
        auto done = recorder().prewarm();
        EXPECT_TRUE(waitUntil([&] { return done.isFinished(); }));
    }

    // Runs start() to its end; returns the failure's description, or nothing on success.
    std::optional<QString> startRecording() {
        // The eight-second wait is longer than the five-second start timeout, so a hanging start
        // still reaches its outcome here.
        auto future = recorder().start();
        std::optional<Outcome<void>> outcome;
        deliver(future, &m_context, [&](const Outcome<void>& result) { outcome = result; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(8)));
        // A timed-out wait also yields nullopt, but the expectation above has already failed in
        // that case.
        if (!outcome || outcome->hasValue())
            return std::nullopt;
        // AudioRecorderError is caught before std::exception and kept in m_lastError so a test can
        // check its kind; if rethrow throws nothing, the text "cancelled" is returned.
        try {
            outcome->rethrow();
        } catch (const AudioRecorderError& error) {
            m_lastError = error;
            return error.description();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return QString("cancelled");
    }

    // Declaration order matters: the scratch directory is built before the preferences file inside
    // it, and m_recorder, declared after the monitor and preferences it uses, is destroyed before
    // them.
    ScratchDirectory m_directory;
    Preferences m_preferences;
    DeviceMonitor m_monitor;
    QObject m_context;
    // The hardware format the engines report; tests set it to {0, 0} to model an input with no
    // sample rate.
    AudioStreamFormat m_format{48000, 2};
    FakeAudioInputEngine::StartBehaviour m_nextBehaviour = FakeAudioInputEngine::StartBehaviour::Succeed;
    bool m_authorized = true;
    std::vector<std::shared_ptr<FakeAudioInputEngine>> m_engines;
    std::unique_ptr<AudioRecorder> m_recorder;
    std::optional<AudioRecorderError> m_lastError;
};

// Starts, feeds 30 sine buffers, then checks the live level signal, the converted file, its place
// and permissions, the engine's calls and the log.
TEST_F(AudioRecorderTest, RecordsTheTapIntoAWavFileAndHandsItOver) {
    LogLines log;
    QSignalSpy levels(&recorder(), &AudioRecorder::levels);
    QSignalSpy recording(&recorder(), &AudioRecorder::isRecordingChanged);
    ASSERT_EQ(startRecording(), std::nullopt);
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_EQ(recording.count(), 1);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(engine().feed(stereoSine(1024)));
    ASSERT_TRUE(waitUntil([&] { return levels.count() > 20; }));
    EXPECT_FLOAT_EQ(levels.last().at(0).toFloat(), 1.0f);

    // After stop the tap is gone, so a late buffer cannot reach the closed file.
    auto result = recorder().stop();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_FALSE(engine().hasTap());
    // A buffer arriving after the stop reaches nothing.
    EXPECT_FALSE(engine().feed(stereoSine(1024)));
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(result->path).constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    // The file holds 16 kHz mono. 30 buffers of 1024 frames at 48 kHz are 30720 frames, a third of
    // that is 10240, and the bound leaves 300 frames of slack, so the file must exceed 9940
    // frames.
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_GT(info.frames, 30 * 1024 / 3 - 300);
    EXPECT_TRUE(QFileInfo(result->path).fileName().startsWith("rec-"));
    EXPECT_TRUE(result->path.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/Orlavine/"));
    // Only owner read and write, i.e. mode 0600.
    EXPECT_EQ(QFileInfo(result->path).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ReadUser | QFileDevice::WriteUser);
    waitUntil([&] { return engine().calls().contains("stop"); });
    // The input is released after the recording.
    EXPECT_EQ(engine().calls(), (QStringList{"select:", "start", "stop"}));

    auto lines = log.lines();
    EXPECT_TRUE(
        lines.contains("INFO Engine starting: input=VirtualMic transport=usb hwRate=48000.0Hz hwCh=2"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("INFO Recording started: hw=48000.0Hz ch=2 → 16kHz mono"));
    EXPECT_EQ(log.matching("INFO Recording stopped: ").size(), 1);
    QFile::remove(result->path);
}

// The duration must count from the moment start succeeded, so the time start itself took is
// subtracted from the wall time, with 20 ms slack; waitUntil with a predicate that is never true
// just waits 300 ms while processing events.
TEST_F(AudioRecorderTest, MeasuresTheDurationFromTheSuccessfulStart) {
    QElapsedTimer sinceCall;
    sinceCall.start();
    ASSERT_EQ(startRecording(), std::nullopt);
    double startTook = static_cast<double>(sinceCall.elapsed()) / 1000;
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    auto result = recorder().stop();
    ASSERT_TRUE(result.has_value());
    double total = static_cast<double>(sinceCall.elapsed()) / 1000;
    EXPECT_LE(result->durationSeconds, total - startTook + 0.02);
    EXPECT_GE(result->durationSeconds, 0.29);
    QFile::remove(result->path);
}

// A second start while recording succeeds without starting the engine again or creating another
// file.
TEST_F(AudioRecorderTest, StartWhileRecordingLeavesTheRecordingAlone) {
    ASSERT_EQ(startRecording(), std::nullopt);
    auto files = recordingFiles();
    ASSERT_EQ(startRecording(), std::nullopt);
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_EQ(recordingFiles(), files);
    EXPECT_EQ(engine().calls().count("start"), 1);
    QFile::remove(recorder().stop()->path);
}

TEST_F(AudioRecorderTest, StopWithoutRecordingReturnsNothingAndLogsNothing) {
    LogLines log;
    EXPECT_EQ(recorder().stop(), std::nullopt);
    EXPECT_TRUE(log.lines().isEmpty());
}

// With no inputs and no default, start fails as an engine start failure before any file is
// created.
TEST_F(AudioRecorderTest, FailsWithoutDevicesAndCreatesNoFile) {
    m_monitor.apply(AudioDeviceSnapshot{{}, std::nullopt}, false);
    auto before = recordingFiles();
    EXPECT_EQ(startRecording(),
              "Audio engine failed to start: Audio devices are unavailable. Wait a moment and try "
              "again; if it continues, restart the sound server.");
    EXPECT_EQ(m_lastError->kind(), AudioRecorderError::Kind::EngineStartFailed);
    EXPECT_EQ(recordingFiles(), before);
    EXPECT_FALSE(recorder().isRecording());
}

// storedUID is the saved preference; selected is what must follow "select:" in the engine's first
// call. The unplugged and otherCase rows show that a UID that is not listed exactly, letter case
// included, falls back to the default.
struct DeviceCase {
    const char* name;
    std::optional<QString> storedUID;
    QString selected;
};

class AudioRecorderDevice : public AudioRecorderTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(AudioRecorderDevice, SelectsTheStoredInputOrTheDefault) {
    m_preferences.setInputDeviceUID(GetParam().storedUID);
    ASSERT_EQ(startRecording(), std::nullopt);
    EXPECT_EQ(engine().calls().first(), "select:" + GetParam().selected);
    QFile::remove(recorder().stop()->path);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioRecorderDevice,
                         ::testing::Values(DeviceCase{"unset", std::nullopt, ""},
                                           DeviceCase{"listed", QString("vmic"), "vmic"},
                                           DeviceCase{"unplugged", QString("usb-gone"), ""},
                                           DeviceCase{"otherCase", QString("VMIC"), ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both failures use the same engine: a selection failure is wrapped as DeviceSelectionFailed, and
// a failed engine start leaves no tap, no file and no replacement engine.
TEST_F(AudioRecorderTest, PassesOnTheErrorsOfItsSteps) {
    recorder();
    engine().selectFailure = "Input audio unit unavailable.";
    m_preferences.setInputDeviceUID(QString("vmic"));
    EXPECT_EQ(startRecording(), "Couldn't select input device: Input audio unit unavailable.");
    EXPECT_EQ(m_lastError->kind(), AudioRecorderError::Kind::DeviceSelectionFailed);

    engine().selectFailure.reset();
    engine().startBehaviour = FakeAudioInputEngine::StartBehaviour::Fail;
    auto before = recordingFiles();
    EXPECT_EQ(startRecording(), "Audio engine failed to start: Connection refused");
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_FALSE(engine().hasTap());
    EXPECT_EQ(recordingFiles(), before);
    EXPECT_EQ(m_engines.size(), 1u);
}

// Whoever owns or can write the recordings' folder could listen to a dictation or swap it before it is
// transcribed: such a folder is refused, and nothing is recorded into it.
TEST_F(AudioRecorderTest, RefusesARecordingsFolderThatIsNotTheUsersAlone) {
    // Each case removes the folder, recreates it in an unsafe state and expects start to fail with
    // that folder's refusal text and to write nothing there; at the end a folder created by the
    // recorder itself must get mode 0700.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    auto folder = recordingsFolder();
    struct Planted {
        const char* name;
        std::function<void()> plant;
        QString refusal;
    };
    const Planted cases[] = {
        {"another user's",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), nobody->pw_uid, nobody->pw_gid), 0);
         },
         "The folder " + folder + " belongs to another user."},
        {"writable by all",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
         },
         "The folder " + folder + " can be changed by other users."},
    };
    for (const auto& planted : cases) {
        QDir(folder).removeRecursively();
        planted.plant();
        EXPECT_EQ(startRecording(), planted.refusal) << planted.name;
        EXPECT_FALSE(recorder().isRecording());
        EXPECT_TRUE(recordingFiles().isEmpty()) << planted.name;
    }
    QDir(folder).removeRecursively();
    ASSERT_EQ(startRecording(), std::nullopt) << "a folder made afresh is private";
    EXPECT_EQ(QFileInfo(folder).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                   QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// A zero hardware sample rate fails the start with its own message.
TEST_F(AudioRecorderTest, FailsWhenTheInputHasNoSampleRate) {
    m_format = {0, 0};
    EXPECT_EQ(startRecording(),
              "Audio engine failed to start: Hardware sample rate is 0 — microphone unavailable.");
}

// The first engine hangs in start; m_nextBehaviour is switched back before start is called, so the
// engine created after the timeout starts normally. The start must fail after about five seconds
// (4.9 to 6.5 s allowed), detach the tap from the wedged engine, build a second engine and clear
// the prewarm state; the next start then uses the new engine.
TEST_F(AudioRecorderTest, AStartThatHangsFailsAfterFiveSecondsWithAFreshEngine) {
    LogLines log;
    m_nextBehaviour = FakeAudioInputEngine::StartBehaviour::Hang;
    recorder();
    auto wedged = m_engines.back();
    m_nextBehaviour = FakeAudioInputEngine::StartBehaviour::Succeed;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(startRecording(),
              "Audio engine failed to start: Audio engine wedged — reset. Press the shortcut again.");
    EXPECT_GE(timer.elapsed(), 4900);
    EXPECT_LT(timer.elapsed(), 6500);
    EXPECT_TRUE(log.lines().contains("WARN engine.start() timed out after 5s. Resetting audio stack. Last "
                                     "input=VirtualMic transport=usb"));
    EXPECT_FALSE(wedged->hasTap());
    ASSERT_EQ(m_engines.size(), 2u);
    EXPECT_FALSE(recorder().didPrewarm());

    ASSERT_EQ(startRecording(), std::nullopt);
    EXPECT_TRUE(engine().calls().contains("start"));
    QFile::remove(recorder().stop()->path);
    // Lets the wedged engine's start return so it does not stay blocked after the test.
    wedged->release();
}

// After a recording on the Bluetooth headset, the used engine is stopped exactly once and replaced
// by a fresh, unwarmed one.
TEST_F(AudioRecorderTest, ReleasesABluetoothInputAfterTheRecording) {
    m_preferences.setInputDeviceUID(QString("bluez_source.headset"));
    ASSERT_EQ(startRecording(), std::nullopt);
    EXPECT_TRUE(recorder().lastInputWasBluetooth());
    auto used = m_engines.back();
    QFile::remove(recorder().stop()->path);
    ASSERT_EQ(m_engines.size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return used->calls().contains("stop"); }));
    EXPECT_EQ(used->calls().count("stop"), 1);
    EXPECT_FALSE(recorder().didPrewarm());
}

// With the USB default input, stop still reaches the engine, but no replacement engine is built.
TEST_F(AudioRecorderTest, KeepsABuiltInInputWarmAfterTheRecording) {
    ASSERT_EQ(startRecording(), std::nullopt);
    EXPECT_FALSE(recorder().lastInputWasBluetooth());
    QFile::remove(recorder().stop()->path);
    EXPECT_EQ(m_engines.size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return engine().calls().contains("stop"); }));
}

// Cancel while idle touches no engine; cancel while recording deletes the new file, returns to
// idle and stops the engine, and a later stop has nothing to hand over.
TEST_F(AudioRecorderTest, CancelDeletesTheFileAndReturnsToIdle) {
    recorder().cancel();
    EXPECT_TRUE(engine().calls().isEmpty());
    auto before = recordingFiles();
    ASSERT_EQ(startRecording(), std::nullopt);
    EXPECT_EQ(recordingFiles().size(), before.size() + 1);
    recorder().cancel();
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_EQ(recordingFiles(), before);
    EXPECT_TRUE(waitUntil([&] { return engine().calls().contains("stop"); }));
    EXPECT_EQ(recorder().stop(), std::nullopt);
}

// Without authorization prewarm leaves no log line and no engine call. Once authorized it selects
// and warms once and logs the hardware format and timing; a third call adds no engine calls.
TEST_F(AudioRecorderTest, PrewarmsOnceAndLogsIt) {
    LogLines log;
    m_authorized = false;
    prewarm();
    EXPECT_FALSE(recorder().didPrewarm());
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(engine().calls().isEmpty());

    m_authorized = true;
    prewarm();
    EXPECT_TRUE(recorder().didPrewarm());
    // Connected, with no record stream open.
    EXPECT_EQ(engine().calls(), (QStringList{"select:", "warm"}));
    auto lines = log.matching("INFO Audio prewarmed: ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(^INFO Audio prewarmed: hw=48000Hz ch=2 \(start/pause \d+ms\)$)")
                    .match(lines.first())
                    .hasMatch())
        << lines.first().toStdString();
    prewarm();
    EXPECT_EQ(engine().calls().size(), 2);
}

// Three skips in a row, each leaving didPrewarm false and logging one line. In the last one start
// would still fail, yet the select failure is what gets logged, so selection happens before start.
TEST_F(AudioRecorderTest, PrewarmSkipsWhatItCannotWarm) {
    LogLines log;
    m_preferences.setInputDeviceUID(QString("bluez_source.headset"));
    prewarm();
    m_preferences.setInputDeviceUID(std::nullopt);
    engine().startBehaviour = FakeAudioInputEngine::StartBehaviour::Fail;
    prewarm();
    engine().selectFailure = "no unit";
    prewarm();
    EXPECT_FALSE(recorder().didPrewarm());
    EXPECT_EQ(
        log.lines(),
        (QStringList{"INFO Audio prewarm skipped: input is Bluetooth (preserves A2DP music quality)",
                     "WARN Audio prewarm engine.start failed: Connection refused",
                     "WARN Audio prewarm device select failed: Couldn't select input device: no unit"}));
}

// A zero sample rate is caught during prewarm as well.
TEST_F(AudioRecorderTest, PrewarmSkipsAnInputWithoutSampleRate) {
    LogLines log;
    m_format = {0, 0};
    prewarm();
    EXPECT_EQ(log.lines(), QStringList{"WARN Audio prewarm skipped: hardware sample rate is 0"});
}

// The engine hangs both in start and in its format query; prewarm and start must still return
// within 100 ms, unfinished, and complete once the engine is released.
TEST_F(AudioRecorderTest, NeitherPrewarmNorStartWaitsOnTheSoundServer) {
    recorder();
    engine().startBehaviour = FakeAudioInputEngine::StartBehaviour::Hang;
    engine().hangFormatQuery = true;
    QElapsedTimer timer;
    timer.start();
    auto warming = recorder().prewarm();
    auto starting = recorder().start();
    EXPECT_LT(timer.elapsed(), 100);
    EXPECT_FALSE(warming.isFinished());
    EXPECT_FALSE(starting.isFinished());
    engine().release();
    ASSERT_TRUE(waitUntil([&] { return warming.isFinished() && starting.isFinished(); }));
    EXPECT_TRUE(recorder().isRecording());
    QFile::remove(recorder().stop()->path);
}

// A routing signal with no warm engine builds nothing. A configuration change on a warm idle
// engine replaces it and clears the prewarm state. A routing signal during a recording keeps the
// engine, and each case is logged once.
TEST_F(AudioRecorderTest, RoutingChangesRebuildOnlyAWarmIdleEngine) {
    LogLines log;
    recorder();
    Q_EMIT m_monitor.routingChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_engines.size(), 1u);

    prewarm();
    engine().changeConfiguration();
    ASSERT_TRUE(waitUntil([&] { return m_engines.size() == 2; }));
    EXPECT_FALSE(recorder().didPrewarm());

    prewarm();
    ASSERT_EQ(startRecording(), std::nullopt);
    Q_EMIT m_monitor.routingChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_engines.size(), 2u);
    EXPECT_TRUE(recorder().isRecording());
    QFile::remove(recorder().stop()->path);

    EXPECT_EQ(
        log.matching("INFO Audio routing changed — invalidating prewarmed engine so next press rebinds to "
                     "current default device")
            .size(),
        1);
    EXPECT_EQ(
        log.matching("WARN Audio routing changed during active recording; leaving engine in place").size(),
        1);
}

// A prewarm during a recording, and during a start that is still hanging, adds no engine call and
// leaves the recording running.
TEST_F(AudioRecorderTest, PrewarmLeavesARunningOrStartingRecordingAlone) {
    ASSERT_EQ(startRecording(), std::nullopt);
    // Readiness flickering back to available asks for a pre-warm in the middle of the dictation.
    prewarm();
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_EQ(engine().calls(), (QStringList{"select:", "start"}));
    QFile::remove(recorder().stop()->path);

    waitUntil([&] { return engine().calls().contains("stop"); });
    engine().startBehaviour = FakeAudioInputEngine::StartBehaviour::Hang;
    auto starting = recorder().start();
    ASSERT_TRUE(waitUntil([&] { return engine().calls().count("start") == 2; }));
    prewarm();
    engine().release();
    ASSERT_TRUE(waitUntil([&] { return starting.isFinished(); }));
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_EQ(engine().calls(), (QStringList{"select:", "start", "stop", "select:", "start"}));
    QFile::remove(recorder().stop()->path);
}

// The prewarmed engine becomes the recording engine. A routing signal and a configuration change
// while its start hangs must not replace it: after release the same single engine records, takes
// buffers and loses its tap on stop.
TEST_F(AudioRecorderTest, ARoutingChangeDuringAStartKeepsTheEngineThatRecords) {
    LogLines log;
    prewarm();
    ASSERT_TRUE(recorder().didPrewarm());
    auto recording = m_engines.back();
    recording->startBehaviour = FakeAudioInputEngine::StartBehaviour::Hang;
    auto starting = recorder().start();
    ASSERT_TRUE(waitUntil([&] { return recording->calls().count("start") == 1; }));
    Q_EMIT m_monitor.routingChanged();
    recording->changeConfiguration();
    QCoreApplication::processEvents();
    recording->release();
    ASSERT_TRUE(waitUntil([&] { return starting.isFinished(); }));
    ASSERT_TRUE(recorder().isRecording());
    EXPECT_EQ(m_engines.size(), 1u);
    EXPECT_TRUE(recording->feed(stereoSine(1024)));
    auto result = recorder().stop();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(recording->hasTap());
    EXPECT_FALSE(recording->feed(stereoSine(1024)));
    EXPECT_EQ(log.matching("INFO Audio routing changed — invalidating").size(), 0);
    QFile::remove(result->path);
}

// Each factory prefixes its text with its case, and what() returns the same text as description().
TEST(AudioRecorderError, DescribesItsCases) {
    EXPECT_EQ(AudioRecorderError::engineStartFailed("x").description(), "Audio engine failed to start: x");
    EXPECT_EQ(AudioRecorderError::deviceSelectionFailed("y").description(),
              "Couldn't select input device: y");
    EXPECT_STREQ(AudioRecorderError::engineStartFailed("z").what(), "Audio engine failed to start: z");
}

} // namespace
