/*
 * Checks the transcription settings pane and its per-model status rows against held model
 * runtimes, whose loads the tests report on, fail and finish by hand. The fixture shows a fresh
 * pane in SetUp, and showing it starts one load per model. Most tests then call makeModelsReady
 * and grantMicrophone before pressing the test recording button. Afterwards they read the pane's
 * test output and check that the recording file was deleted and that nothing was kept in history,
 * usage or the archive. Some tests build a row or a harness of their own when they need a single
 * row or a failing microphone.
 */
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Fakes/FakeAudioInputEngine.h"
#include "Style/BrandColors.h"
#include "Support/TestSupport.h"
#include "UI/HeldModelRuntimes.h"
#include "UI/Settings/TranscriptionPaneHarness.h"
#include "UI/Widgets/IconLabel.h"
#include "UI/Widgets/LocalModelStatusView.h"
#include "UI/Widgets/RetryRowChecks.h"

#include <QDirIterator>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Unlike the diagnostic test's helper, this matches every .wav file under folder, recursively, not
// only rec-* names.
QStringList recordingsIn(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, {"*.wav"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Gives the expected tint for secondary text: the widget's window-text colour at half its alpha,
// so fully opaque text at alpha 1.0 becomes 0.5.
QColor secondary(const QWidget& widget) {
    auto color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(color.alphaF() * 0.5f);
    return color;
}

// Only progress strictly between 0 and 1 gets a percentage prefix, and the percentage is truncated
// rather than rounded. For example, 0.426 gives 42, 0.999 gives 99 and 0.001 gives 0. The 0.29 row
// gives 28 because 0.29 times 100 is just under 29 in floating point. 0, negative values, 1 and
// anything above 1 show the phase alone.
TEST(LocalModelStatusView, DetailLineTruncatesThePercentageInsideZeroToOne) {
    const struct {
        double progress;
        const char* expected;
    } table[] = {{0, "Downloading"},           {-0.2, "Downloading"},        {0.001, "0% · Downloading"},
                 {0.426, "42% · Downloading"}, {0.999, "99% · Downloading"}, {0.5, "50% · Downloading"},
                 {1, "Downloading"},           {1.3, "Downloading"},         {0.29, "28% · Downloading"}};
    for (const auto& row : table)
        EXPECT_EQ(LocalModelStatusView::detailLine(row.progress, "Downloading"),
                  QString::fromUtf8(row.expected))
            << row.progress;
}

// failAgain is declared before the row so the retry callback can capture it by reference. It is
// assigned afterwards because its body needs the row. Each retry therefore sets the failed state
// again straight away, and the shared helper checks that the row still shows that the retry ran.
TEST(LocalModelStatusView, TryAgainThatFailsAtOnceShowsThatItRan) {
    std::function<void()> failAgain;
    LocalModelStatusView row("Speech-to-text model", [&] { failAgain(); });
    failAgain = [&] { row.setState(ModelManagerState::failed("offline")); };
    expectRetryThatFailsAtOnceShowsItRan(
        row, {[&] { return row.findChild<QProgressBar*>("progressBar")->isVisible(); },
              [&] { return row.findChild<IconLabel*>("failedLabel")->isVisible(); }, "transcription-row"});
}

// m_models is declared before m_harness, and members are initialized in declaration order, so the
// held runtimes exist when the harness reads m_models.runtimes().
class TranscriptionPane : public ::testing::Test {
protected:
    // Every test body starts with the pane shown at 640 by 620 and exposed on screen.
    void SetUp() override {
        m_pane = m_harness.makePane();
        m_pane->resize(640, 620);
        m_pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pane.get()));
    }

    LocalModelStatusView* speechRow() {
        return m_pane->findChild<LocalModelStatusView*>("speechModelStatus");
    }
    LocalModelStatusView* languageRow() {
        return m_pane->findChild<LocalModelStatusView*>("languageModelStatus");
    }
    QPushButton* testButton() { return m_pane->findChild<QPushButton*>("testRecordingButton"); }

    // Waits until both held loads have begun, ends them, and then waits until the service reports
    // both models ready.
    void makeModelsReady() { m_harness.finishModelLoads(m_models.speech->load, m_models.cleanup->load); }

    // Asserts that testing() is already true right after the click, so the test starts
    // synchronously. It then waits up to 15 seconds for the test to end.
    void runTest() {
        QTest::mouseClick(testButton(), Qt::LeftButton);
        ASSERT_TRUE(m_pane->testing());
        ASSERT_TRUE(waitUntil([&] { return !m_pane->testing(); }, std::chrono::seconds(15)));
    }

    // Fails the test when ORLAVINE_ARTIFACTS_DIR is unset rather than writing screenshots to an
    // empty path.
    void screenshot(const QString& name) {
        const QString directory = qEnvironmentVariable("ORLAVINE_ARTIFACTS_DIR");
        ASSERT_FALSE(directory.isEmpty());
        QDir().mkpath(directory);
        EXPECT_TRUE(m_pane->grab().save(directory + "/" + name));
    }

    HeldModels m_models;
    TranscriptionPaneHarness m_harness{m_models.runtimes()};
    std::unique_ptr<LocalOnlyTranscriptionSettingsView> m_pane;
};

// For each row, the test walks through the progress steps, then fails the load and checks the
// failure view. It then clicks Try again, which must start a second load, finishes that load and
// checks the ready view. The expected bar value is the fraction times 1000, so 0.426 gives 426.
TEST_F(TranscriptionPane, RowsFollowTheManagersThroughEveryState) {
    const struct {
        const char* name;
        const char* rowName;
        // A reference member, bound to the fixture's held load for that model so report, fail and
        // finish act on the real runtime.
        HeldLoad& load;
        const char* title;
    } models[] = {{"speech", "speechModelStatus", m_models.speech->load, "Speech-to-text model"},
                  {"language", "languageModelStatus", m_models.cleanup->load, "Large language model"}};
    for (const auto& model : models) {
        auto* row = m_pane->findChild<LocalModelStatusView*>(model.rowName);
        ASSERT_TRUE(row) << model.name;
        // The appearance asked both managers to prepare.
        ASSERT_TRUE(waitUntil([&] { return model.load.loads == 1; })) << model.name;
        auto* progress = row->findChild<QProgressBar*>("progressBar");
        auto* detail = row->findChild<QLabel*>("detailLabel");
        const struct {
            double fraction;
            const char* phase;
            int bar;
            const char* detail;
        } steps[] = {{0, "Starting", 0, "Starting"},
                     {0.426, "Downloading", 426, "42% · Downloading"},
                     {0.999, "Downloading", 999, "99% · Downloading"},
                     {1, "Loading", 1000, "Loading"}};
        for (const auto& step : steps) {
            // The row updates asynchronously, so each step waits until the row's state shows the
            // reported fraction and phase before the widgets are checked.
            model.load.report(step.fraction, step.phase);
            ASSERT_TRUE(waitUntil([&] {
                return row->state().progress == step.fraction && row->state().phase == step.phase;
            })) << step.fraction;
            EXPECT_TRUE(progress->isVisible());
            EXPECT_EQ(progress->value(), step.bar);
            EXPECT_EQ(detail->text(), QString::fromUtf8(step.detail));
            EXPECT_EQ(row->findChild<QLabel*>("titleLabel")->font().weight(), QFont::Medium);
            // Takes one screenshot per model, at the 42% step.
            if (step.fraction == 0.426)
                screenshot(QString("transcription-%1-preparing.png").arg(model.name));
        }

        model.load.fail("disk full");
        ASSERT_TRUE(waitUntil([&] { return row->state().kind == LocalModelSetupState::Kind::Failed; }));
        EXPECT_FALSE(progress->isVisible());
        auto* failed = row->findChild<IconLabel*>("failedLabel");
        EXPECT_TRUE(failed->isVisible());
        EXPECT_EQ(failed->text(), QString(model.title) + " setup failed");
        EXPECT_EQ(failed->symbol(), "exclamationmark.triangle.fill");
        auto* message = row->findChild<QLabel*>("failureMessageLabel");
        EXPECT_EQ(message->text(), "disk full");
        // The failure message is selectable by mouse and keyboard. It is plain text, so any markup
        // in a message is shown literally.
        EXPECT_TRUE(message->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        EXPECT_TRUE(message->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        EXPECT_EQ(message->textFormat(), Qt::PlainText);
        EXPECT_EQ(row->findChild<QLabel*>("hintLabel")->text(),
                  "Check your internet connection and available disk space, then try again. "
                  "Already-downloaded files will be reused.");
        screenshot(QString("transcription-%1-failed.png").arg(model.name));

        // Try again must start exactly one new load, taking the count from 1 to 2.
        QTest::mouseClick(row->findChild<QPushButton*>("tryAgainButton"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return model.load.loads == 2; })) << model.name;
        model.load.finish();
        ASSERT_TRUE(waitUntil([&] { return row->state().isReady(); }));
        auto* status = row->findChild<IconLabel*>("statusLabel");
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->text(), QString(model.title) + " is ready");
        EXPECT_EQ(status->symbol(), "checkmark.circle.fill");
        EXPECT_EQ(status->tint(), Color::brandSage());
    }
    screenshot("transcription-ready.png");
}

// Builds a row on its own with no managers. notInstalled shows the title in lower case after
// Preparing, uses the secondary tint, and keeps the progress bar hidden even relative to the shown
// row.
TEST_F(TranscriptionPane, NotInstalledReadsPreparingWithTheLowerCasedTitle) {
    LocalModelStatusView row("Speech-to-text model", [] {});
    row.setState(LocalModelSetupState::notInstalled());
    auto* status = row.findChild<IconLabel*>("statusLabel");
    EXPECT_EQ(status->text(), "Preparing speech-to-text model…");
    EXPECT_EQ(status->symbol(), "arrow.down.circle");
    EXPECT_EQ(status->tint(), secondary(row));
    EXPECT_EQ(row.findChild<QProgressBar*>("progressBar")->isVisibleTo(&row), false);
}

// The button stays disabled until the microphone is granted and both models are ready. It is
// disabled again when authorization changes to denied or to notDetermined.
TEST_F(TranscriptionPane, TestButtonNeedsTheMicrophoneAndBothModelsReady) {
    ASSERT_TRUE(
        waitUntil([&] { return m_models.speech->load.loads == 1 && m_models.cleanup->load.loads == 1; }));
    m_harness.grantMicrophone();
    EXPECT_FALSE(testButton()->isEnabled());
    m_models.speech->load.finish();
    ASSERT_TRUE(waitUntil([&] { return m_harness.parakeetModel.state().isReady(); }));
    // One model ready, the other preparing.
    EXPECT_FALSE(testButton()->isEnabled());
    m_models.cleanup->load.finish();
    ASSERT_TRUE(waitUntil([&] { return testButton()->isEnabled(); }));
    EXPECT_EQ(testButton()->text(), "Test recording (2 seconds)");
    for (int status : {MicrophoneAuthorization::denied, MicrophoneAuthorization::notDetermined}) {
        m_harness.microphone->change(status);
        ASSERT_TRUE(waitUntil([&] { return !testButton()->isEnabled(); })) << status;
    }
}

// While a shortcut dictation holds the microphone, the button is disabled and the reason label is
// shown, and a click starts no test. Stopping the dictation enables the button again and hides the
// reason.
TEST_F(TranscriptionPane, TestButtonWaitsWhileADictationIsRecording) {
    makeModelsReady();
    m_harness.grantMicrophone();
    ASSERT_TRUE(testButton()->isEnabled());
    bool started = false;
    QObject context;
    // started becomes true only when the session's start outcome carries a value; the context
    // object scopes the callback.
    deliver(m_harness.session.start(DictationOwner::Shortcut, false), &context,
            [&](const Outcome<void>& outcome) { started = outcome.hasValue(); });
    ASSERT_TRUE(waitUntil([&] { return started; }));
    EXPECT_FALSE(testButton()->isEnabled());
    auto* reason = m_pane->findChild<QLabel*>("testBlockedReason");
    EXPECT_FALSE(reason->isHidden());
    EXPECT_EQ(reason->text(), "A dictation from the shortcut is using the microphone.");
    screenshot("transcription-test-blocked.png");
    QTest::mouseClick(testButton(), Qt::LeftButton);
    EXPECT_FALSE(m_pane->testing());
    auto recording = m_harness.session.stop(DictationOwner::Shortcut);
    ASSERT_TRUE(recording);
    // Stopping the dictation returns a real recording, which is removed so it does not outlive the
    // test.
    QFile::remove(recording->path);
    EXPECT_TRUE(testButton()->isEnabled());
    EXPECT_TRUE(reason->isHidden());
}

TEST_F(TranscriptionPane, OpeningWithBothModelsReadyLoadsNothing) {
    makeModelsReady();
    m_pane.reset();
    m_pane = m_harness.makePane();
    m_pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pane.get()));
    // Gives any load the new pane might start time to register before the counts are read; both
    // must still be 1.
    QTest::qWait(50);
    EXPECT_EQ(m_models.speech->load.loads, 1);
    EXPECT_EQ(m_models.cleanup->load.loads, 1);
    EXPECT_TRUE(speechRow()->state().isReady());
    EXPECT_TRUE(languageRow()->state().isReady());
}

// The fake microphone fails to start with "no source". The output joins the "Couldn't start: "
// prefix with the engine's message, the test ends, and the button is enabled again.
TEST(TranscriptionPaneMicrophone, AFailedStartIsShownAndEndsTheTest) {
    auto microphone = std::make_shared<FakeAudioInputEngine>();
    microphone->startBehaviour = FakeAudioInputEngine::StartBehaviour::Fail;
    microphone->startFailure = "no source";
    auto speech = std::make_shared<HeldSpeechRuntime>();
    auto cleanup = std::make_shared<HeldCleanupRuntime>();
    // Uses FakeParakeetModelFiles as constructed, and a microphone factory that returns the same
    // fake on every call.
    TranscriptionPaneHarness harness(
        {speech, std::make_shared<FakeParakeetModelFiles>(), cleanup, [microphone] { return microphone; }});
    harness.grantMicrophone();
    auto pane = harness.makePane();
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    // Without the fixture, the loads are awaited and finished by hand.
    ASSERT_TRUE(waitUntil([&] { return speech->load.loads == 1 && cleanup->load.loads == 1; }));
    speech->load.finish();
    cleanup->load.finish();
    auto* button = pane->findChild<QPushButton*>("testRecordingButton");
    ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !pane->testing(); }));
    EXPECT_EQ(pane->testOutput(), "Couldn't start: Audio engine failed to start: no source");
    EXPECT_EQ(pane->findChild<QLabel*>("testOutputLabel")->text(), pane->testOutput());
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(TranscriptionPane, AnEmptyTranscriptIsShownItsRecordingDeletedAndNothingKept) {
    makeModelsReady();
    m_harness.grantMicrophone();
    // Only the text differs between these transcription results; here it is empty.
    m_models.speech->transcription = {"", 2.0, 0.1, {}};
    QTest::mouseClick(testButton(), Qt::LeftButton);
    // The button and output switch to Recording… synchronously on the click.
    EXPECT_EQ(testButton()->text(), "Recording…");
    EXPECT_FALSE(testButton()->isEnabled());
    EXPECT_EQ(m_pane->testOutput(), "Recording…");
    ASSERT_TRUE(waitUntil([&] { return !m_pane->testing(); }, std::chrono::seconds(15)));
    EXPECT_EQ(m_pane->testOutput(), "(empty transcript)");
    // Exactly one file was sent for transcription, and it no longer exists.
    ASSERT_EQ(m_models.speech->requestedFiles.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(m_models.speech->requestedFiles[0]));
    EXPECT_TRUE(m_harness.historyStore.entries().isEmpty());
    EXPECT_EQ(m_harness.usageRowCount(), 0);
    EXPECT_TRUE(recordingsIn(m_harness.archive.directoryURL()).isEmpty());
}

// The recognized "hello there" comes back capitalized because it passes through the cleanup
// runtime after speech recognition.
TEST_F(TranscriptionPane, ShowsTheTranscriptThenDeletesTheRecording) {
    makeModelsReady();
    m_harness.grantMicrophone();
    m_models.speech->transcription = {"hello there", 2.0, 0.1, {}};
    runTest();
    // Recognised, then cleaned up.
    EXPECT_EQ(m_pane->testOutput(), "Hello there");
    ASSERT_EQ(m_models.speech->requestedFiles.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(m_models.speech->requestedFiles[0]));
    EXPECT_TRUE(m_harness.historyStore.entries().isEmpty());
    screenshot("transcription-test-result.png");
}

TEST_F(TranscriptionPane, ATranscriptionFailureIsShownAsAnError) {
    makeModelsReady();
    m_harness.grantMicrophone();
    m_models.speech->failure = "decoder crashed";
    runTest();
    // The runtime's failure text is shown under two prefixes: the pane's "Error: " and the local
    // transcription error wrapper.
    EXPECT_EQ(m_pane->testOutput(), "Error: Local transcription error: decoder crashed");
    ASSERT_EQ(m_models.speech->requestedFiles.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(m_models.speech->requestedFiles[0]));
}

// The pane is discarded mid-recording: aboutToDiscard is called and the pane is destroyed. The
// recorder must still stop, one file must still be transcribed, and that file must still be
// deleted.
TEST_F(TranscriptionPane, ATestOutlivesItsPaneAndStillStopsAndDeletesTheRecording) {
    makeModelsReady();
    m_harness.grantMicrophone();
    m_models.speech->transcription = {"after the pane", 2.0, 0.1, {}};
    QTest::mouseClick(testButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return m_harness.recorder.isRecording(); }));
    m_pane->aboutToDiscard();
    m_pane.reset();
    ASSERT_TRUE(waitUntil([&] { return !m_harness.recorder.isRecording(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(waitUntil([&] { return m_models.speech->requestedFiles.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(m_models.speech->requestedFiles[0]); }));
}

} // namespace
