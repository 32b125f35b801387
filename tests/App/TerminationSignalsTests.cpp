#include "Audio/SinkInputMuteEngine.h"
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

namespace {

std::optional<bool> isMuted(const QString& mediaName) {
    QProcess pactl;
    pactl.start("pactl", {"-f", "json", "list", "sink-inputs"});
    pactl.waitForFinished(20000);
    for (const auto& value : QJsonDocument::fromJson(pactl.readAllStandardOutput()).array()) {
        auto entry = value.toObject();
        if (entry["properties"].toObject()["media.name"].toString().endsWith("/" + mediaName))
            return entry["mute"].toBool();
    }
    return std::nullopt;
}

class TerminationDuringAMute : public ::testing::TestWithParam<int> {};

TEST_P(TerminationDuringAMute, UnmutesAndQuitsCleanly) {
    ScratchDirectory directory;
    // Muting reaches every stream of the server: one of this test's own.
    OwnSoundServer server(directory.file("server"));
    OwnSoundServerScope serverScope(server);
    ASSERT_TRUE(serverScope.started());
    auto music = directory.file("music.wav");
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", music, "synth", "30", "sine", "440"}),
              0);
    QProcess player;
    player.start("paplay", {"-d", "vsink", music});
    ASSERT_TRUE(waitUntil([] { return isMuted("music.wav").has_value(); }));

    QProcess copy;
    copy.start(QCoreApplication::applicationDirPath() + "/MutingCopy", {directory.file("preferences.ini")});
    ASSERT_TRUE(waitUntil([&] { return copy.canReadLine() || copy.state() == QProcess::NotRunning; }));
    ASSERT_EQ(copy.readLine().trimmed(), "muted");
    ASSERT_EQ(isMuted("music.wav"), true);
    ::kill(static_cast<pid_t>(copy.processId()), GetParam());
    ASSERT_TRUE(copy.waitForFinished(10000));
    EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy.exitCode(), 0);
    EXPECT_EQ(isMuted("music.wav"), false);
    EXPECT_FALSE(QFileInfo::exists(SinkInputMuteEngine::defaultStateFile()));
    player.kill();
    player.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationDuringAMute, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "logout" : "interrupt");
                         });

} // namespace
