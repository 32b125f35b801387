/*
 * Checks that a second launch, refused because another process holds the instance lock, leaves
 * what the first copy owns alone. The test runs its own sound server and plays a tone. It mutes
 * that stream and writes the mute state file as a muting copy would, then starts the lock holder.
 * A timer accepts the alert that the second AppDelegate shows. The test then checks the alert
 * text, that the stream stays muted, that the state file is unchanged, and that no log file was
 * written.
 */
#include "App/AppDelegate.h"
#include "App/OrlavineInstanceLock.h"
#include "Audio/SinkInputMuteEngine.h"
#include "Core/Logger.h"
#include "Support/OwnSoundServer.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Waits up to 20 seconds and returns only standard output; a program that fails to start gives an
// empty string.
QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct SinkInput {
    uint32_t index = 0;
    QString application;
    qint64 processId = 0;
    bool muted = false;
};

// Reads pactl's JSON list of sink inputs and matches the file name at the end of each stream's
// media.name path; returns nullopt when no stream matches.
std::optional<SinkInput> sinkInput(const QString& mediaName) {
    for (const auto& value :
         QJsonDocument::fromJson(output("pactl", {"-f", "json", "list", "sink-inputs"}).toUtf8()).array()) {
        auto entry = value.toObject();
        auto properties = entry["properties"].toObject();
        if (properties["media.name"].toString().endsWith("/" + mediaName))
            return SinkInput{
                static_cast<uint32_t>(entry["index"].toInteger()), properties["application.name"].toString(),
                properties["application.process.id"].toString().toLongLong(), entry["mute"].toBool()};
    }
    return std::nullopt;
}

// The first copy: holds the instance lock while a dictation has other playback muted.
class RunningCopy {
public:
    explicit RunningCopy(const QString& lockPath) {
        m_holder.start(QCoreApplication::applicationDirPath() + "/InstanceLockHolder", {lockPath});
        EXPECT_TRUE(m_holder.waitForStarted());
        EXPECT_TRUE(waitUntil([&] { return m_holder.canReadLine(); }));
        EXPECT_EQ(m_holder.readLine().trimmed(), "locked");
    }
    ~RunningCopy() {
        m_holder.closeWriteChannel();
        m_holder.waitForFinished();
    }

private:
    QProcess m_holder;
};

TEST(SecondLaunch, LeavesTheRunningCopysMuteAndFilesAlone) {
    ScratchDirectory directory;
    // Muting reaches every stream of the server: one of this test's own.
    OwnSoundServer server(directory.file("server"));
    OwnSoundServerScope serverScope(server);
    ASSERT_TRUE(serverScope.started());
    auto music = directory.file("music.wav");
    // sox writes a 30-second 440 Hz stereo tone, long enough to last through the test.
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", music, "synth", "30", "sine", "440"}),
              0);
    QProcess player;
    // The tone plays on the vsink sink of the test's own server.
    player.start("paplay", {"-d", "vsink", music});
    ASSERT_TRUE(waitUntil([] { return sinkInput("music.wav").has_value(); }));
    auto stream = *sinkInput("music.wav");
    // The stream is muted by hand and noted in the state file in the form a muting copy uses, so
    // the test can see whether the second copy unmutes it or rewrites the file.
    QProcess::execute("pactl", {"set-sink-input-mute", QString::number(stream.index), "1"});
    QJsonObject noted{{"index", static_cast<qint64>(stream.index)},
                      {"application", stream.application},
                      {"processId", stream.processId}};
    auto state = QJsonDocument(QJsonObject{{"streams", QJsonArray{noted}}}).toJson(QJsonDocument::Compact);
    writeFile(SinkInputMuteEngine::defaultStateFile(), state);
    // The helper writes its own owner record, and the expected alert names that record's display
    // name.
    RunningCopy first(OrlavineInstanceLock::defaultLockURL());

    QString alert;
    QTimer dismiss;
    // The alert is modal and blocks applicationDidFinishLaunching; the timer fires every 50 ms
    // inside the alert's event loop, saves the text and accepts it.
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            alert = box->text();
            box->accept();
        }
    });
    dismiss.start(50);
    {
        AppDelegate second;
        EXPECT_FALSE(second.applicationDidFinishLaunching());
    }
    EXPECT_EQ(alert, "Orlavine Beta is already running");
    // Whatever the second copy might have queued has had its time.
    EXPECT_FALSE(waitUntil([] { return !sinkInput("music.wav")->muted; }, 1500ms));
    EXPECT_EQ(readFile(SinkInputMuteEngine::defaultStateFile()), state);
    // The refused copy must not write a log file.
    EXPECT_FALSE(QFileInfo::exists(Logger::shared().logFile()));
    player.kill();
    player.waitForFinished();
}

} // namespace
