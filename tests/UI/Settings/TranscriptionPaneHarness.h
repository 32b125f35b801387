#pragma once

#include "Dictation/DictationSession.h"
#include "Storage/Database.h"
#include "Support/DictationFixture.h"
#include "Support/SavedHistory.h"
#include "UI/HeldModelRuntimes.h"
#include "UI/Settings/LocalOnlyTranscriptionSettingsView.h"

#include <memory>

// The transcription pane over the given model runtimes and microphone engine, with the real stores in
// temporary folders, the private sound server's devices and a faked desktop.
class TranscriptionPaneHarness : public DictationFixture {
public:
    struct Runtimes {
        std::shared_ptr<ParakeetRuntimeProtocol> speech;
        std::shared_ptr<ParakeetModelFiles> speechFiles;
        std::shared_ptr<QwenCleanupModelRuntimeProtocol> cleanup;
        AudioRecorder::EngineFactory microphone = [] { return std::make_shared<PulseAudioInputEngine>(); };
        RemoteDesktopSession* remoteDesktop = nullptr;
    };

    explicit TranscriptionPaneHarness(const Runtimes& runtimes)
        : DictationFixture(Parts{runtimes.speech, runtimes.cleanup, runtimes.speechFiles, runtimes.microphone,
                                 [] { return std::make_shared<SilentMute>(); }, true,
                                 runtimes.remoteDesktop}) {}

    // Ends the loads both managers have begun, so that both models are ready.
    void finishModelLoads(HeldLoad& speech, HeldLoad& cleanup) {
        ASSERT_TRUE(waitUntil([&] { return speech.loads > 0 && cleanup.loads > 0; }));
        speech.finish();
        cleanup.finish();
        ASSERT_TRUE(waitUntil([&] { return service.modelsReady(); }));
    }

    void grantMicrophone() {
        microphone->change(MicrophoneAuthorization::authorized);
        waitUntil([&] { return permissions.mic() == PermissionState::granted; });
    }

    std::unique_ptr<LocalOnlyTranscriptionSettingsView> makePane() {
        return std::make_unique<LocalOnlyTranscriptionSettingsView>(
            LocalOnlyTranscriptionSettingsView::Services{permissions, session, parakeetModel,
                                                         qwenCleanupModel, service});
    }

    int usageRowCount() {
        return readSavedHistory(historyStore, [](Database& database) {
            return int(database.fetchAll("SELECT provider FROM usage").size());
        });
    }

    DictationSession session{{permissions, recorder, muter}};
};

// Model runtimes whose loads the test holds open and ends, with no speech model on disk.
struct HeldModels {
    std::shared_ptr<HeldSpeechRuntime> speech = std::make_shared<HeldSpeechRuntime>();
    std::shared_ptr<HeldCleanupRuntime> cleanup = std::make_shared<HeldCleanupRuntime>();
    std::shared_ptr<FakeParakeetModelFiles> files = [] {
        auto absent = std::make_shared<FakeParakeetModelFiles>();
        absent->present = false;
        return absent;
    }();

    TranscriptionPaneHarness::Runtimes runtimes() const { return {speech, files, cleanup}; }
};
