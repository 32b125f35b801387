/*
 * Builds the dictation pipeline on scripted speech and cleanup runtimes and a fake microphone,
 * with no devices from the sound server. Another application's editable text field has focus, and
 * the clipboard holds earlier text. Tests script a recognition, feed a numbered recording through
 * the transcription service, wait for its outcome, and read the saved usage rows or the shared
 * log.
 */
#pragma once

#include "Fakes/FakeAudioInputEngine.h"
#include "Fakes/ScriptedParakeetRuntime.h"
#include "Fakes/ScriptedQwenCleanupModelRuntime.h"
#include "Storage/Database.h"
#include "Support/DictationFixture.h"
#include "Support/SavedHistory.h"
#include "Support/SharedLog.h"

#include <QTimer>

struct UsageRow {
    QString provider;
    QString model;
    double audioSeconds;
};

// Models that answer as the test scripts them; built before the fixture that runs them.
struct ScriptedModels {
    // ScriptedModels is listed first among the bases, so these runtimes exist before
    // DictationFixture's constructor receives them in Parts.
    std::shared_ptr<ScriptedParakeetRuntime> speech = std::make_shared<ScriptedParakeetRuntime>();
    std::shared_ptr<ScriptedQwenCleanupModelRuntime> cleanup =
        std::make_shared<ScriptedQwenCleanupModelRuntime>();
};

// The pipeline over scripted models, with a focused text field of another application to paste into.
class DictationPipeline : public ScriptedModels, public DictationFixture {
public:
    // The false in Parts turns off the sound server's devices, and the remote desktop session
    // stays null.
    explicit DictationPipeline(AudioRecorder::EngineFactory microphone =
                                   [] { return std::make_shared<FakeAudioInputEngine>(); })
        : DictationFixture(Parts{speech, cleanup, std::make_shared<FakeParakeetModelFiles>(),
                                 std::move(microphone), [] { return std::make_shared<SilentMute>(); },
                                 false}) {
        applications.frontmost = QString("org.example.Editor");
        accessibility.focused = FocusedElement{"text", true, true, std::nullopt, {}, false, {}};
        pasteboard.setString("what the user had copied");
        // When Ctrl+V is sent, the target reads the clipboard on a later turn of the event loop,
        // as a real window would; turning targetFetches off models a window that never asks for
        // it.
        keyboard.onPaste = [this] {
            if (targetFetches)
                QTimer::singleShot(0, &context, [this] { pasteboard.fetchByTarget(); });
        };
    }

    QString recording() {
        // Each call writes a new numbered file, rec-1.wav then rec-2.wav, and remembers its path
        // in lastRecording.
        auto path = directory.file(QString("rec-%1.wav").arg(++recordings));
        writeFile(path, "RIFF....WAVEfmt ");
        lastRecording = path;
        return path;
    }

    void process(const TranscriptionRequest& request) {
        bool done = false;
        // Waits for the outcome whether it succeeded or failed; the test then checks the effects.
        deliver(service.process(request), &context, [&](const Outcome<void>&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // The speech runtime answers with the given text and audio length, while the request always
    // states 2.5 seconds.
    void dictate(const QString& recognised, bool maxDurationHit = false, double audioSeconds = 2.4) {
        speech->succeedWith({recognised, audioSeconds, 0.05, {}});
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

    bool logged(const QString& fragment) { return sharedLogContains(fragment); }

    // Whether the focused window asks for the clipboard when it receives Ctrl+V.
    bool targetFetches = true;
    int recordings = 0;
    QString lastRecording;
};
