#pragma once

#include "Audio/AudioArchive.h"
#include "Audio/AudioRecorder.h"
#include "Audio/DeviceMonitor.h"
#include "Audio/SystemAudioMuter.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/BundleInfo.h"
#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Core/SerialQueue.h"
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
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/UsageTracker.h"
#include "Support/TestSupport.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/TranscriptionService.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// The dictation pipeline as the application wires it: the recorder, the muter and the permissions,
// the transcription service over real stores and archive in temporary folders, with the models, the
// desktop and the notification server faked at their seams. What varies between tests (the model
// runtimes, the microphone, the mutes, whether devices come from the private sound server) comes in
// Parts.
class DictationFixture {
public:
    class SilentMute final : public TapEngineInvalidating {
    public:
        void stop() override {}
    };

    struct Parts {
        std::shared_ptr<ParakeetRuntimeProtocol> speech;
        std::shared_ptr<QwenCleanupModelRuntimeProtocol> cleanup;
        std::shared_ptr<ParakeetModelFiles> speechFiles = std::make_shared<FakeParakeetModelFiles>();
        AudioRecorder::EngineFactory microphone = [] { return std::make_shared<PulseAudioInputEngine>(); };
        SystemAudioMuter::EngineFactory mutes = [] { return std::make_shared<SilentMute>(); };
        // The private sound server's devices; otherwise none until the test applies a snapshot.
        bool soundServerDevices = true;
        // Where the paste keys go through the desktop portal, its session; it outlives the fixture.
        RemoteDesktopSession* remoteDesktop = nullptr;
    };

    explicit DictationFixture(const Parts& parts)
        : preferences(directory.file("preferences.ini"), std::unique_ptr<LoginItemService>(loginItem)),
          permissions({std::unique_ptr<MicrophoneAuthorization>(microphone),
                       std::unique_ptr<AccessibilityTrust>(accessibilityTrust),
                       std::make_unique<FakePrivacySettings>(openedSettings),
                       std::make_unique<FakeActivationSource>(), parts.remoteDesktop}),
          soundServer(parts.soundServerDevices ? std::make_shared<PulseAudioDevices>() : nullptr),
          deviceMonitor(
              soundServer ? defaultAudioDeviceSnapshot(soundServer)
                          : [] { return std::optional<AudioDeviceSnapshot>(); },
              soundServer),
          recorder(
              preferences, deviceMonitor, [] { return true; }, parts.microphone),
          muter(preferences, parts.mutes, std::make_shared<SerialQueue>(), std::chrono::seconds(10)),
          speechRuntime(parts.speech), parakeetModel(speechRuntime, parts.speechFiles),
          cleanupRuntime(parts.cleanup), qwenCleanupModel(*cleanupRuntime),
          historyStore(BundleInfo::main(), Logger::shared()),
          correctionStore(BundleInfo::main(), std::make_unique<FakeSpellChecker>(), Logger::shared()),
          usage(historyStore), archive(preferences),
          inserter(pasteboard, primarySelection, keyboard, applications, accessibility),
          probe(applications, accessibility), hud(preferences, std::unique_ptr<FakeHUDAnchorSource>(anchor)),
          notifier(std::make_unique<FakeUserNotificationCenter>(notices)),
          service({preferences, parakeetModel, qwenCleanupModel, cleanupRuntime, correctionStore,
                   historyStore, archive, inserter, probe, hud, notifier, usage, sounds}) {
        Logger::shared().bootstrap();
        QDir(QFileInfo(historyStore.databaseURL()).absolutePath()).removeRecursively();
        historyStore.bootstrap();
        correctionStore.bootstrap();
        archive.ensureDirectory();
        if (soundServer)
            deviceMonitor.start();
    }

    // Prepares both models and waits until they are ready; for runtimes that answer by themselves.
    void makeModelsReady() {
        parakeetModel.prepareIfNeeded();
        qwenCleanupModel.prepare();
        ASSERT_TRUE(waitUntil([&] { return service.modelsReady(); }));
    }

    // The sound server's answer about recording, as the permission coordinator then knows it.
    void setMicrophone(int status) {
        microphone->change(status);
        permissions.refresh();
    }

    void waitForMicrophone() {
        ASSERT_TRUE(waitUntil([&] { return deviceMonitor.isAudioAvailable(); }));
    }

    QStringList noticeTitles() const {
        QStringList titles;
        for (const auto& request : notices->added)
            titles << request.title;
        return titles;
    }

    ScratchDirectory directory;
    QObject context;
    // Owned by the preferences.
    FakeLoginItemService* loginItem = new FakeLoginItemService;
    Preferences preferences;
    // Owned by the permission coordinator.
    FakeMicrophoneAuthorization* microphone = new FakeMicrophoneAuthorization;
    FakeAccessibilityTrust* accessibilityTrust = new FakeAccessibilityTrust;
    std::vector<PrivacyPane> openedSettings;
    PermissionCoordinator permissions;
    std::shared_ptr<PulseAudioDevices> soundServer;
    DeviceMonitor deviceMonitor;
    AudioRecorder recorder;
    SystemAudioMuter muter;
    std::shared_ptr<ParakeetRuntimeProtocol> speechRuntime;
    ParakeetModelManager parakeetModel;
    std::shared_ptr<QwenCleanupModelRuntimeProtocol> cleanupRuntime;
    QwenCleanupModelManager qwenCleanupModel;
    HistoryStore historyStore;
    CorrectionStore correctionStore;
    UsageTracker usage;
    AudioArchive archive;
    FakePasteboard pasteboard;
    FakePasteboard primarySelection;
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
};
