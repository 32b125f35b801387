/*
 * Builds a ShortcutManager over the dictation pipeline's fakes, a fake hotkey backend and a fake
 * Globe key monitor, for tests that drive dictation with key events and fed audio. The constructor
 * gives the recorder a factory that makes a new FakeAudioInputEngine on each request, keeps it and
 * gives it the chosen start behaviour. It then applies a USB microphone, authorizes it, sets
 * accessibility trust, starts the manager and assigns the toggle shortcut. The helpers press keys,
 * feed real-time audio, and poll until recording starts or everything settles.
 */
#pragma once

#include "App/ShortcutManager.h"
#include "Audio/AudioRecorder.h"
#include "Audio/DeviceMonitor.h"
#include "Dictation/DictationSession.h"
#include "Fakes/FakeAudioInputEngine.h"
#include "Fakes/FakeHotkeyBackend.h"
#include "Fakes/FakePermissionSources.h"
#include "HUD/HUDPanel.h"
#include "Input/GlobalShortcuts.h"
#include "Permissions/PermissionCoordinator.h"
#include "Platform/Keyboard/GlobeKeyMonitor.h"
#include "Support/DictationPipeline.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

// A shortcut manager over the dictation pipeline's fakes, with a fake key grab and Globe key.
const Shortcut kPushToTalk{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier};
// The shortcut the constructor assigns to toggleRecord.
const Shortcut kToggle{Qt::Key_R, Qt::ControlModifier | Qt::AltModifier};

class FakeGlobeKeyMonitor final : public GlobeKeyMonitor {
public:
    // starts counts every start call, refused ones included, so tests can see attempts even when
    // canStart is false.
    int starts = 0;
    bool canStart = true;
    Handler handler;
    bool start(Handler newHandler) override {
        ++starts;
        if (!canStart)
            return false;
        handler = std::move(newHandler);
        return true;
    }
    // stop clears the handler, so a test can check that the monitor was stopped.
    void stop() override { handler = nullptr; }
};

class ShortcutManagerTest : public ::testing::Test {
protected:
    explicit ShortcutManagerTest(bool trusted = true)
        : p([this] {
              auto engine = std::make_shared<FakeAudioInputEngine>();
              engine->startBehaviour = m_startBehaviour;
              m_engines.push_back(engine);
              return engine;
          }),
          m_session({p.permissions, p.recorder, p.muter}), m_shortcuts(p.preferences, m_backend),
          m_manager({p.preferences, p.permissions, m_session, p.hud, p.notifier, p.service, m_shortcuts,
                     m_globe, p.sounds}) {
        p.deviceMonitor.apply(
            AudioDeviceSnapshot{{AudioInputDevice{3, "vmic", "VirtualMic", kTransportUSB}}, 3}, false);
        p.microphone->status = FakeMicrophoneAuthorization::authorized;
        p.accessibilityTrust->trusted = trusted;
        // refresh reads the microphone status and trust just set, before the manager starts.
        p.permissions.refresh();
        m_manager.start();
        m_shortcuts.setShortcut("toggleRecord", kToggle);
    }

    void press(const Shortcut& shortcut = kPushToTalk) { sendKey(shortcut, true); }
    void release(const Shortcut& shortcut = kPushToTalk) { sendKey(shortcut, false); }
    void sendKey(const Shortcut& shortcut, bool pressed) {
        ASSERT_TRUE(m_backend.send(shortcut, pressed));
        // A waitUntil whose condition is never true only runs the event loop for 20 ms, so the key
        // event is handled before the test goes on.
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    // Audio for the given length reaches the recorder, in as much real time.
    void speak(double seconds) {
        // At 48 kHz, 0.6 seconds is 28,800 frames, and so 57,600 interleaved stereo samples of a
        // 440 Hz tone at amplitude 0.3.
        const auto frames = static_cast<size_t>(48000 * seconds);
        std::vector<float> samples(frames * 2);
        for (size_t i = 0; i < frames; ++i)
            samples[2 * i] = samples[2 * i + 1] =
                static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000.0));
        // The audio goes to the newest engine, the one the recorder asked for last.
        ASSERT_TRUE(m_engines.back()->feed(samples));
        // The loop then runs for as long as the audio lasts, so the recorder takes it in real
        // time.
        waitUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    }
    // The recorder reports recording a moment before the manager's start has finished.
    // Recording, and the manager has taken the start in: the overlay, the sound and the length limit
    // follow the session's start a delivery later.
    bool recording() {
        return waitUntil([&] {
            return p.recorder.isRecording() && !m_manager.isStarting() &&
                   m_manager.maxDurationTimerSeconds().has_value();
        });
    }
    void nextStartWill(FakeAudioInputEngine::StartBehaviour behaviour) {
        // The behaviour applies to the engines already made and, through m_startBehaviour, to
        // those the recorder makes later.
        m_startBehaviour = behaviour;
        for (auto& engine : m_engines)
            engine->startBehaviour = behaviour;
    }
    bool settled() {
        // Settled means recording has stopped and the overlay is hidden.
        return waitUntil([&] { return !p.recorder.isRecording() && p.hud.state() == HUDState::Hidden; });
    }

    // The recorder's engines, made as it asks for them.
    FakeAudioInputEngine::StartBehaviour m_startBehaviour = FakeAudioInputEngine::StartBehaviour::Succeed;
    std::vector<std::shared_ptr<FakeAudioInputEngine>> m_engines;
    DictationPipeline p;
    DictationSession m_session;
    FakeHotkeyBackend m_backend;
    FakeGlobeKeyMonitor m_globe;
    GlobalShortcuts m_shortcuts;
    ShortcutManager m_manager;
};
