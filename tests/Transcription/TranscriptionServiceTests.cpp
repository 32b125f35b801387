#include "Async.h"
#include "Audio/AudioArchive.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Fakes/FakeDesktop.h"
#include "Fakes/FakeHUDAnchorSource.h"
#include "Fakes/FakeLoginItemService.h"
#include "Fakes/FakeParakeetModelFiles.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakeSoundPlayer.h"
#include "Fakes/FakeSpellChecker.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "Fakes/FakeUserNotificationCenter.h"
#include "Fakes/ScriptedParakeetRuntime.h"
#include "Fakes/ScriptedQwenCleanupModelRuntime.h"
#include "HUD/HUDController.h"
#include "Input/CursorInserter.h"
#include "Input/FocusedFieldProbe.h"
#include "Storage/CorrectionStore.h"
#include "Storage/Database.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/HistoryStore.h"
#include "Storage/Logger.h"
#include "Storage/Preferences.h"
#include "Storage/UsageTracker.h"
#include "Support/QtPrinters.h"
#include "Support/TestSupport.h"
#include "System/Notifier.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/TranscriptionService.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

struct UsageRow {
    QString provider;
    QString model;
    double audioSeconds;
};

class TranscriptionServiceTest : public ::testing::Test {
protected:
    TranscriptionServiceTest()
        : m_preferences(m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()),
          m_speechRuntime(std::make_shared<ScriptedParakeetRuntime>()),
          m_parakeetModel(m_speechRuntime, std::make_shared<FakeParakeetModelFiles>()),
          m_qwenCleanupModel(m_cleanupRuntime), m_historyStore(BundleInfo::main(), Logger::shared()),
          m_correctionStore(BundleInfo::main(), std::make_unique<FakeSpellChecker>(), Logger::shared()),
          m_usage(m_historyStore, Logger::shared()), m_archive(m_preferences),
          m_inserter(m_pasteboard, m_keyboard), m_probe(m_applications, m_accessibility),
          m_hud(m_preferences, std::make_unique<FakeHUDAnchorSource>()),
          m_notifier(std::make_unique<FakeUserNotificationCenter>(m_notices)),
          m_service({m_preferences, m_parakeetModel, m_qwenCleanupModel, m_correctionStore, m_historyStore,
                     m_archive, m_inserter, m_probe, m_hud, m_notifier, m_usage, m_sounds}) {
        Logger::shared().bootstrap();
        QDir(QFileInfo(m_historyStore.databaseURL()).absolutePath()).removeRecursively();
        m_historyStore.bootstrap();
        m_correctionStore.bootstrap();
        m_archive.ensureDirectory();
        m_applications.frontmost = QString("org.example.Editor");
        m_accessibility.focused = FocusedElement{"text", true, true, std::nullopt};
        m_pasteboard.setString("what the user had copied");
    }

    void makeModelsReady() {
        m_parakeetModel.prepareIfNeeded();
        m_qwenCleanupModel.prepare();
        ASSERT_TRUE(waitUntil([&] { return m_service.modelsReady(); }));
    }

    QString recording() {
        auto path = m_directory.file(QString("rec-%1.wav").arg(++m_recordings));
        writeFile(path, "RIFF....WAVEfmt ");
        m_lastRecording = path;
        return path;
    }

    void process(TranscriptionRequest request) {
        bool done = false;
        deliver(m_service.process(request), &m_context, [&](const Outcome<void>&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    void dictate(const QString& recognised, bool maxDurationHit = false, double audioSeconds = 2.4) {
        m_speechRuntime->succeedWith({recognised, audioSeconds, 0.05, {}});
        process({{recording(), 2.5}, maxDurationHit});
    }

    std::vector<UsageRow> usageRows() {
        return m_historyStore.dbQueue()->read([](Database& database) {
            std::vector<UsageRow> rows;
            for (const auto& row : database.fetchAll("SELECT provider, model, audio_seconds FROM usage"))
                rows.push_back({*row["provider"].text(), *row["model"].text(),
                                row["audio_seconds"].real().value_or(-1)});
            return rows;
        });
    }

    QStringList noticeTitles() const {
        QStringList titles;
        for (const auto& request : m_notices->added)
            titles << request.title;
        return titles;
    }

    bool logged(const QString& fragment) {
        Logger::shared().flush();
        return QString::fromUtf8(readFile(Logger::shared().logFile())).contains(fragment);
    }

    ScratchDirectory m_directory;
    QObject m_context;
    Preferences m_preferences;
    std::shared_ptr<ScriptedParakeetRuntime> m_speechRuntime;
    ParakeetModelManager m_parakeetModel;
    ScriptedQwenCleanupModelRuntime m_cleanupRuntime;
    QwenCleanupModelManager m_qwenCleanupModel;
    HistoryStore m_historyStore;
    CorrectionStore m_correctionStore;
    UsageTracker m_usage;
    AudioArchive m_archive;
    FakePasteboard m_pasteboard;
    FakeSyntheticKeyboard m_keyboard;
    CursorInserter m_inserter;
    FakeActiveApplicationSource m_applications;
    FakeAccessibilityTree m_accessibility;
    FocusedFieldProbe m_probe;
    HUDController m_hud;
    std::shared_ptr<FakeUserNotificationCenter::State> m_notices =
        std::make_shared<FakeUserNotificationCenter::State>();
    Notifier m_notifier;
    FakeSoundPlayer m_sounds;
    TranscriptionService m_service;
    int m_recordings = 0;
    QString m_lastRecording;
};

TEST_F(TranscriptionServiceTest, ADictationIsPastedArchivedSavedAndCounted) {
    makeModelsReady();
    dictate("  hello there  ");
    ASSERT_EQ(m_historyStore.entries().size(), 1);
    const auto& entry = m_historyStore.entries().first();
    EXPECT_EQ(entry.id, entry.id.toUpper());
    EXPECT_EQ(entry.provider, "parakeet");
    EXPECT_EQ(entry.model, "tdt-0.6b-v2-int8");
    EXPECT_EQ(entry.finalTranscript, "Hello there") << "cleaned, stored without the appended space";
    EXPECT_EQ(entry.rawTranscript, "hello there");
    EXPECT_EQ(entry.durationMs, 2500);
    EXPECT_EQ(entry.pasteStatus, "pasted");
    EXPECT_EQ(entry.transcriptionStatus, "ok");
    EXPECT_EQ(entry.targetBundleID, QString("org.example.Editor"));
    ASSERT_TRUE(entry.audioPath.has_value());
    EXPECT_TRUE(entry.audioPath->endsWith("/Audio/" + entry.id + ".wav"));
    EXPECT_TRUE(QFileInfo::exists(*entry.audioPath));
    EXPECT_FALSE(QFileInfo::exists(m_lastRecording));
    EXPECT_EQ(m_keyboard.pastes, 1);
    EXPECT_EQ(m_pasteboard.text(), "Hello there ");
    auto usage = usageRows();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].provider, "parakeet");
    EXPECT_DOUBLE_EQ(usage[0].audioSeconds, 2.4);
    EXPECT_EQ(m_sounds.played, std::vector<SystemSound>{SystemSound::Pop});
    EXPECT_EQ(m_hud.state(), HUDState::Hidden);
    EXPECT_TRUE(noticeTitles().isEmpty());
    for (const char* stage : {"enter", "clientBuilt", "transcribeReturned", "pasted"})
        EXPECT_TRUE(logged(QString("PERF process %1=+").arg(stage))) << stage;
    EXPECT_TRUE(waitUntil([&] { return m_pasteboard.text() == "what the user had copied"; }))
        << "the previous clipboard comes back";
}

TEST_F(TranscriptionServiceTest, AnEngineWithoutALengthCountsTheRecordingsDuration) {
    makeModelsReady();
    m_preferences.setPlaySounds(false);
    dictate("Done.", false, 0);
    ASSERT_EQ(usageRows().size(), 1u);
    EXPECT_DOUBLE_EQ(usageRows()[0].audioSeconds, 2.5);
    EXPECT_EQ(m_historyStore.entries().first().rawTranscript, "Done.") << "no raw text: the final one";
    EXPECT_TRUE(m_sounds.played.empty());
}

TEST_F(TranscriptionServiceTest, AnEmptyTranscriptLeavesNoTrace) {
    makeModelsReady();
    dictate(" \n\t ");
    EXPECT_TRUE(m_historyStore.entries().isEmpty());
    EXPECT_TRUE(usageRows().empty());
    EXPECT_TRUE(m_sounds.played.empty());
    EXPECT_TRUE(noticeTitles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_lastRecording));
    EXPECT_EQ(m_hud.state(), HUDState::Hidden);
    EXPECT_EQ(m_keyboard.pastes, 0);
    EXPECT_TRUE(logged("empty transcript, nothing to paste"));
}

TEST_F(TranscriptionServiceTest, ModelsNotReadySaveAFailedOnDeviceEntryAndStartPreparing) {
    m_speechRuntime->succeedWith({"never used", 1, 0, {}});
    process({{recording(), 1.2}, false});
    ASSERT_EQ(m_historyStore.entries().size(), 1);
    const auto& entry = m_historyStore.entries().first();
    EXPECT_EQ(entry.provider, "on-device");
    EXPECT_EQ(entry.model, "");
    EXPECT_EQ(entry.pasteStatus, "failed");
    EXPECT_EQ(entry.transcriptionStatus, "failed");
    EXPECT_EQ(
        entry.errorMessage,
        QString("Orlavine is still preparing its on-device models. Open Settings → Transcription to see "
                "progress."));
    EXPECT_TRUE(entry.audioPath.has_value());
    ASSERT_EQ(m_notices->added.size(), 1u);
    EXPECT_EQ(m_notices->added[0].title, "Transcription failed");
    EXPECT_TRUE(m_notices->added[0].body.endsWith("progress. Audio saved — retry from History."));
    EXPECT_TRUE(usageRows().empty());
    EXPECT_TRUE(m_speechRuntime->requestedFiles().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return m_service.modelsReady(); })) << "preparation was started";
}

TEST_F(TranscriptionServiceTest, AFailedTranscriptionIsRecordedWithItsAudio) {
    makeModelsReady();
    m_speechRuntime->failWith(
        std::make_exception_ptr(std::runtime_error("The engine stopped unexpectedly.")));
    process({{recording(), 3}, false});
    ASSERT_EQ(m_historyStore.entries().size(), 1);
    const auto& entry = m_historyStore.entries().first();
    EXPECT_EQ(entry.provider, "parakeet");
    EXPECT_EQ(entry.model, "tdt-0.6b-v2-int8");
    EXPECT_EQ(entry.transcriptionStatus, "failed");
    EXPECT_EQ(entry.pasteStatus, "failed");
    EXPECT_EQ(entry.errorMessage, QString("Local transcription error: The engine stopped unexpectedly."));
    EXPECT_TRUE(entry.audioPath.has_value());
    EXPECT_TRUE(usageRows().empty());
    ASSERT_EQ(m_notices->added.size(), 1u);
    EXPECT_EQ(
        m_notices->added[0].body,
        "Local transcription error: The engine stopped unexpectedly. Audio saved — retry from History.");
    EXPECT_TRUE(logged("WARN local transcription failed: Local transcription error: The engine stopped"));
}

TEST_F(TranscriptionServiceTest, WithoutKeptAudioFailuresSayNothingOfSavedAudio) {
    makeModelsReady();
    m_preferences.setKeepAudio(false);
    m_speechRuntime->failWith(std::make_exception_ptr(std::runtime_error("bad file")));
    process({{recording(), 3}, false});
    ASSERT_EQ(m_historyStore.entries().size(), 1);
    EXPECT_FALSE(m_historyStore.entries().first().audioPath.has_value());
    EXPECT_FALSE(QFileInfo::exists(m_lastRecording));
    ASSERT_EQ(m_notices->added.size(), 1u);
    EXPECT_EQ(m_notices->added[0].body, "Local transcription error: bad file");
}

TEST_F(TranscriptionServiceTest, WithoutAnEditableFieldTheTextStaysOnTheClipboard) {
    makeModelsReady();
    m_accessibility.focused = FocusedElement{"label", false, false, std::nullopt};
    dictate("Note to self.");
    ASSERT_EQ(m_historyStore.entries().size(), 1);
    EXPECT_EQ(m_historyStore.entries().first().pasteStatus, "clipboard_only");
    EXPECT_EQ(noticeTitles(), QStringList{"Copied to clipboard"});
}

TEST_F(TranscriptionServiceTest, TheMaximumLengthNoticeNamesWholeMinutes) {
    makeModelsReady();
    const std::pair<int, int> cases[] = {{300, 5}, {30, 1}, {90, 1}, {150, 2}, {119, 1}, {120, 2}};
    for (auto [maxDurationSec, minutes] : cases) {
        m_notices->added.clear();
        m_preferences.setMaxDurationSec(maxDurationSec);
        dictate("Long talk.", true);
        ASSERT_FALSE(m_notices->added.empty());
        EXPECT_EQ(m_notices->added[0].title, "Reached max recording length");
        EXPECT_EQ(m_notices->added[0].body, QString("Transcribing the first %1 minutes.").arg(minutes))
            << maxDurationSec;
    }
}

TEST_F(TranscriptionServiceTest, RetryRunsAgainOnACopyAndLeavesTheEntryAlone) {
    makeModelsReady();
    dictate("First take.");
    auto original = m_historyStore.entries().first();

    bool done = false;
    deliver(m_service.retry("NO-SUCH-ID"), &m_context, [&](const Outcome<void>&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(m_historyStore.entries().size(), 1);

    m_speechRuntime->succeedWith({"second take", 2.4, 0.05, {}});
    done = false;
    deliver(m_service.retry(original.id), &m_context, [&](const Outcome<void>&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(m_historyStore.entries().size(), 2);
    auto retried = m_historyStore.entries();
    EXPECT_TRUE(retried.contains(original)) << "the retried entry is unchanged";
    auto fresh = retried.first().id == original.id ? retried.last() : retried.first();
    EXPECT_NE(fresh.id, original.id);
    EXPECT_EQ(fresh.durationMs, original.durationMs);
    EXPECT_TRUE(m_speechRuntime->requestedFiles().last().contains("/Orlavine-retry-"));
    EXPECT_TRUE(QFileInfo::exists(*original.audioPath));
}

TEST_F(TranscriptionServiceTest, RetryOfAnEntryWithoutAudioDoesNothing) {
    makeModelsReady();
    m_preferences.setKeepAudio(false);
    dictate("No audio kept.");
    bool done = false;
    deliver(m_service.retry(m_historyStore.entries().first().id), &m_context,
            [&](const Outcome<void>&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(m_historyStore.entries().size(), 1);
}

TEST_F(TranscriptionServiceTest, PlainTranscriptionFailsWhileTheModelsPrepare) {
    std::optional<QString> failure;
    deliver(m_service.transcribe({recording(), 1}), &m_context,
            [&](const Outcome<TranscriptionResult>& outcome) {
                try {
                    outcome.rethrow();
                } catch (const TranscriptionError& error) {
                    failure = error.description();
                }
            });
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, "Local transcription error: Orlavine is still preparing its on-device models.");
    EXPECT_TRUE(QFileInfo::exists(m_lastRecording)) << "the file stays the caller's";
}

} // namespace
