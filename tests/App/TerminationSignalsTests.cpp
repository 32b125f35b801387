/*
 * Runs a separate MutingCopy executable against a private sound server while a sox-made tone plays
 * through paplay, then signals or kills it and checks what is left muted. playbackNamed and
 * isMuted read stream mute flags from pactl's JSON listing. MutingCopyRun builds the scratch
 * folder, server, tone and copy in that order, and counts as started only once the copy prints
 * "muted" and the tone is muted. SIGTERM and SIGINT must end the copy normally with the stream
 * unmuted and the mute-state file removed. After SIGKILL, a fresh SystemAudioMuter's
 * restoreLeftovers must undo the mute and leave later streams audible.
 */
#include "Audio/SinkInputMuteEngine.h"
#include "Audio/SystemAudioMuter.h"
#include "Core/SerialQueue.h"
#include "Fakes/FakeLoginItemService.h"
#include "Platform/AudioServer/PulseAudioPlaybackStreams.h"
#include "Storage/Preferences.h"
#include "Support/OwnSoundServer.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The mute flags of the streams playing that media, in the server's order.
std::vector<bool> playbackNamed(const QString& mediaName) {
    // Waits up to 20 s for pactl to list the sink inputs in JSON.
    QProcess pactl;
    pactl.start("pactl", {"-f", "json", "list", "sink-inputs"});
    pactl.waitForFinished(20000);
    std::vector<bool> flags;
    for (const auto& value : QJsonDocument::fromJson(pactl.readAllStandardOutput()).array()) {
        auto entry = value.toObject();
        // media.name holds a path, so a match on "/" plus the file name picks out streams of that
        // file.
        if (entry["properties"].toObject()["media.name"].toString().endsWith("/" + mediaName))
            flags.push_back(entry["mute"].toBool());
    }
    return flags;
}

std::optional<bool> isMuted(const QString& mediaName) {
    auto flags = playbackNamed(mediaName);
    // No matching stream gives nullopt; otherwise only the first stream's flag is reported.
    if (flags.empty())
        return std::nullopt;
    return flags.front();
}

// A copy of the application muting the music of this test's own sound server (muting reaches every
// stream of the server).
class MutingCopyRun {
public:
    // Starts the server, the music and the copy; started() once the copy has muted the music.
    MutingCopyRun() : m_server(m_directory.file("server")), m_serverScope(m_server) {
        // Each early return leaves m_started false, which the tests assert on first.
        if (!m_serverScope.started())
            return;
        m_music = m_directory.file("music.wav");
        // sox writes a 30 s stereo sine tone to play as the music stream.
        if (QProcess::execute("sox",
                              {"-n", "-r", "44100", "-c", "2", m_music, "synth", "30", "sine", "440"}) != 0)
            return;
        player.start("paplay", {"-d", "vsink", m_music});
        // Waits until the server lists the paplay stream before starting the copy, so the copy has
        // something to mute.
        if (!waitUntil([] { return isMuted("music.wav").has_value(); }))
            return;
        copy.start(QCoreApplication::applicationDirPath() + "/MutingCopy", {preferencesFile()});
        // Waits for the copy's first line, or for it to exit, before reading.
        waitUntil([&] { return copy.canReadLine() || copy.state() == QProcess::NotRunning; });
        m_started = copy.readLine().trimmed() == "muted" && isMuted("music.wav") == true;
    }
    ~MutingCopyRun() {
        // The destructor body runs before the members are destroyed, so both processes are killed
        // while the private server still exists.
        for (auto* process : {&player, &copy}) {
            process->kill();
            process->waitForFinished();
        }
    }
    MutingCopyRun(const MutingCopyRun&) = delete;
    MutingCopyRun& operator=(const MutingCopyRun&) = delete;

    bool started() const { return m_started; }
    QString music() const { return m_music; }
    QString preferencesFile() const { return m_directory.file("preferences.ini"); }

    QProcess player;
    QProcess copy;

private:
    // Declared before the server because the server is built from a path inside this folder, and
    // members are built in declaration order.
    ScratchDirectory m_directory;
    OwnSoundServer m_server;
    OwnSoundServerScope m_serverScope;
    QString m_music;
    bool m_started = false;
};

class TerminationDuringAMute : public ::testing::TestWithParam<int> {};

TEST_P(TerminationDuringAMute, UnmutesAndQuitsCleanly) {
    MutingCopyRun run;
    ASSERT_TRUE(run.started());
    ::kill(static_cast<pid_t>(run.copy.processId()), GetParam());
    ASSERT_TRUE(run.copy.waitForFinished(10000));
    EXPECT_EQ(run.copy.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.copy.exitCode(), 0);
    // A clean exit must leave the music audible and remove the mute-state file.
    EXPECT_EQ(isMuted("music.wav"), false);
    EXPECT_FALSE(QFileInfo::exists(SinkInputMuteEngine::defaultStateFile()));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationDuringAMute, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "logout" : "interrupt");
                         });

struct CrashCase {
    const char* name;
    // Whether the muted stream ends before the next launch, so that only the server's saved mute is left.
    bool streamEnds;
};

class KilledDuringAMute : public ::testing::TestWithParam<CrashCase> {};

// Killed mid-dictation, a copy once left the stream muted and, through the server's saved settings, the
// application's next stream muted too.
TEST_P(KilledDuringAMute, TheNextLaunchUnmutesTheStreamAndWhatTheServerSaved) {
    MutingCopyRun run;
    ASSERT_TRUE(run.started());
    ::kill(static_cast<pid_t>(run.copy.processId()), SIGKILL);
    ASSERT_TRUE(run.copy.waitForFinished(10000));
    // SIGKILL gives the copy no chance to restore, so the music is still muted.
    ASSERT_EQ(isMuted("music.wav"), true);
    if (GetParam().streamEnds) {
        run.player.kill();
        run.player.waitForFinished();
        ASSERT_TRUE(waitUntil([] { return !isMuted("music.wav").has_value(); }));
    }

    // Built on the same preferences file the copy was given.
    Preferences preferences(run.preferencesFile(), std::make_unique<FakeLoginItemService>());
    auto streams = std::make_shared<PulseAudioPlaybackStreams>();
    SystemAudioMuter next(preferences, SystemAudioMuter::mutingOtherStreams(streams),
                          std::make_shared<SerialQueue>(), std::chrono::seconds(2));
    // restoreLeftovers is what must clear the mute, whether on the live stream or in the server's
    // saved settings; the state file's removal marks it done.
    next.restoreLeftovers(streams);
    ASSERT_TRUE(waitUntil([] { return !QFileInfo::exists(SinkInputMuteEngine::defaultStateFile()); }, 10s));
    if (!GetParam().streamEnds) {
        EXPECT_EQ(isMuted("music.wav"), false);
    }

    QProcess again;
    again.start("paplay", {"-d", "vsink", run.music()});
    // A new paplay stream appears beside the old one only when the old one is still playing,
    // giving one or two streams.
    const size_t playing = GetParam().streamEnds ? 1 : 2;
    ASSERT_TRUE(waitUntil([playing] { return playbackNamed("music.wav").size() == playing; }));
    for (bool muted : playbackNamed("music.wav"))
        EXPECT_FALSE(muted) << "the application's next stream starts audible";
    again.kill();
    again.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Crashes, KilledDuringAMute,
                         ::testing::Values(CrashCase{"StreamStillPlaying", false},
                                           CrashCase{"StreamEndedMuted", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
