/*
 * Drives dictation from outside the process. The real program is started with --dictation
 * arguments and must reach this process's DictationCommandService on the session bus, and the
 * fixture routes the service's commands to the shortcut manager. The fixture readies the models
 * and gives the speech fake a fixed transcript, so one begin/end pair should make one history
 * entry. Other tests call the bus method directly with a bad command, or run the program with no
 * service registered, and check its exit codes and messages.
 */
#include "App/ShortcutManagerFixture.h"
#include "Platform/Keyboard/DictationCommandService.h"
#include "Storage/Preferences.h"
#include "Support/QtPrinters.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Run {
    int exitCode = -1;
    QString error;
};

// The real program, waited for with the event loop running so that this process answers its call.
Run orlavine(const QStringList& arguments) {
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + "/orlavine", arguments);
    EXPECT_TRUE(process.waitForStarted());
    // waitForFinished would block this loop, and the child then could not get the reply it waits
    // for; polling keeps the loop turning until the child exits or 20 seconds pass.
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20s));
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

class DictationCommandTest : public ShortcutManagerTest {
protected:
    void SetUp() override {
        // Registration must succeed before the first command is sent, or the program reports that
        // no copy is running and exits with 1.
        ASSERT_TRUE(m_service.registerOnSessionBus());
        QObject::connect(&m_service, &DictationCommandService::commandReceived, &m_manager,
                         &ShortcutManager::handleDictationCommand);
        // Ready models and a set transcription let the pipeline finish a dictation without real
        // speech recognition.
        p.makeModelsReady();
        p.speech->succeedWith({"hello from the compositor", 1, 0.05, {}});
    }

    bool dictated() {
        // One history entry shows the dictation reached transcription; settled() then waits until
        // recording stops and the overlay hides, so the test ends with the pipeline idle.
        return waitUntil([&] { return p.historyStore.entries().size() == 1; }) && settled();
    }

    DictationCommandService m_service;
};

TEST_F(DictationCommandTest, BeginAndEndFromTheCommandLineMakeOneDictation) {
    auto begin = orlavine({"--dictation", "begin"});
    EXPECT_EQ(begin.exitCode, 0) << begin.error.toStdString();
    ASSERT_TRUE(recording());
    // 0.6 seconds of tone gives the recording audio to transcribe between begin and end.
    speak(0.6);
    auto end = orlavine({"--dictation", "end"});
    EXPECT_EQ(end.exitCode, 0) << end.error.toStdString();
    ASSERT_TRUE(dictated());
    EXPECT_EQ(p.historyStore.entries().first().transcriptionStatus, "ok");
}

TEST_F(DictationCommandTest, ToggleStartsAndStopsADictation) {
    EXPECT_EQ(orlavine({"--dictation", "toggle"}).exitCode, 0);
    ASSERT_TRUE(recording());
    speak(0.6);
    EXPECT_EQ(orlavine({"--dictation", "toggle"}).exitCode, 0);
    EXPECT_TRUE(dictated());
}

// The commands take the shortcuts' path, refusals included.
TEST_F(DictationCommandTest, APausedShortcutIgnoresTheCommandsToo) {
    // With the shortcut paused, both commands still exit with 0; the refusal shows only in that
    // recording does not start within half a second.
    p.preferences.setValue("shortcutPaused", true);
    EXPECT_EQ(orlavine({"--dictation", "begin"}).exitCode, 0);
    EXPECT_EQ(orlavine({"--dictation", "toggle"}).exitCode, 0);
    EXPECT_FALSE(waitUntil([&] { return p.recorder.isRecording(); }, 500ms));
}

TEST_F(DictationCommandTest, AnUnknownCommandOnTheBusIsRefused) {
    auto call = QDBusMessage::createMethodCall(DictationCommandService::kServiceName,
                                               DictationCommandService::kObjectPath,
                                               DictationCommandService::kInterface, "Command");
    // "jump" is not one of begin, end or toggle.
    call << QString("jump");
    auto pending = QDBusConnection::sessionBus().asyncCall(call);
    ASSERT_TRUE(waitUntil([&] { return pending.isFinished(); }));
    // The service answers an unknown command with the standard D-Bus invalid-arguments error and
    // does not start recording.
    EXPECT_EQ(pending.reply().errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_FALSE(p.recorder.isRecording());
}

TEST(DictationCommandLineTest, WithoutARunningCopyTheCommandSaysSoAndStartsNone) {
    auto run = orlavine({"--dictation", "begin"});
    // With no running copy to reach, the exit code is 1; bad arguments give 2 instead, as the next
    // test shows.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.error.contains("Orlavine is not running")) << run.error.toStdString();
    // It did not stay to become the running copy either.
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        DictationCommandService::kServiceName));
}

TEST(DictationCommandLineTest, ABadArgumentPrintsTheUsage) {
    // A missing action, an unknown action, and one argument too many must each print the usage and
    // exit with 2.
    const QStringList cases[] = {{"--dictation"}, {"--dictation", "jump"}, {"--dictation", "begin", "end"}};
    for (const auto& arguments : cases) {
        // The trace adds the argument list to any failure raised in this iteration.
        SCOPED_TRACE(arguments.join(' ').toStdString());
        auto run = orlavine(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.error.startsWith("usage: orlavine [--dictation begin|end|toggle]"))
            << run.error.toStdString();
    }
}

} // namespace
