#pragma once

#include "Audio/AudioArchive.h"
#include "Audio/AudioRecorder.h"
#include "Audio/DeviceMonitor.h"
#include "Audio/SystemAudioMuter.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/Logger.h"
#include "Dictation/DictationSession.h"
#include "Fakes/FakeDesktop.h"
#include "Fakes/FakeHUDAnchorSource.h"
#include "Fakes/FakeLoginItemService.h"
#include "Fakes/FakeParakeetModelFiles.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakePermissionSources.h"
#include "Fakes/FakeSoundPlayer.h"
#include "Fakes/FakeSpellChecker.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "Fakes/FakeUserNotificationCenter.h"
#include "HUD/HUDController.h"
#include "Input/CursorInserter.h"
#include "Input/FocusedFieldProbe.h"
#include "Notices/Notifier.h"
#include "Permissions/PermissionCoordinator.h"
#include "Platform/AudioServer/PulseAudioDevices.h"
#include "Platform/AudioServer/PulseAudioInputEngine.h"
#include "Storage/CorrectionStore.h"
#include "Storage/Database.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/UsageTracker.h"
#include "Support/SavedHistory.h"
#include "Support/TestSupport.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/TranscriptionService.h"
#include "UI/HeldModelRuntimes.h"
#include "UI/Settings/LocalOnlyTranscriptionSettingsView.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// The transcription pane over the given model runtimes and microphone engine, with the real stores in
// temporary folders, the private sound server's devices and a faked desktop.
class TranscriptionPaneHarness {
public:
    struct Runtimes {
        std::shared_ptr<ParakeetRuntimeProtocol> speech;
        std::shared_ptr<ParakeetModelFiles> speechFiles;
        std::shared_ptr<QwenCleanupModelRuntimeProtocol> cleanup;
        AudioRecorder::EngineFactory microphone = [] { return std::make_shared<PulseAudioInputEngine>(); };
    };

    explicit TranscriptionPaneHarness(const Runtimes& runtimes)
        : preferences(directory.file("preferences.ini"), std::unique_ptr<LoginItemService>(loginItem)),
          microphone(new FakeMicrophoneAuthorization), accessibilityTrust(new FakeAccessibilityTrust),
          permissions({std::unique_ptr<MicrophoneAuthorization>(microphone),
                       std::unique_ptr<AccessibilityTrust>(accessibilityTrust),
                       std::make_unique<FakePrivacySettings>(openedSettings),
                       std::make_unique<FakeActivationSource>()}),
          soundServer(std::make_shared<PulseAudioDevices>()),
          deviceMonitor(defaultAudioDeviceSnapshot(soundServer), soundServer),
          recorder(
              preferences, deviceMonitor, [] { return true; }, runtimes.microphone),
          cleanupRuntime(runtimes.cleanup), parakeetModel(runtimes.speech, runtimes.speechFiles),
          qwenCleanupModel(*cleanupRuntime), historyStore(BundleInfo::main(), Logger::shared()),
          correctionStore(BundleInfo::main(), std::make_unique<FakeSpellChecker>(), Logger::shared()),
          usage(historyStore), archive(preferences), inserter(pasteboard, keyboard),
          probe(applications, accessibility), hud(preferences, std::make_unique<FakeHUDAnchorSource>()),
          notifier(std::make_unique<FakeUserNotificationCenter>(notices)),
          service({preferences, parakeetModel, qwenCleanupModel, cleanupRuntime, correctionStore,
                   historyStore, archive, inserter, probe, hud, notifier, usage, sounds}) {
        Logger::shared().bootstrap();
        QDir(QFileInfo(historyStore.databaseURL()).absolutePath()).removeRecursively();
        historyStore.bootstrap();
        correctionStore.bootstrap();
        archive.ensureDirectory();
        deviceMonitor.start();
    }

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

    ScratchDirectory directory;
    // Owned by the preferences.
    FakeLoginItemService* loginItem = new FakeLoginItemService;
    Preferences preferences;
    std::vector<PrivacyPane> openedSettings;
    FakeMicrophoneAuthorization* microphone;
    FakeAccessibilityTrust* accessibilityTrust;
    PermissionCoordinator permissions;
    std::shared_ptr<PulseAudioDevices> soundServer;
    DeviceMonitor deviceMonitor;
    AudioRecorder recorder;
    std::shared_ptr<QwenCleanupModelRuntimeProtocol> cleanupRuntime;
    ParakeetModelManager parakeetModel;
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
    HUDController hud;
    std::shared_ptr<FakeUserNotificationCenter::State> notices =
        std::make_shared<FakeUserNotificationCenter::State>();
    Notifier notifier;
    FakeSoundPlayer sounds;
    TranscriptionService service;
    // The test recording does not mute other audio.
    SystemAudioMuter muter{preferences, nullptr, std::make_shared<SerialQueue>(), std::chrono::seconds(2)};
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
