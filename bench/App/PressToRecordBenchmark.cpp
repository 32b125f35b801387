// Press to recording: the time from a push-to-talk press to the recorder running, through the real
// shortcut manager, recorder (PulseAudio), overlay and AT-SPI focus tracker, with a window of 3,000
// widgets in front; the overlay's placement at the caret is timed too. The transcription side is
// scripted. Runs inside the private test services:
//
//   source tests/test-services.sh && orlavine_services_start
//   build/bin/PressToRecordBenchmark
//   orlavine_services_stop
#include "App/ShortcutManager.h"
#include "Audio/AudioArchive.h"
#include "Audio/AudioRecorder.h"
#include "Audio/DeviceMonitor.h"
#include "Audio/SystemAudioMuter.h"
#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/Logger.h"
#include "Core/SerialQueue.h"
#include "Dictation/DictationSession.h"
#include "Fakes/FakeDesktop.h"
#include "Fakes/FakeHotkeyBackend.h"
#include "Fakes/FakeLoginItemService.h"
#include "Fakes/FakeParakeetModelFiles.h"
#include "Fakes/FakePasteboard.h"
#include "Fakes/FakePermissionSources.h"
#include "Fakes/FakeSoundPlayer.h"
#include "Fakes/FakeSpellChecker.h"
#include "Fakes/FakeSyntheticKeyboard.h"
#include "Fakes/FakeUserNotificationCenter.h"
#include "Fakes/ScriptedParakeetRuntime.h"
#include "Fakes/ScriptedQwenCleanupModelRuntime.h"
#include "HUD/AccessibilityAnchorSource.h"
#include "HUD/HUDController.h"
#include "HUD/HUDPanel.h"
#include "Input/CursorInserter.h"
#include "Input/FocusedFieldProbe.h"
#include "Input/GlobalShortcuts.h"
#include "Notices/Notifier.h"
#include "Permissions/PermissionCoordinator.h"
#include "Platform/Accessibility/AtspiFocusTracker.h"
#include "Platform/AudioServer/PulseAudioDevices.h"
#include "Platform/AudioServer/PulseAudioInputEngine.h"
#include "Platform/AudioServer/PulseAudioPlaybackStreams.h"
#include "Platform/Keyboard/GlobeKeyMonitor.h"
#include "Platform/Windows/X11ActiveApplication.h"
#include "Storage/CorrectionStore.h"
#include "Storage/HistoryStore.h"
#include "Storage/Preferences.h"
#include "Storage/UsageTracker.h"
#include "Transcription/ParakeetModelManager.h"
#include "Transcription/TranscriptionService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>

namespace {

// Pumps the Qt event loop in slices of at most 5 ms until `done` returns true, and returns false
// once more than `milliseconds` have passed. `done` is checked before each slice, so a condition
// that already holds returns at once. The deadline is checked only between slices, so a wait can
// overrun by about one slice plus the time `done` itself takes.
bool runUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Its `start` reports failure and keeps no handler, and `stop` does nothing, so no globe-key press
// ever reaches the shortcut manager.
class NoGlobeKey final : public GlobeKeyMonitor {
public:
    bool start(Handler) override { return false; }
    void stop() override {}
};

// The window in front, started as its own process and focused.
class CrowdedWindow {
public:
    // Starts `CrowdedFieldWindow` from the benchmark's own folder and reads its output for up to
    // 15 s, looking for a line `window:<id>`. The 7-character prefix is cut off, and the last such
    // line wins. The window then counts as shown only if an id arrived and `xdotool windowfocus
    // --sync` exited with 0. If the child never starts or never prints, the loop waits out the
    // full 15 s.
    CrowdedWindow() {
        m_process.start(QCoreApplication::applicationDirPath() + "/CrowdedFieldWindow");
        QString window;
        runUntil(
            [&] {
                // Blocks for at most 10 ms per poll, so waiting on the child alternates with
                // processing this process's own events.
                m_process.waitForReadyRead(10);
                while (m_process.canReadLine()) {
                    auto line = QString::fromUtf8(m_process.readLine()).trimmed();
                    if (line.startsWith("window:"))
                        window = line.mid(7);
                }
                return !window.isEmpty();
            },
            15000);
        m_shown = !window.isEmpty() && QProcess::execute("xdotool", {"windowfocus", "--sync", window}) == 0;
    }
    // Closes the child's input and gives it 3 s to exit, kills it otherwise, then waits again so
    // the kill takes effect before the QProcess is destroyed.
    ~CrowdedWindow() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool shown() const { return m_shown; }

private:
    QProcess m_process;
    bool m_shown = false;
};

} // namespace

int main(int argc, char** argv) {
    // Every XDG directory is redirected under this temporary home before QApplication and the
    // stores start, so preferences, history and caches never touch the real ones and go away with
    // the directory.
    QTemporaryDir home(QDir::tempPath() + "/orlavine-bench-XXXXXX");
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        QDir().mkpath(home.filePath(variable));
        qputenv(variable, home.filePath(variable).toLocal8Bit());
    }
    QApplication application(argc, argv);
    Logger::shared().bootstrap();

    Preferences preferences(home.filePath("preferences.ini"), std::make_unique<FakeLoginItemService>());
    preferences.setPlaySounds(false);
    // Every press is released at once: the recording is dropped, nothing is transcribed.
    preferences.setMinDurationMs(60000);

    // Both permission sources report granted, so the press is never stopped by a permission
    // prompt.
    auto microphone = std::make_unique<FakeMicrophoneAuthorization>();
    microphone->status = FakeMicrophoneAuthorization::authorized;
    auto trust = std::make_unique<FakeAccessibilityTrust>();
    trust->trusted = true;
    std::vector<PrivacyPane> opened;
    PermissionCoordinator permissions(PermissionCoordinator::Sources{
        std::move(microphone), std::move(trust), std::make_unique<FakePrivacySettings>(opened),
        std::make_unique<FakeActivationSource>()});
    permissions.refresh();

    // One PulseAudio device source is shared by the monitor's snapshot and its updates; the
    // recorder makes a fresh input engine through the factory each time it asks.
    auto soundServer = std::make_shared<PulseAudioDevices>();
    DeviceMonitor devices(defaultAudioDeviceSnapshot(soundServer), soundServer);
    devices.start();
    AudioRecorder recorder(
        preferences, devices, [] { return true; }, [] { return std::make_shared<PulseAudioInputEngine>(); });
    SystemAudioMuter muter(
        preferences, SystemAudioMuter::mutingOtherStreams(std::make_shared<PulseAudioPlaybackStreams>()),
        std::make_shared<SerialQueue>(), std::chrono::seconds(2));

    auto speechRuntime = std::make_shared<ScriptedParakeetRuntime>();
    ParakeetModelManager parakeetModel(speechRuntime, std::make_shared<FakeParakeetModelFiles>());
    auto cleanupRuntime = std::make_shared<ScriptedQwenCleanupModelRuntime>();
    QwenCleanupModelManager qwenCleanupModel(*cleanupRuntime);
    HistoryStore historyStore(BundleInfo::main(), Logger::shared());
    CorrectionStore correctionStore(BundleInfo::main(), std::make_unique<FakeSpellChecker>(),
                                    Logger::shared());
    historyStore.bootstrap();
    correctionStore.bootstrap();
    UsageTracker usage(historyStore);
    AudioArchive archive(preferences);
    FakePasteboard pasteboard;
    FakeSyntheticKeyboard keyboard;

    // A null result means no X display could be used, and nothing below can measure focus or
    // placement without one.
    auto applications = X11ActiveApplication::create();
    if (!applications) {
        std::fprintf(stderr, "No X server: run inside the test services (see the top of this file).\n");
        return 1;
    }
    FakePasteboard primarySelection;
    // The one AT-SPI tracker is shared by the inserter, the probe and the overlay's anchor source,
    // so the overlay is placed from the real focused widget.
    AtspiFocusTracker tracker;
    CursorInserter inserter(pasteboard, primarySelection, keyboard, *applications, tracker);
    FocusedFieldProbe probe(*applications, tracker);
    HUDController hud(preferences, std::make_unique<AccessibilityAnchorSource>(tracker, *applications));
    auto notices = std::make_shared<FakeUserNotificationCenter::State>();
    Notifier notifier(std::make_unique<FakeUserNotificationCenter>(notices));
    FakeSoundPlayer sounds;
    TranscriptionService service({preferences, parakeetModel, qwenCleanupModel, cleanupRuntime,
                                  correctionStore, historyStore, archive, inserter, probe, hud, notifier,
                                  usage, sounds});
    FakeHotkeyBackend hotkeys;
    GlobalShortcuts shortcuts(preferences, hotkeys);
    NoGlobeKey globeKey;
    DictationSession session({permissions, recorder, muter});
    ShortcutManager manager(
        {preferences, permissions, session, hud, notifier, service, shortcuts, globeKey, sounds});
    manager.start();

    service.prepareModels();
    // Preparation runs in the background; this waits up to 15 s for both the scripted models and
    // an audio input device.
    if (!runUntil([&] { return service.modelsReady() && devices.isAudioAvailable(); }, 15000)) {
        std::fprintf(stderr, "No microphone or no scripted models: run inside the test services.\n");
        return 1;
    }
    // Subscribed to the focus events before the window takes the focus.
    auto subscribed = tracker.focusedElement(std::nullopt);
    runUntil([&] { return subscribed.isFinished(); }, 5000);
    // Lives until `main` returns, so the window stays in front for every iteration and is closed
    // by its destructor at the end.
    CrowdedWindow window;
    if (!window.shown()) {
        std::fprintf(stderr, "The crowded window did not show.\n");
        return 1;
    }
    // Probes again and again, each probe given up to 5 s, until AT-SPI reports an editable focused
    // field or 15 s pass. The outcome is not checked, so the benchmark still runs if focus never
    // settles.
    runUntil(
        [&] {
            auto focus = probe.probe();
            runUntil([&] { return focus.isFinished(); }, 5000);
            return focus.resultCount() > 0 && focus.result().hasEditableFocus;
        },
        15000);
    // Warming the recorder here keeps the engine's first start out of the first timed press.
    auto warm = recorder.prewarm();
    runUntil([&] { return warm.isFinished(); }, 5000);

    benchmark::RegisterBenchmark(
        "PressToRecord/3000widgets",
        [&](benchmark::State& state) {
            // `pressed` restarts at each press; the slot stores the nanoseconds since then when
            // the overlay enters Recording.
            QElapsedTimer pressed;
            qint64 recording = 0;
            auto stamp = QObject::connect(&hud, &HUDController::stateChanged, [&](HUDState changed) {
                if (changed == HUDState::Recording)
                    recording = pressed.nsecsElapsed();
            });
            double placedTotal = 0;
            for (auto _ : state) {
                // Reset so the wait below only accepts the Recording state of this press.
                recording = 0;
                pressed.start();
                manager.pushToTalkDown();
                if (!runUntil([&] { return recording > 0; }, 5000)) {
                    state.SkipWithError("the recorder did not start");
                    break;
                }
                // Manual time: the iteration counts only press to Recording, e.g. 42,000,000 ns
                // gives 0.042 s, shown as 42 ms.
                state.SetIterationTime(double(recording) / 1e9);
                runUntil([&] { return hud.panel() && hud.panel()->isVisible(); }, 5000);
                // Measured once the panel is visible, so this span also covers the wait for
                // recording. The counter below is the mean over the iterations, e.g. 900 ms over
                // 20 presses gives 45 ms.
                placedTotal += double(pressed.nsecsElapsed()) / 1e6;
                manager.pushToTalkUp();
                // Waits for the recorder to stop and the overlay to hide, then for the panel to
                // disappear, so the next press starts from idle.
                runUntil([&] { return !recorder.isRecording() && hud.state() == HUDState::Hidden; }, 5000);
                runUntil([&] { return hud.panel() && !hud.panel()->isVisible(); }, 1000);
            }
            state.counters["overlay_placed_ms"] = placedTotal / double(state.iterations());
            // The slot captures this run's locals by reference, so it has to be disconnected
            // before they go out of scope.
            QObject::disconnect(stamp);
        })
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // Benchmarks are registered before `Initialize` parses the benchmark flags left in `argv`.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
