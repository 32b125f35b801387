#pragma once

#include "Audio/AudioArchive.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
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
#include "Notices/Notifier.h"
#include "Storage/CorrectionStore.h"
#include "Storage/Database.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/UsageTracker.h"
#include "Support/SavedHistory.h"
#include "Support/TestSupport.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/TranscriptionService.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

struct UsageRow {
    QString provider;
    QString model;
    double audioSeconds;
};

// The transcription service over real stores and archive in temporary folders, with the engines,
// the desktop and the notification server faked.
class DictationPipeline {
public:
    DictationPipeline()
        : preferences(directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()),
          speechRuntime(std::make_shared<ScriptedParakeetRuntime>()),
          parakeetModel(speechRuntime, std::make_shared<FakeParakeetModelFiles>()),
          qwenCleanupModel(*cleanupRuntime), historyStore(BundleInfo::main(), Logger::shared()),
          correctionStore(BundleInfo::main(), std::make_unique<FakeSpellChecker>(), Logger::shared()),
          usage(historyStore), archive(preferences), inserter(pasteboard, keyboard),
          probe(applications, accessibility), hud(preferences, std::unique_ptr<FakeHUDAnchorSource>(anchor)),
          notifier(std::make_unique<FakeUserNotificationCenter>(notices)),
          service({preferences, parakeetModel, qwenCleanupModel, cleanupRuntime, correctionStore,
                   historyStore, archive, inserter, probe, hud, notifier, usage, sounds}) {
        Logger::shared().bootstrap();
        QDir(QFileInfo(historyStore.databaseURL()).absolutePath()).removeRecursively();
        historyStore.bootstrap();
        correctionStore.bootstrap();
        archive.ensureDirectory();
        applications.frontmost = QString("org.example.Editor");
        accessibility.focused = FocusedElement{"text", true, true, std::nullopt, {}};
        pasteboard.setString("what the user had copied");
        keyboard.onPaste = [this] {
            if (targetFetches)
                QTimer::singleShot(0, &context, [this] { pasteboard.fetchByTarget(); });
        };
    }

    void makeModelsReady() {
        parakeetModel.prepareIfNeeded();
        qwenCleanupModel.prepare();
        ASSERT_TRUE(waitUntil([&] { return service.modelsReady(); }));
    }

    QString recording() {
        auto path = directory.file(QString("rec-%1.wav").arg(++recordings));
        writeFile(path, "RIFF....WAVEfmt ");
        lastRecording = path;
        return path;
    }

    void process(const TranscriptionRequest& request) {
        bool done = false;
        deliver(service.process(request), &context, [&](const Outcome<void>&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    void dictate(const QString& recognised, bool maxDurationHit = false, double audioSeconds = 2.4) {
        speechRuntime->succeedWith({recognised, audioSeconds, 0.05, {}});
        process({{recording(), 2.5}, maxDurationHit});
    }

    std::vector<UsageRow> usageRows() {
        return readSavedHistory(historyStore, [](Database& database) {
            std::vector<UsageRow> rows;
            for (const auto& row : database.fetchAll("SELECT provider, model, audio_seconds FROM usage"))
                rows.push_back({*row["provider"].text(), *row["model"].text(),
                                row["audio_seconds"].real().value_or(-1)});
            return rows;
        });
    }

    QStringList noticeTitles() const {
        QStringList titles;
        for (const auto& request : notices->added)
            titles << request.title;
        return titles;
    }

    bool logged(const QString& fragment) {
        Logger::shared().flush();
        return QString::fromUtf8(readFile(Logger::shared().logFile())).contains(fragment);
    }

    ScratchDirectory directory;
    QObject context;
    Preferences preferences;
    std::shared_ptr<ScriptedParakeetRuntime> speechRuntime;
    ParakeetModelManager parakeetModel;
    std::shared_ptr<ScriptedQwenCleanupModelRuntime> cleanupRuntime =
        std::make_shared<ScriptedQwenCleanupModelRuntime>();
    QwenCleanupModelManager qwenCleanupModel;
    HistoryStore historyStore;
    CorrectionStore correctionStore;
    UsageTracker usage;
    AudioArchive archive;
    FakePasteboard pasteboard;
    FakeSyntheticKeyboard keyboard;
    CursorInserter inserter;
    FakeActiveApplicationSource applications;
    FakeAccessibilityTree accessibility;
    FocusedFieldProbe probe;
    // Owned by the overlay.
    FakeHUDAnchorSource* anchor = new FakeHUDAnchorSource;
    HUDController hud;
    std::shared_ptr<FakeUserNotificationCenter::State> notices =
        std::make_shared<FakeUserNotificationCenter::State>();
    Notifier notifier;
    FakeSoundPlayer sounds;
    TranscriptionService service;
    // Whether the focused window asks for the clipboard when it receives Ctrl+V.
    bool targetFetches = true;
    int recordings = 0;
    QString lastRecording;
};
