/*
 * Runs the transcription pane end to end against real model directories served by a local fixture
 * hub and a real engine process, with a synthesized phrase played into the test sound sink while
 * the pane's two-second test recording runs. The hub, cache and model environment variables are
 * set before the engine client, runtimes and harness are built. The pane is shown and both models
 * are ready before the test button is clicked. The test then checks that a non-failure transcript
 * was shown and that no recording, history entry, usage row or archive file remains.
 */
#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Support/TestSupport.h"
#include "Transcription/ParakeetRuntime.h"
#include "UI/Settings/TranscriptionPaneHarness.h"
#include "Worker/EngineClient.h"
#include "engines/hub/FixtureHub.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Repository id under which the hub serves the speech fixture directory; the same id is used below
// to pin its commit.
const std::string kSpeechRepository = "mlx-community/parakeet-tdt-0.6b-v2";

// Collects every file matching rec-*.wav under folder, descending into subfolders; the list is
// empty when the folder holds none or does not exist.
QStringList recordingsUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, {"rec-*.wav"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Waits up to 20 seconds for the program to finish and returns its exit code, or -1 when it did
// not finish in time or could not start, since waitForFinished is false in both cases.
int run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(20000) ? process.exitCode() : -1;
}

TEST(TranscriptionDiagnostic, RecordsTwoSecondsOfSpeechAndShowsTheTranscriptWithoutKeepingAnything) {
    ScratchDirectory scratch;
    const std::string cleanupRepository = MLXQwenCleanupModelRuntime::repositoryId.toStdString();
    // Maps each repository to a local model directory. Each --commit pair pins a repository to a
    // revision: the cleanup repository uses the runtime's own revision, and the speech one uses a
    // seven-character prefix padded with 33 zeros to forty characters.
    FixtureHub hub({{kSpeechRepository, SPEECH_SPEAKING_MODEL_DIR}, {cleanupRepository, LLM_TINY_MODEL_DIR}},
                   {"--commit", cleanupRepository + "=" + MLXQwenCleanupModelRuntime::revision.toStdString(),
                    "--commit", kSpeechRepository + "=8ae1553" + std::string(33, '0')},
                   scratch.file("hub.log").toStdString());
    // Set before the engine client and runtimes are built, so hub requests go to the fixture and
    // caches and speech models stay inside the scratch directory.
    qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub.endpoint()));
    qputenv("HF_HUB_CACHE", scratch.file("hub-cache").toLocal8Bit());
    qputenv("ORLAVINE_SPEECH_MODELS_DIR", scratch.file("speech-models").toLocal8Bit());
    const auto phrase = scratch.file("phrase.wav");
    // espeak-ng writes the spoken phrase to a wav file. Any non-zero result stops the test,
    // including the -1 returned on a timeout.
    ASSERT_EQ(run("espeak-ng", {"-w", phrase, "Send the report"}), 0);

    // The engine binary is expected beside the test executable. The 120-second value is passed in
    // the options along with the path.
    auto engine = std::make_shared<EngineClient>(
        EngineClient::Options{QCoreApplication::applicationDirPath() + "/orlavine-engine", 120s});
    auto speech = std::make_shared<ParakeetRuntime>(engine);
    auto cleanup = std::make_shared<MLXQwenCleanupModelRuntime>(engine);
    // The same runtime fills both the speech and speechFiles slots of Runtimes, so it also acts as
    // the speech model files.
    TranscriptionPaneHarness harness({speech, speech, cleanup});
    harness.grantMicrophone();
    auto pane = harness.makePane();
    pane->resize(640, 520);
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    // Allows up to 180 seconds for both models to download and load. On a timeout, each model's
    // state message is printed to explain which one stalled.
    ASSERT_TRUE(waitUntil([&] { return harness.service.modelsReady(); }, 180s))
        << harness.parakeetModel.state().message.toStdString() << " / "
        << harness.qwenCleanupModel.state().message.toStdString();

    auto* button = pane->findChild<QPushButton*>("testRecordingButton");
    ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton);
    // Playback starts only once the recorder is running, so the phrase falls inside the two-second
    // capture.
    ASSERT_TRUE(waitUntil([&] { return harness.recorder.isRecording(); }, 10s));
    QProcess player;
    // Plays the phrase with 50 ms latency into the sink named by ORLAVINE_TEST_SINK.
    player.start("paplay", {"--latency-msec=50", "-d", qEnvironmentVariable("ORLAVINE_TEST_SINK"), phrase});
    ASSERT_TRUE(player.waitForStarted());
    // Reaching this status shows that recording ended and transcription began.
    ASSERT_TRUE(waitUntil([&] { return pane->testOutput() == "Transcribing on this computer…"; }, 10s))
        << pane->testOutput().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !pane->testing(); }, 120s));
    player.waitForFinished();

    const auto output = pane->testOutput();
    EXPECT_FALSE(output.isEmpty());
    // Each prefix begins one of the pane's failure outputs, and the result may start with none of
    // them.
    for (const char* failure :
         {"Error: ", "Couldn't start: ", "No recording captured.", "(empty transcript)"})
        EXPECT_FALSE(output.startsWith(failure)) << output.toStdString();
    EXPECT_EQ(pane->findChild<QLabel*>("testOutputLabel")->text(), output);
    EXPECT_TRUE(button->isEnabled());
    // Nothing is kept after the test: no rec-*.wav under the recordings folder, no history
    // entries, no usage rows and an empty archive directory.
    EXPECT_TRUE(recordingsUnder(recordingsFolder()).isEmpty());
    EXPECT_TRUE(harness.historyStore.entries().isEmpty());
    EXPECT_EQ(harness.usageRowCount(), 0);
    EXPECT_TRUE(QDir(harness.archive.directoryURL()).isEmpty());
    const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
    QDir().mkpath(directory);
    EXPECT_TRUE(pane->grab().save(directory + "/transcription-diagnostic.png"));
}

} // namespace
