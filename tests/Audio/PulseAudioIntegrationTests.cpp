/*
 * Tests the recorder, device monitor and system audio muter against a private PulseAudio server
 * started for each test. SetUp points PULSE_SERVER at that server, so the stack under test and
 * every pactl, paplay, sox and espeak-ng child talk to it, and TearDown puts the old value back.
 * The helpers make sounds, play them into the virtual speaker and read back sink inputs and source
 * outputs as JSON. Recordings are read with libsndfile and compared with their source by the
 * correlation of their RMS envelopes. buildStack must run before any recorder call, and LogLines,
 * made mid-test, checks that exact log messages appear a given number of times.
 */
#include "Audio/AudioRecorder.h"
#include "Audio/DeviceMonitor.h"
#include "Audio/SinkInputMuteEngine.h"
#include "Audio/SystemAudioMuter.h"
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Core/SerialQueue.h"
#include "Fakes/FakeLoginItemService.h"
#include "LogLines.h"
#include "Platform/AudioServer/PulseAudioDevices.h"
#include "Platform/AudioServer/PulseAudioInputEngine.h"
#include "Platform/AudioServer/PulseAudioPlaybackStreams.h"
#include "Storage/Preferences.h"
#include "Support/OwnSoundServer.h"
#include "Support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <atomic>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Each call wraps a new PulseAudioPlaybackStreams, so every muter in these tests talks to the
// server through its own stream list.
SystemAudioMuter::EngineFactory otherStreamsMuting() {
    return SystemAudioMuter::mutingOtherStreams(std::make_shared<PulseAudioPlaybackStreams>());
}

struct Command {
    // Stays -1 when the program did not finish in time, so callers' EXPECT_EQ(..., 0) fails
    // instead of passing on a hung tool.
    int exitCode = -1;
    QString output;
};

// Waits up to 20 s. On a timeout it returns the default Command, whose empty output parses as an
// empty JSON array in the sink-input and source-output lookups.
Command run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        return {};
    // Only stdout is kept, trimmed of its newline, so the module index that load-module prints can
    // be passed straight back to unload-module.
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

struct Wav {
    SF_INFO info{};
    // Interleaved frames as floats, which libsndfile scales to about -1..1 from the 16-bit PCM the
    // recorder writes.
    std::vector<float> samples;
};

Wav readWav(const QString& path) {
    Wav wav;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &wav.info);
    // On a failed open the zeroed Wav is returned: samplerate 0 and no samples, so the callers'
    // samplerate and size assertions fail rather than read past the end.
    if (!file)
        return wav;
    // One float per channel per frame, for example 3 s of 16 kHz mono gives 48000 floats.
    // sf_readf_float then counts in frames, not samples.
    wav.samples.resize(static_cast<size_t>(wav.info.frames * wav.info.channels));
    sf_readf_float(file, wav.samples.data(), wav.info.frames);
    sf_close(file);
    return wav;
}

// RMS of channel 0 over 20 ms windows, every 5 ms.
std::vector<double> envelope(const Wav& wav) {
    // The window is 20 ms and the hop a quarter of it at the file's own rate: 320 and 80 samples
    // at 16 kHz, 882 and 220 at 44.1 kHz. Envelopes of files at different rates therefore both
    // step about every 5 ms and can be compared index by index.
    size_t window = static_cast<size_t>(wav.info.samplerate / 50);
    size_t hop = window / 4;
    auto channels = static_cast<size_t>(wav.info.channels);
    std::vector<double> result;
    // Only windows that fit wholly are taken. A 1 s mono file at 16 kHz gives (16000 - 320) / 80 +
    // 1 = 197 values, and a file under 20 ms gives none.
    for (size_t start = 0; start + window <= wav.samples.size() / channels; start += hop) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i)
            sum += wav.samples[i * channels] * wav.samples[i * channels];
        result.push_back(std::sqrt(sum / static_cast<double>(window)));
    }
    return result;
}

// The best normalised correlation of the source's envelope within the recording's, over every lag.
double envelopeMatch(const std::vector<double>& source, const std::vector<double>& recording) {
    // Slides the source over every equal-length slice of the recording and keeps the highest
    // cosine similarity. Envelopes are never negative, so the result lies in 0..1 and reaches 1
    // when a slice is a scaled copy of the source. It stays 0 when the recording is shorter than
    // the source, because the loop never runs.
    double best = 0;
    for (size_t lag = 0; lag + source.size() <= recording.size(); ++lag) {
        double dot = 0, a = 0, b = 0;
        for (size_t i = 0; i < source.size(); ++i) {
            dot += source[i] * recording[lag + i];
            a += source[i] * source[i];
            b += recording[lag + i] * recording[lag + i];
        }
        // A silent source or slice has zero energy and is skipped rather than divided by.
        if (a > 0 && b > 0)
            best = std::max(best, dot / std::sqrt(a * b));
    }
    return best;
}

// The player's underruns while it played (paplay -v): the gaps it left are in what the microphone heard.
// The one that comes as the stream drains at the end is no gap.
int playerUnderruns(QProcess& player) {
    // Splits on carriage returns as well as newlines, so reports joined by a bare carriage return
    // still count as separate events.
    auto events = QString::fromUtf8(player.readAllStandardError()).split(QRegularExpression("[\\r\\n]"));
    int underruns = 0;
    bool lastWasUnderrun = false;
    for (const auto& event : events) {
        if (event.startsWith("Stream underrun.")) {
            ++underruns;
            lastWasUnderrun = true;
        } else if (event.startsWith("Playback stream drained.")) {
            // The drain removes the last underrun only if nothing but blank or "Time:" lines came
            // between them, for example "Stream underrun.", "Time: …", "Playback stream drained."
            // counts 0. Reading stops at the drain.
            underruns -= lastWasUnderrun ? 1 : 0;
            break;
        } else if (!event.trimmed().isEmpty() && !event.startsWith("Time:")) {
            // Any other reported event breaks the link between an underrun and the drain.
            lastWasUnderrun = false;
        }
    }
    return underruns;
}

// Busy loops on every core for as long as it lives, as in a build of the whole tree.
class BusyCores {
public:
    BusyCores() {
        // Starts twice as many spinning threads as hardware threads, or 2 when the count is
        // unknown and reported as 0.
        for (unsigned core = 0; core < 2 * std::max(1u, std::thread::hardware_concurrency()); ++core)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed))
                    m_spins.fetch_add(1, std::memory_order_relaxed);
            });
    }
    ~BusyCores() {
        // Each thread sees the flag on its next check. Joining is required because destroying a
        // joinable std::thread terminates the program.
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<std::uint64_t> m_spins = 0;
    std::vector<std::thread> m_threads;
};

struct SinkInput {
    uint32_t index = 0;
    bool muted = false;
};

// Returns the first sink input whose media.name ends in "/" plus the file name, with its index and
// mute state. It returns nullopt when no stream matches or pactl gave no JSON.
std::optional<SinkInput> sinkInput(const QString& mediaName) {
    auto list =
        QJsonDocument::fromJson(run("pactl", {"-f", "json", "list", "sink-inputs"}).output.toUtf8()).array();
    for (const auto& value : list) {
        auto entry = value.toObject();
        if (entry["properties"].toObject()["media.name"].toString().endsWith("/" + mediaName))
            return SinkInput{static_cast<uint32_t>(entry["index"].toInteger()), entry["mute"].toBool()};
    }
    return std::nullopt;
}

class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Machines without pulseaudio skip every test here rather than fail them.
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty())
            GTEST_SKIP() << "needs pulseaudio";
        ASSERT_TRUE(m_own.start());
        m_sharedServer = qgetenv("PULSE_SERVER");
        // QProcess children inherit this environment, so every pactl and paplay run below reaches
        // the private server.
        qputenv("PULSE_SERVER", m_own.address().toUtf8());
    }
    void TearDown() override {
        // Players are killed first, then the recorder, which holds a reference to *m_monitor, and
        // only then the monitor and the devices it uses, before the server itself goes.
        for (auto& player : m_players) {
            player->kill();
            player->waitForFinished();
        }
        m_recorder.reset();
        m_monitor.reset();
        m_server.reset();
        m_own.kill();
        qputenv("PULSE_SERVER", m_sharedServer);
    }

    // The virtual speaker renders in blocks of up to two seconds until a stream asks for less, and a
    // new record stream on its monitor hears nothing until the block in hand is over. Sound playing at
    // a short latency, as on a desktop where something plays or on a real microphone, takes that away.
    static void settle() {
        // The predicate is never true, so this just waits the full 2.2 s, a little longer than the
        // longest block described above.
        waitUntil([] { return false; }, 2200ms);
    }
    void keepTheSpeakerBusy() {
        // The 60 s of silence at 50 ms latency keeps the speaker in short blocks for the whole
        // test, and the wait lets the block already in hand run out.
        play(silence(), m_sink);
        settle();
    }
    QString silence() {
        auto path = m_directory.file("silence.wav");
        // 60 s of 44.1 kHz stereo silence. Each call writes the same file.
        EXPECT_EQ(run("sox", {"-n", "-r", "44100", "-c", "2", path, "trim", "0", "60"}).exitCode, 0);
        return path;
    }
    void prewarm() {
        auto done = m_recorder->prewarm();
        // Waits up to 8 s for the pre-warm to finish but checks nothing about its result; tests
        // that need it check didPrewarm themselves.
        EXPECT_TRUE(waitUntil([&] { return done.isFinished(); }, 8s));
    }

    void buildStack() {
        m_server = std::make_shared<PulseAudioDevices>();
        m_monitor = std::make_unique<DeviceMonitor>(defaultAudioDeviceSnapshot(m_server), m_server);
        m_monitor->start();
        // The recorder is made only once the monitor reports audio, so its first start sees the
        // server's devices.
        ASSERT_TRUE(waitUntil([&] { return m_monitor->isAudioAvailable(); }));
        m_recorder = std::make_unique<AudioRecorder>(
            m_preferences, *m_monitor, [] { return true; },
            [this] {
                // Every engine the recorder asks for is also kept here, so droppedFrames still
                // counts engines that were replaced after a reset.
                auto engine = std::make_shared<PulseAudioInputEngine>();
                m_engines.push_back(engine);
                return std::static_pointer_cast<AudioInputEngine>(engine);
            });
    }
    // Frames the sound server dropped before the recorder read them, over every engine it made.
    std::uint64_t droppedFrames() const {
        std::uint64_t dropped = 0;
        for (const auto& engine : m_engines)
            dropped += engine->droppedFrames();
        return dropped;
    }

    // Returns pactl's output, the new module's index, which tests pass to unload-module to take
    // the device away.
    QString loadModule(const QStringList& arguments) {
        auto result = run("pactl", QStringList{"load-module"} + arguments);
        EXPECT_EQ(result.exitCode, 0);
        return result.output;
    }

    // Each file plays as a client of its own name, so the server saves its settings apart from the others'.
    QProcess* play(const QString& file, const QString& sink, const QStringList& options = {}) {
        // The file name doubles as the client name. The process stays in m_players until TearDown
        // kills it, so the returned pointer stays valid for the whole test.
        auto player = std::make_unique<QProcess>();
        player->start("paplay", QStringList{"--latency-msec=50",
                                            "--client-name=" + QFileInfo(file).fileName(), "-d", sink, file} +
                                    options);
        EXPECT_TRUE(player->waitForStarted());
        m_players.push_back(std::move(player));
        return m_players.back().get();
    }

    // A second of buffer, so the player's own underruns under load leave no gaps in the phrase; -v reports
    // any.
    QProcess* playPhrase(const QString& file) { return play(file, m_sink, {"--latency-msec=1000", "-v"}); }

    // Records the phrase played into the virtual speaker, with the checks that hold whatever the load:
    // nothing lost on our side (the file is as long as the recording lasted, the server dropped nothing).
    // Then the phrase is heard whole unless the player underran.
    void recordsThePhraseWhole(const QString& phrase) {
        // The sequence is a start, 200 ms of lead-in, the phrase played to its end (up to 30 s),
        // 300 ms of tail, then a stop. The timer covers the span from a finished start to the
        // stop.
        ASSERT_EQ(start(), std::nullopt);
        QElapsedTimer recording;
        recording.start();
        waitUntil([] { return false; }, 200ms);
        auto* player = playPhrase(phrase);
        ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 30s));
        waitUntil([] { return false; }, 300ms);
        auto result = m_recorder->stop();
        // Taken right after stop returns, so it matches the span the recorder reports to within
        // the 50 ms allowed below.
        double measured = static_cast<double>(recording.elapsed()) / 1000;
        ASSERT_TRUE(result.has_value());

        auto wav = readWav(result->path);
        ASSERT_EQ(wav.info.samplerate, 16000);
        EXPECT_EQ(wav.info.channels, 1);
        EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // 16 kHz mono, so for example 56000 frames are 3.5 s.
        double fileSeconds = static_cast<double>(wav.info.frames) / 16000;
        EXPECT_NEAR(fileSeconds, result->durationSeconds, 0.05);
        EXPECT_NEAR(result->durationSeconds, measured, 0.05);
        EXPECT_EQ(droppedFrames(), 0u);

        double peak = 0;
        size_t clipped = 0;
        for (float sample : wav.samples) {
            peak = std::max(peak, static_cast<double>(std::abs(sample)));
            // Samples within 0.001 of full scale count as clipped. Fewer than one in a thousand is
            // allowed, 55 in 56000 samples.
            clipped += std::abs(sample) >= 0.999f;
        }
        EXPECT_GT(peak, 0.05);
        EXPECT_LT(clipped, wav.samples.size() / 1000);
        // The source and the recording are at different sample rates, but both envelopes step
        // about every 5 ms, so their shapes line up.
        auto match = envelopeMatch(envelope(readWav(phrase)), envelope(wav));
        // Removed before the possible skip, so a skipped run leaves no recording behind.
        QFile::remove(result->path);
        // Skips only when the player underran and the match also failed. With underruns but a good
        // match the test still asserts the match.
        if (auto underruns = playerUnderruns(*player); underruns > 0 && match <= 0.9)
            GTEST_SKIP() << "the player underran " << underruns
                         << " times, its gaps are in the recording (match " << match << ")";
        EXPECT_GT(match, 0.9);
    }

    QString speech(const QString& text) {
        auto path = m_directory.file("speech.wav");
        // espeak-ng writes the spoken text as a WAV file at the given path.
        EXPECT_EQ(run("espeak-ng", {"-w", path, text}).exitCode, 0);
        return path;
    }

    QString tone(const QString& name, double seconds) {
        auto path = m_directory.file(name);
        // A 440 Hz sine at volume 0.3, 44.1 kHz stereo. The name picks both the file and the
        // client name that sinkInput looks the stream up by.
        EXPECT_EQ(run("sox", {"-n", "-r", "44100", "-c", "2", path, "synth", QString::number(seconds), "sine",
                              "440", "vol", "0.3"})
                      .exitCode,
                  0);
        return path;
    }

    std::optional<QString> start() {
        std::optional<Outcome<void>> outcome;
        // The callback only stores the outcome, which waitUntil polls for up to 8 s.
        deliver(m_recorder->start(), &m_context, [&](const Outcome<void>& result) { outcome = result; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 8s));
        // nullopt means a successful start, or that no outcome came in time, which the EXPECT
        // above already reports.
        if (!outcome || outcome->hasValue())
            return std::nullopt;
        try {
            outcome->rethrow();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        // Reached when rethrow returns without throwing. An exception not derived from
        // std::exception propagates out of this helper.
        return QString("cancelled");
    }

    // m_directory is declared first because m_own and m_preferences are built from its paths.
    ScratchDirectory m_directory;
    OwnSoundServer m_own{m_directory.file("server")};
    QByteArray m_sharedServer;
    Preferences m_preferences{m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()};
    QObject m_context;
    // Names of the speaker and microphone the private server offers; the tests play into m_sink
    // and remap sources over its monitor.
    const QString m_sink = "vsink";
    const QString m_mic = "vmic";
    std::vector<std::unique_ptr<QProcess>> m_players;
    std::shared_ptr<PulseAudioDevices> m_server;
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::vector<std::shared_ptr<PulseAudioInputEngine>> m_engines;
    std::unique_ptr<AudioRecorder> m_recorder;
};

TEST_F(PulseAudioTest, RecordsSpeechFromTheMicrophoneIntoA16kMonoWav) {
    auto phrase = speech("The quick brown fox jumps over the lazy dog.");
    buildStack();
    prewarm();
    ASSERT_TRUE(m_recorder->didPrewarm());
    keepTheSpeakerBusy();
    // The spies are attached before recording, so they count only the recording's emissions, which
    // must be more than 20 of each.
    QSignalSpy levels(m_recorder.get(), &AudioRecorder::levels);
    QSignalSpy bands(m_recorder.get(), &AudioRecorder::bandLevels);
    recordsThePhraseWhole(phrase);
    EXPECT_GT(levels.count(), 20);
    EXPECT_GT(bands.count(), 20);
}

TEST_F(PulseAudioTest, LosesNoFrameWithEveryCoreBusy) {
    auto phrase = speech("The quick brown fox jumps over the lazy dog.");
    buildStack();
    prewarm();
    keepTheSpeakerBusy();
    // Built after the pre-warm and the settle, so only the recording itself runs with every core
    // busy; the threads stop when the test ends.
    BusyCores busy;
    recordsThePhraseWhole(phrase);
}

TEST_F(PulseAudioTest, HoldsNoRecordStreamWhileIdle) {
    // Counts source outputs whose application.name is the app's own name; each match adds 1.
    auto recordStreams = [] {
        int count = 0;
        for (const auto& value :
             QJsonDocument::fromJson(run("pactl", {"-f", "json", "list", "source-outputs"}).output.toUtf8())
                 .array())
            count += value.toObject()["properties"].toObject()["application.name"].toString() == "Orlavine";
        return count;
    };
    buildStack();
    prewarm();
    ASSERT_TRUE(m_recorder->didPrewarm());
    // Desktops show the microphone as in use while any record stream exists.
    EXPECT_EQ(recordStreams(), 0);
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_EQ(recordStreams(), 1);
    QFile::remove(m_recorder->stop()->path);
    // Polled, because the record stream may close some time after stop returns.
    EXPECT_TRUE(waitUntil([&] { return recordStreams() == 0; }));
}

TEST_F(PulseAudioTest, AReadinessFlickerDuringARecordingKeepsItRecording) {
    buildStack();
    keepTheSpeakerBusy();
    ASSERT_EQ(start(), std::nullopt);
    // A 30 s tone goes into the speaker the recorder's default input hears.
    play(tone("speech.wav", 30), m_sink);
    waitUntil([] { return false; }, 500ms);
    // Audio readiness turning unavailable and back asks for a pre-warm.
    prewarm();
    waitUntil([] { return false; }, 1s);
    auto result = m_recorder->stop();
    ASSERT_TRUE(result.has_value());
    auto wav = readWav(result->path);
    // At least 1 s at 16 kHz mono, so the last 8000 samples (0.5 s) all come after the pre-warm.
    ASSERT_GT(wav.samples.size(), 16000u);
    double sum = 0;
    for (auto it = wav.samples.end() - 8000; it != wav.samples.end(); ++it)
        sum += static_cast<double>(*it) * *it;
    // An RMS above 0.05 over that last half second shows the tone was still being recorded after
    // the pre-warm.
    EXPECT_GT(std::sqrt(sum / 8000), 0.05);
    QFile::remove(result->path);
}

TEST_F(PulseAudioTest, FollowsSourcesComingAndGoingAndRebuildsAWarmEngine) {
    buildStack();
    prewarm();
    ASSERT_TRUE(m_recorder->didPrewarm());
    QSignalSpy routing(m_monitor.get(), &DeviceMonitor::routingChanged);
    auto hasSource = [&](const QString& uid) { return m_monitor->device(uid).has_value(); };

    // Adding a source that is not the default must leave routing and the pre-warm alone.
    auto module = loadModule({"module-null-source", "source_name=hotplug", "description=Hotplug"});
    ASSERT_TRUE(waitUntil([&] { return hasSource("hotplug"); }));
    EXPECT_EQ(m_monitor->device("hotplug")->name, "Hotplug");
    EXPECT_EQ(routing.count(), 0);
    EXPECT_TRUE(m_recorder->didPrewarm());

    run("pactl", {"set-default-source", "hotplug"});
    // Making the new source the default is a routing change and drops the warm engine.
    ASSERT_TRUE(waitUntil([&] { return routing.count() >= 1 && !m_recorder->didPrewarm(); }));
    EXPECT_EQ(m_monitor->effectiveDevice(std::nullopt)->uid, "hotplug");
    // A fresh pre-warm works on the new default.
    prewarm();
    EXPECT_TRUE(m_recorder->didPrewarm());

    // Removing the default input moves the default elsewhere.
    run("pactl", {"unload-module", module});
    ASSERT_TRUE(waitUntil([&] { return !hasSource("hotplug"); }));
    ASSERT_TRUE(waitUntil([&] { return routing.count() >= 2 && !m_recorder->didPrewarm(); }));
    EXPECT_TRUE(m_monitor->isAudioAvailable());

    // So does a change of the default output.
    auto count = routing.count();
    loadModule({"module-null-sink", "sink_name=headphones"});
    run("pactl", {"set-default-sink", "headphones"});
    ASSERT_TRUE(waitUntil([&] { return routing.count() > count; }));
}

TEST_F(PulseAudioTest, ReportsABluetoothSourceAndReleasesItAfterRecording) {
    // A source remapped over the speaker's monitor, tagged with bus bluetooth so the monitor
    // reports it as a Bluetooth device.
    loadModule({"module-remap-source", "source_name=btheadset", "master=" + m_sink + ".monitor",
                "source_properties='device.description=Headset device.bus=bluetooth'"});
    buildStack();
    ASSERT_TRUE(waitUntil([&] { return m_monitor->device("btheadset").has_value(); }));
    EXPECT_EQ(m_monitor->device("btheadset")->transportType, kTransportBluetooth);
    EXPECT_EQ(m_monitor->device(m_mic)->transportType, kTransportUSB);

    // Made here, so only lines logged after this point are matched.
    LogLines log;
    m_preferences.setInputDeviceUID(QString("btheadset"));
    prewarm();
    // A Bluetooth input is never pre-warmed, and the log below records the skip once.
    EXPECT_FALSE(m_recorder->didPrewarm());
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_TRUE(m_recorder->lastInputWasBluetooth());
    auto result = m_recorder->stop();
    ASSERT_TRUE(result.has_value());
    QFile::remove(result->path);
    EXPECT_EQ(log.matching("INFO Audio prewarm skipped: input is Bluetooth").size(), 1);
    EXPECT_EQ(log.matching("INFO Engine starting: input=Headset transport=bluetooth").size(), 1);
    // The headset's input is let go once the recording is over.
    ASSERT_TRUE(waitUntil([&] {
        // pactl's short listing separates columns by tabs, so the source's id between two tabs
        // marks a stream still recording from it.
        return !run("pactl", {"list", "short", "source-outputs"})
                    .output.contains(QString("\t%1\t").arg(m_monitor->device("btheadset")->id));
    }));
}

TEST_F(PulseAudioTest, RecordsTheChosenSourceAfterItWasUnpluggedAndPluggedBackIn) {
    loadModule({"module-null-sink", "sink_name=usbsink"});
    auto plugIn = [&] {
        return loadModule({"module-remap-source", "source_name=usbmic", "master=usbsink.monitor",
                           "source_properties='device.description=USBMic device.bus=usb'"});
    };
    // The same source name on each load lets the preference for usbmic find the device again after
    // it returns.
    auto module = plugIn();
    buildStack();
    ASSERT_TRUE(waitUntil([&] { return m_monitor->device("usbmic").has_value(); }));
    m_preferences.setInputDeviceUID(QString("usbmic"));
    ASSERT_EQ(start(), std::nullopt);
    // One recording with the device present, so a stream exists for the server to move once the
    // device goes.
    QFile::remove(m_recorder->stop()->path);

    // The server moves the idle stream to the internal microphone while the device is away.
    run("pactl", {"unload-module", module});
    ASSERT_TRUE(waitUntil([&] { return !m_monitor->device("usbmic").has_value(); }));
    module = plugIn();
    ASSERT_TRUE(waitUntil([&] { return m_monitor->device("usbmic").has_value(); }));
    // The tone goes only to usbsink, whose monitor usbmic remaps, and settle lets the speaker's
    // long block end first.
    play(tone("usb-speech.wav", 30), "usbsink");
    settle();
    ASSERT_EQ(start(), std::nullopt);
    waitUntil([] { return false; }, 1s);
    auto result = m_recorder->stop();
    ASSERT_TRUE(result.has_value());
    auto wav = readWav(result->path);
    // More than 0.5 s at 16 kHz mono.
    ASSERT_GT(wav.samples.size(), 8000u);
    double sum = 0;
    for (float sample : wav.samples)
        sum += static_cast<double>(sample) * sample;
    // The tone plays only into the chosen device; the internal microphone hears silence.
    EXPECT_GT(std::sqrt(sum / static_cast<double>(wav.samples.size())), 0.05);
    QFile::remove(result->path);
}

TEST_F(PulseAudioTest, MutesOtherPlaybackWhileRecordingAndRestoresExactlyThat) {
    buildStack();
    // The muter below acts only when this preference is on.
    m_preferences.setDuckAudioDuringDictation(true);
    play(tone("music.wav", 30), m_sink);
    play(tone("muted-by-user.wav", 30), m_sink);
    ASSERT_TRUE(waitUntil([] { return sinkInput("music.wav") && sinkInput("muted-by-user.wav"); }));
    // A stream the user muted before dictation, which unmuting after dictation must leave muted.
    run("pactl", {"set-sink-input-mute", QString::number(sinkInput("muted-by-user.wav")->index), "1"});

    LogLines log;
    auto queue = std::make_shared<SerialQueue>();
    SystemAudioMuter muter(m_preferences, otherStreamsMuting(), queue, 2s);
    bool muted = false;
    // The callback ignores the outcome and only marks that the mute finished.
    deliver(muter.mute(), &m_context, [&](const Outcome<void>&) { muted = true; });
    ASSERT_TRUE(waitUntil([&] { return muted; }));
    EXPECT_TRUE(sinkInput("music.wav")->muted);
    ASSERT_EQ(start(), std::nullopt);
    // Playback that starts during the dictation is muted as well.
    play(tone("notification.wav", 30), m_sink);
    ASSERT_TRUE(
        waitUntil([] { return sinkInput("notification.wav") && sinkInput("notification.wav")->muted; }));
    waitUntil([] { return false; }, 300ms);
    auto result = m_recorder->stop();
    ASSERT_TRUE(result.has_value());
    QFile::remove(result->path);
    muter.unmute(false);
    ASSERT_TRUE(waitUntil([] { return !sinkInput("music.wav")->muted; }));
    // The stream that started mid-dictation is unmuted too, and the user's own mute is left as it
    // was.
    EXPECT_FALSE(sinkInput("notification.wav")->muted);
    EXPECT_TRUE(sinkInput("muted-by-user.wav")->muted);
    EXPECT_TRUE(waitUntil(
        [&] { return log.matching("INFO Audio: unmuted other apps' audio after dictation").size() == 1; }));
    EXPECT_EQ(log.matching("INFO Audio: muted other apps' audio for dictation").size(), 1);
}

TEST_F(PulseAudioTest, PlaybackThatEndsDuringADictationStartsAudibleNextTime) {
    m_preferences.setDuckAudioDuringDictation(true);
    // Only 1.5 s long, so this stream ends while the dictation is still muting.
    auto* song = play(tone("song.wav", 1.5), m_sink);
    ASSERT_TRUE(waitUntil([] { return sinkInput("song.wav").has_value(); }));
    SystemAudioMuter muter(m_preferences, otherStreamsMuting(), std::make_shared<SerialQueue>(), 2s);
    bool muted = false;
    deliver(muter.mute(), &m_context, [&](const Outcome<void>&) { muted = true; });
    ASSERT_TRUE(waitUntil([&] { return muted; }));
    ASSERT_TRUE(sinkInput("song.wav")->muted);
    // A chat ping during the dictation.
    auto* ping = play(tone("ping.wav", 0.3), m_sink, {"--property=media.role=event"});
    ASSERT_TRUE(waitUntil([&] { return ping->state() == QProcess::NotRunning; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return song->state() == QProcess::NotRunning; }, 10s));
    muter.unmute(false);
    // The state file is gone once the unmute has finished, which the checks below wait for.
    ASSERT_TRUE(waitUntil([] { return !QFileInfo::exists(SinkInputMuteEngine::defaultStateFile()); }));

    // The same application and the next notification sound play audibly.
    play(m_directory.file("song.wav"), m_sink);
    play(tone("ping-later.wav", 30), m_sink, {"--property=media.role=event"});
    ASSERT_TRUE(waitUntil([] { return sinkInput("song.wav") && sinkInput("ping-later.wav"); }));
    EXPECT_FALSE(sinkInput("song.wav")->muted);
    EXPECT_FALSE(sinkInput("ping-later.wav")->muted);
}

TEST_F(PulseAudioTest, RestoresPlaybackThatAnEarlierRunLeftMuted) {
    m_preferences.setDuckAudioDuringDictation(true);
    play(tone("music.wav", 30), m_sink);
    ASSERT_TRUE(waitUntil([] { return sinkInput("music.wav").has_value(); }));
    auto queue = std::make_shared<SerialQueue>();
    QByteArray leftovers;
    {
        // Scoped, so this muter is destroyed before the state it wrote is put back.
        SystemAudioMuter muter(m_preferences, otherStreamsMuting(), queue, 2s);
        bool muted = false;
        deliver(muter.mute(), &m_context, [&](const Outcome<void>&) { muted = true; });
        ASSERT_TRUE(waitUntil([&] { return muted; }));
        ASSERT_TRUE(sinkInput("music.wav")->muted);
        // The state file as it was mid-mute, kept to be restored after the muter is gone.
        leftovers = readFile(SinkInputMuteEngine::defaultStateFile());
        ASSERT_FALSE(leftovers.isEmpty());
    }
    // As if the run had ended between mute and unmute.
    run("pactl", {"set-sink-input-mute", QString::number(sinkInput("music.wav")->index), "1"});
    // Re-muting the stream and writing the old state back recreates a run that ended while muted.
    writeFile(SinkInputMuteEngine::defaultStateFile(), leftovers);

    SystemAudioMuter next(m_preferences, otherStreamsMuting(), queue, 2s);
    // The new muter reads the leftover state, unmutes the stream it names and deletes the file.
    next.restoreLeftovers(std::make_shared<PulseAudioPlaybackStreams>());
    ASSERT_TRUE(waitUntil([] { return !sinkInput("music.wav")->muted; }));
    EXPECT_TRUE(waitUntil([] { return !QFileInfo::exists(SinkInputMuteEngine::defaultStateFile()); }));
}

TEST_F(PulseAudioTest, AfterAServerRestartUnmutesNoStreamItDidNotMute) {
    m_preferences.setDuckAudioDuringDictation(true);
    play(tone("music.wav", 30), m_sink);
    ASSERT_TRUE(waitUntil([] { return sinkInput("music.wav").has_value(); }));
    // Kept to show below that the restarted server hands out the same index.
    auto musicIndex = sinkInput("music.wav")->index;
    LogLines log;
    SystemAudioMuter muter(m_preferences, otherStreamsMuting(), std::make_shared<SerialQueue>(), 2s);
    bool muted = false;
    deliver(muter.mute(), &m_context, [&](const Outcome<void>&) { muted = true; });
    ASSERT_TRUE(waitUntil([&] { return muted; }));
    ASSERT_TRUE(sinkInput("music.wav")->muted);

    // The restart drops the muted stream but not the muter's own record of it.
    m_own.kill();
    ASSERT_TRUE(m_own.start());
    play(tone("muted-by-user.wav", 30), m_sink);
    ASSERT_TRUE(waitUntil([] { return sinkInput("muted-by-user.wav").has_value(); }));
    // The new server gave the user's stream the index the muted one had.
    ASSERT_EQ(sinkInput("muted-by-user.wav")->index, musicIndex);
    // The user mutes the new stream under the very index the muter recorded, so unmuting by index
    // alone would unmute it.
    run("pactl", {"set-sink-input-mute", QString::number(musicIndex), "1"});
    muter.unmute(false);
    ASSERT_TRUE(waitUntil(
        [&] { return log.matching("INFO Audio: unmuted other apps' audio after dictation").size() == 1; }));
    // Still muted after unmute has run, so the muter left alone a stream it did not mute.
    EXPECT_TRUE(sinkInput("muted-by-user.wav")->muted);
}

TEST_F(PulseAudioTest, AStartAgainstAServerThatDoesNotAnswerGivesUpAfterFiveSeconds) {
    buildStack();
    prewarm();
    ASSERT_TRUE(m_recorder->didPrewarm());
    LogLines log;
    // The server stops answering without going away, so the start can only end by timing out.
    m_own.freeze();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(start(),
              "Audio engine failed to start: Audio engine wedged — reset. Press the shortcut again.");
    // The start gives up at about five seconds, between 4.9 and 6.5 s.
    EXPECT_GE(timer.elapsed(), 4900);
    EXPECT_LT(timer.elapsed(), 6500);
    EXPECT_EQ(
        log.matching("WARN engine.start() timed out after 5s. Resetting audio stack. Last input=VirtualMic")
            .size(),
        1);
    // The reset throws away the warm engine.
    EXPECT_FALSE(m_recorder->didPrewarm());
    m_own.thaw();
    // The next start works on a fresh engine.
    ASSERT_EQ(start(), std::nullopt);
    auto result = m_recorder->stop();
    ASSERT_TRUE(result.has_value());
    QFile::remove(result->path);
}

TEST_F(PulseAudioTest, NoticesAServerThatWasNotThereAtFirst) {
    // The server is down before the monitor starts, so the monitor's first snapshot has no server
    // behind it.
    m_own.kill();
    m_server = std::make_shared<PulseAudioDevices>();
    m_monitor = std::make_unique<DeviceMonitor>(defaultAudioDeviceSnapshot(m_server), m_server);
    QSignalSpy applied(m_monitor.get(), &DeviceMonitor::inputsChanged);
    m_monitor->start();
    // One inputsChanged arrives even with no server, and it reports audio as unavailable.
    ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
    EXPECT_FALSE(m_monitor->isAudioAvailable());
    ASSERT_TRUE(m_own.start());
    // Up to 10 s for the monitor to find the server once it is started.
    ASSERT_TRUE(waitUntil([&] { return m_monitor->isAudioAvailable(); }, 10s));
    EXPECT_EQ(m_monitor->device(m_mic)->name, "VirtualMic");
}

TEST_F(PulseAudioTest, SurvivesTheSoundServerGoingAwayDuringARecording) {
    buildStack();
    prewarm();
    keepTheSpeakerBusy();
    ASSERT_EQ(start(), std::nullopt);
    QSignalSpy interrupted(m_recorder.get(), &AudioRecorder::recordingInterrupted);
    auto* player = play(tone("speech.wav", 3), m_sink);
    // 800 ms of tone recorded before the server goes.
    waitUntil([] { return false; }, 800ms);
    m_own.kill();
    // The player exits once its server is killed.
    player->waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return !m_monitor->isAudioAvailable(); }));
    // The recording ends: the overlay would otherwise show frozen levels.
    ASSERT_TRUE(waitUntil([&] { return interrupted.count() == 1; }));
    auto result = m_recorder->stop();
    ASSERT_TRUE(result.has_value());
    auto wav = readWav(result->path);
    EXPECT_EQ(wav.info.samplerate, 16000);
    // More than 4000 frames, a quarter second, kept from the time before the server died.
    EXPECT_GT(wav.info.frames, 16000 / 4);
    QFile::remove(result->path);

    ASSERT_TRUE(m_own.start());
    // The monitor notices the restarted server, and the same recorder records again after a new
    // pre-warm.
    ASSERT_TRUE(waitUntil([&] { return m_monitor->isAudioAvailable(); }, 10s));
    prewarm();
    keepTheSpeakerBusy();
    ASSERT_EQ(start(), std::nullopt);
    waitUntil([] { return false; }, 200ms);
    auto again = m_recorder->stop();
    ASSERT_TRUE(again.has_value());
    EXPECT_GT(readWav(again->path).info.frames, 0);
    QFile::remove(again->path);
}

} // namespace
