/*
 * Drives the shortcut manager through the fixture's press, release, sendKey and speak helpers and
 * checks what follows: the recorder, the HUD state, played sounds, notices, log lines and history
 * entries. The first group covers a single shortcut dictation from press to saved entry, including
 * blocked presses (paused, models not ready, missing permissions, busy overlay) and failures (a
 * dying input, a recorder that cannot start). SharedRecorderTest then adds a Quick Dictate
 * controller built on the same session and recorder. Those tests check that a shortcut leaves
 * alone a recording owned by Quick Dictate or the settings pane's test recording, and that Quick
 * Dictate waits while a shortcut start is pending.
 */
#include "App/ShortcutManager.h"
#include "App/ShortcutManagerFixture.h"
#include "Audio/AudioArchive.h"
#include "Audio/AudioRecorder.h"
#include "Audio/DeviceMonitor.h"
#include "Audio/SystemAudioMuter.h"
#include "Core/SerialQueue.h"
#include "Dictation/DictationSession.h"
#include "Dictation/QuickDictateController.h"
#include "Fakes/FakeAudioInputEngine.h"
#include "Fakes/FakeHotkeyBackend.h"
#include "Fakes/FakePermissionSources.h"
#include "HUD/HUDPanel.h"
#include "Input/GlobalShortcuts.h"
#include "Permissions/PermissionCoordinator.h"
#include "Platform/Keyboard/GlobeKeyMonitor.h"
#include "Support/DictationPipeline.h"
#include "Support/QtPrinters.h"
#include "Transcription/ShortcutReleaseClock.h"
#include "UI/QuickDictate/QuickDictateView.h"
#include "UI/Settings/LocalOnlyTranscriptionSettingsView.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace {

TEST_F(ShortcutManagerTest, HoldSpeakReleaseBecomesADictation) {
    p.makeModelsReady();
    // The fake speech engine is scripted to answer with this transcript, so the saved entry can be
    // checked against it.
    p.speech->succeedWith({"hello from the shortcut", 1, 0.05, {}});
    press();
    ASSERT_TRUE(recording());
    EXPECT_EQ(p.hud.state(), HUDState::Recording);
    EXPECT_EQ(p.sounds.played, std::vector<SystemSound>{SystemSound::Tink});
    // A push-to-talk start arms the maximum-length timer; here it reads 300 seconds.
    EXPECT_EQ(m_manager.maxDurationTimerSeconds(), 300);
    speak(0.6);
    // Taken just before the release, so the release clock's stamp must be at or after it.
    double before = monotonicSeconds();
    release();
    EXPECT_GE(lastShortcutReleaseAt(), before);
    // Transcription finishes asynchronously, so the test polls until exactly one history entry
    // exists.
    ASSERT_TRUE(waitUntil([&] { return p.historyStore.entries().size() == 1; }));
    EXPECT_EQ(p.historyStore.entries().first().transcriptionStatus, "ok");
    EXPECT_TRUE(settled());
}

// Where the caret is may take a while to learn; the voice is recorded meanwhile.
TEST_F(ShortcutManagerTest, TheRecorderStartsWhileTheOverlayWaitsForTheCaret) {
    p.makeModelsReady();
    // answerLater holds back the caret answer until answer() is called, so recording can be
    // observed before the overlay is placed.
    p.anchor->answerLater = true;
    p.anchor->caret = QRectF(400, 300, 2, 18);
    press();
    ASSERT_TRUE(recording());
    EXPECT_EQ(p.hud.state(), HUDState::Recording);
    ASSERT_NE(p.hud.panel(), nullptr);
    EXPECT_FALSE(p.hud.panel()->isVisible()) << "placed only once the caret is known";
    p.anchor->answer();
    // Once the caret is answered the panel is shown, which the test waits for rather than
    // expecting at once.
    EXPECT_TRUE(waitUntil([&] { return p.hud.panel()->isVisible(); }));
    release();
    EXPECT_TRUE(settled());
}

TEST_F(ShortcutManagerTest, AnInputThatDiesEndsTheDictationWithWhatItCaptured) {
    p.makeModelsReady();
    p.speech->succeedWith({"cut short", 1, 0.05, {}});
    press();
    ASSERT_TRUE(recording());
    speak(0.6);
    // loseStream makes the input engine drop its stream mid-recording; the 0.6 s already captured
    // still becomes an "ok" entry, with a notice.
    m_engines.back()->loseStream();
    ASSERT_TRUE(waitUntil([&] { return p.historyStore.entries().size() == 1; }));
    EXPECT_EQ(p.historyStore.entries().first().transcriptionStatus, "ok");
    EXPECT_TRUE(p.noticeTitles().contains("Recording cut short"));
    EXPECT_TRUE(settled());
    // The release that follows finds nothing to stop.
    release();
    // The auto-stop already made the one entry, so the late release must not add a second.
    EXPECT_EQ(p.historyStore.entries().size(), 1);
}

TEST_F(ShortcutManagerTest, PausedShortcutsIgnorePressesButAReleaseStillStops) {
    p.makeModelsReady();
    press();
    ASSERT_TRUE(recording());
    // Pausing while a recording is running must not trap it: the release below still ends it.
    p.preferences.setShortcutPaused(true);
    speak(0.5);
    release();
    EXPECT_TRUE(waitUntil([&] { return !p.recorder.isRecording(); }));
    settled();
    // After the pause neither a push-to-talk press nor the toggle key may start anything.
    press();
    sendKey(kToggle, true);
    // A predicate that is never true turns waitUntil into a fixed 100 ms wait, giving a wrongly
    // queued start time to show.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(p.recorder.isRecording());
}

// Where the desktop's settings give the pause shortcut keys.
TEST_F(ShortcutManagerTest, ThePauseShortcutMutesTheOthersAndLetsThemWorkAgain) {
    p.makeModelsReady();
    // Ctrl+Alt+P is set as the pause shortcut, and the same key pair is sent to turn pausing on
    // and then off.
    const Shortcut pause{Qt::Key_P, Qt::ControlModifier | Qt::AltModifier};
    m_shortcuts.setShortcut("pauseShortcut", pause);
    sendKey(pause, true);
    ASSERT_TRUE(waitUntil([&] { return p.preferences.shortcutPaused(); }));
    press();
    // While paused the push-to-talk press records nothing; after the second pause press it records
    // again.
    EXPECT_FALSE(p.recorder.isRecording());
    release();
    sendKey(pause, true);
    ASSERT_TRUE(waitUntil([&] { return !p.preferences.shortcutPaused(); }));
    press();
    EXPECT_TRUE(recording());
    release();
    settled();
}

TEST_F(ShortcutManagerTest, APressWhileTheModelsPrepareStartsThemAndSaysSo) {
    // The models were never made ready here, so the press records nothing; it starts preparing
    // them and posts one notice.
    press();
    EXPECT_FALSE(p.recorder.isRecording());
    EXPECT_EQ(p.noticeTitles(), QStringList{"Orlavine is getting ready"});
    EXPECT_TRUE(waitUntil([&] { return p.service.modelsReady(); }));
}

TEST_F(ShortcutManagerTest, APressAfterTheModelsFailedSaysTheyCouldNotBeDownloaded) {
    const QString offline = "Could not reach the model hub.";
    // The cleanup model is made to fail its load with this message; both models are prepared and
    // the test waits until the cleanup model reaches Failed.
    p.cleanup->failLoadsWith(offline);
    p.parakeetModel.prepareIfNeeded();
    p.qwenCleanupModel.prepare();
    ASSERT_TRUE(
        waitUntil([&] { return p.qwenCleanupModel.state().kind == ModelManagerState::Kind::Failed; }));
    press();
    EXPECT_FALSE(p.recorder.isRecording());
    ASSERT_EQ(p.notices->added.size(), 1U);
    EXPECT_EQ(p.notices->added[0].title, "Models unavailable");
    // The notice body is the failure message followed by the retry hint, so a press after a
    // failure both explains and says how to retry.
    EXPECT_EQ(p.notices->added[0].body,
              offline + QString::fromUtf8(" To retry, press the shortcut again or choose Try again in "
                                          "Settings \u2192 Transcription."));
}

TEST_F(ShortcutManagerTest, ADeniedMicrophonePlaysFunkOpensSettingsAndNotifies) {
    p.makeModelsReady();
    // Sounds are switched off, yet Funk is still expected: the denied-microphone cue plays
    // regardless of that preference.
    p.preferences.setPlaySounds(false);
    p.microphone->change(FakeMicrophoneAuthorization::denied);
    p.permissions.refresh();
    ASSERT_EQ(p.permissions.mic(), PermissionState::denied);
    press();
    EXPECT_FALSE(p.recorder.isRecording());
    EXPECT_EQ(p.sounds.played, std::vector<SystemSound>{SystemSound::Funk});
    EXPECT_EQ(p.openedSettings, std::vector<PrivacyPane>{PrivacyPane::microphone});
    EXPECT_EQ(p.noticeTitles(), QStringList{"Microphone access needed"});
    EXPECT_TRUE(p.logged("Shortcut blocked: microphone permission is denied"));
}

// Right after launch the microphone's first answer may still be on its way.
TEST_F(ShortcutManagerTest, APressBeforeTheMicrophonesFirstAnswerGoesOnWhenItGrants) {
    p.makeModelsReady();
    // Each row says whether the key is let go before the answer, which answer the microphone
    // gives, and whether recording should follow.
    const struct {
        const char* name;
        bool releaseFirst;
        int answer;
        bool records;
    } cases[] = {{"held, granted", false, FakeMicrophoneAuthorization::authorized, true},
                 {"let go, granted", true, FakeMicrophoneAuthorization::authorized, false},
                 {"held, denied", false, FakeMicrophoneAuthorization::denied, false}};
    for (const auto& row : cases) {
        // Every row starts from an undecided microphone; the wait lets the permission coordinator
        // pick up the change.
        p.microphone->change(FakeMicrophoneAuthorization::notDetermined);
        ASSERT_TRUE(waitUntil([&] { return p.permissions.mic() == PermissionState::notDetermined; }));
        // holdRequests keeps the permission request pending until answerHeldRequest, so presses
        // and releases can land before the answer.
        p.microphone->holdRequests = true;
        p.microphone->statusAfterRequest = row.answer;
        const int requests = p.microphone->requests;
        press();
        // A second press, as key repeat would send, must not ask the microphone a second time.
        press();
        EXPECT_EQ(p.microphone->requests, requests + 1) << row.name << ": one question for a held key";
        // Letting go before the answer means a later grant must not start a recording.
        if (row.releaseFirst)
            release();
        p.microphone->answerHeldRequest();
        if (row.records) {
            EXPECT_TRUE(recording()) << row.name;
            release();
            EXPECT_TRUE(settled()) << row.name;
        } else {
            waitUntil([] { return false; }, std::chrono::milliseconds(50));
            EXPECT_FALSE(p.recorder.isRecording()) << row.name;
            // Neither a recording nor a pending start may be left behind when the answer comes too
            // late or is a denial.
            EXPECT_FALSE(m_manager.isStarting()) << row.name;
            release();
        }
    }
}

TEST_F(ShortcutManagerTest, TwoTapsBeforeTheMicrophonesAnswerStartNothing) {
    p.makeModelsReady();
    p.microphone->change(FakeMicrophoneAuthorization::notDetermined);
    ASSERT_TRUE(waitUntil([&] { return p.permissions.mic() == PermissionState::notDetermined; }));
    p.microphone->holdRequests = true;
    // Two toggle taps before the answer ask for on and then off, so once the grant arrives nothing
    // is recording.
    press(kToggle);
    release(kToggle);
    press(kToggle);
    release(kToggle);
    p.microphone->answerHeldRequest();
    ASSERT_TRUE(waitUntil([&] { return p.permissions.mic() == PermissionState::granted; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(p.recorder.isRecording());
}

// Trust is known only after its first check: a press before that asks, and goes on when trusted.
class UndecidedAccessibility : public ShortcutManagerTest {
protected:
    // The false argument leaves accessibility undecided at the start, as the test below asserts.
    UndecidedAccessibility() : ShortcutManagerTest(false) {}
};

TEST_F(UndecidedAccessibility, APressThatFindsTrustGoesOn) {
    p.makeModelsReady();
    ASSERT_EQ(p.permissions.accessibility(), PermissionState::notDetermined);
    p.accessibilityTrust->trusted = true;
    press();
    EXPECT_TRUE(recording());
    // The press makes exactly one trust check and, finding trust, goes on to record.
    EXPECT_EQ(p.accessibilityTrust->checks, 1);
    release();
    EXPECT_TRUE(settled());
}

TEST_F(ShortcutManagerTest, AnUntrustedPressOpensAccessibilitySettings) {
    p.makeModelsReady();
    // Untrusting and requesting access drives the state to denied; openedSettings is cleared
    // afterwards so only the pane opened by the press is compared.
    p.accessibilityTrust->change(false);
    p.permissions.requestAccessibility();
    ASSERT_EQ(p.permissions.accessibility(), PermissionState::denied);
    p.openedSettings.clear();
    press();
    EXPECT_FALSE(p.recorder.isRecording());
    EXPECT_EQ(p.openedSettings, std::vector<PrivacyPane>{PrivacyPane::accessibility});
    EXPECT_EQ(p.noticeTitles(), QStringList{"Accessibility access needed"});
}

TEST_F(ShortcutManagerTest, AReleaseDuringTheStartStopsRightAfterItAndShortRecordingsAreDropped) {
    p.makeModelsReady();
    // Hang keeps the engine's start pending until release() is called on it, so the key release
    // arrives while the manager is still starting.
    nextStartWill(FakeAudioInputEngine::StartBehaviour::Hang);
    press();
    EXPECT_TRUE(m_manager.isStarting());
    release();
    // The engine finishes starting only after the key was let go, so the recorder stops right
    // away; the result is too short and is deleted along with its rec-*.wav file.
    m_engines.back()->release();
    EXPECT_TRUE(waitUntil([&] { return !m_manager.isStarting(); }));
    EXPECT_TRUE(settled());
    EXPECT_TRUE(p.historyStore.entries().isEmpty()) << "below the minimum length: deleted";
    EXPECT_TRUE(QDir(recordingsFolder()).entryList({"rec-*.wav"}).isEmpty());
}

// The stop arrives after the recorder has started but before the start's continuation has run.
class StopBetweenStartAndContinuation : public ShortcutManagerTest,
                                        public ::testing::WithParamInterface<bool /* by toggle */> {};

// The parameter chooses whether the dictation is started and stopped by the toggle or by
// push-to-talk.
TEST_P(StopBetweenStartAndContinuation, EndsTheRecordingWithoutShowingIt) {
    p.makeModelsReady();
    nextStartWill(FakeAudioInputEngine::StartBehaviour::Hang);
    if (GetParam())
        sendKey(kToggle, true);
    else
        press();
    ASSERT_TRUE(m_manager.isStarting());
    // The stop is sent from the recorder's own isRecordingChanged signal, so it lands after the
    // recorder reports recording but before the manager's start continuation runs; p.context as
    // receiver bounds the connection's lifetime.
    QObject::connect(&p.recorder, &AudioRecorder::isRecordingChanged, &p.context, [&](bool isRecording) {
        if (!isRecording)
            return;
        if (GetParam())
            m_manager.toggleRecording();
        else
            m_manager.pushToTalkUp();
    });
    m_engines.back()->release();
    EXPECT_TRUE(waitUntil([&] { return !m_manager.isStarting(); }));
    EXPECT_TRUE(settled());
    // No maximum-length timer may be left armed by a start whose recording was already stopped.
    EXPECT_FALSE(m_manager.maxDurationTimerSeconds().has_value());
    EXPECT_FALSE(p.recorder.isRecording());
}

INSTANTIATE_TEST_SUITE_P(Stops, StopBetweenStartAndContinuation, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Toggle" : "Release"; });

// A stored length outside what the settings offer (60 to 900 s) reads as the nearest of the two.
TEST_F(ShortcutManagerTest, AMaximumLengthOutsideItsRangeArmsTheNearestBound) {
    p.makeModelsReady();
    // A stored 10 s arms 60 and a stored 3,000,000 s arms 900.
    for (auto [maxDurationSec, armed] : {std::pair{10, 60}, std::pair{3'000'000, 900}}) {
        p.preferences.setMaxDurationSec(maxDurationSec);
        press();
        ASSERT_TRUE(recording());
        EXPECT_EQ(m_manager.maxDurationTimerSeconds(), armed) << maxDurationSec;
        release();
        settled();
    }
}

TEST_F(ShortcutManagerTest, PushToTalkWaitsForTranscribingButTheToggleDoesNot) {
    p.makeModelsReady();
    // showTranscribing puts the HUD into its transcribing state, which push-to-talk respects and
    // the toggle does not.
    p.hud.showTranscribing();
    press();
    EXPECT_FALSE(p.recorder.isRecording());
    EXPECT_EQ(p.noticeTitles(), QStringList{"Still transcribing"}) << "the ignored press says why";
    release();
    sendKey(kToggle, true);
    EXPECT_TRUE(recording()) << "the toggle ignores the overlay";
    speak(0.5);
    // A push-to-talk release also ends the recording the toggle started.
    release();
    EXPECT_TRUE(waitUntil([&] { return !p.recorder.isRecording(); })) << "a push-to-talk release ends it";
    settled();
}

TEST_F(ShortcutManagerTest, ARecorderThatCannotStartSaysWhyWithoutSavedAudio) {
    p.makeModelsReady();
    // Fail makes the engine's start fail, so no audio exists and the notice must not mention saved
    // audio.
    nextStartWill(FakeAudioInputEngine::StartBehaviour::Fail);
    press();
    // Notices are posted once the notification centre has answered, after the failed start is undone; on a
    // busy machine the press itself may not have been handled yet when the start is first looked at.
    ASSERT_TRUE(waitUntil([&] { return !p.notices->added.empty(); }));
    // After the failed start is undone nothing is starting, the HUD is hidden and no history entry
    // exists.
    EXPECT_FALSE(m_manager.isStarting());
    EXPECT_EQ(p.hud.state(), HUDState::Hidden);
    ASSERT_EQ(p.notices->added.size(), 1u);
    EXPECT_EQ(p.notices->added[0].title, "Transcription failed");
    EXPECT_FALSE(p.notices->added[0].body.contains("Audio saved"));
    EXPECT_TRUE(p.logged("ERROR recorder.start failed: "));
    EXPECT_TRUE(p.historyStore.entries().isEmpty());
}

TEST_F(ShortcutManagerTest, TheGlobeKeyIsASecondPushToTalkKey) {
    p.makeModelsReady();
    p.preferences.setUseGlobeKey(true);
    ASSERT_TRUE(waitUntil([&] { return m_manager.globeMonitorInstalled(); }));
    // Setting the option a second time must not start a second globe monitor.
    p.preferences.setUseGlobeKey(true);
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(m_globe.starts, 1) << "installing twice installs once";
    // Calling the globe handler with true stands for fn going down, which starts push-to-talk.
    m_globe.handler(true);
    ASSERT_TRUE(recording());
    speak(0.5);
    // Turning the option off while fn is down uninstalls the monitor and ends the recording as a
    // release would.
    p.preferences.setUseGlobeKey(false);
    EXPECT_TRUE(waitUntil([&] { return !p.recorder.isRecording(); }))
        << "switching the option off while fn is held releases it";
    EXPECT_FALSE(m_manager.globeMonitorInstalled());
    settled();
}

TEST_F(ShortcutManagerTest, AGlobeMonitorThatCannotStartIsTriedAgainOnTheNextChange) {
    // With canStart false the monitor's start fails, so the manager reports it as not installed.
    m_globe.canStart = false;
    p.preferences.setUseGlobeKey(true);
    ASSERT_TRUE(waitUntil([&] { return m_globe.starts > 0; }));
    EXPECT_FALSE(m_manager.globeMonitorInstalled());
    const int failedStarts = m_globe.starts;
    m_globe.canStart = true;
    // Setting the option again, with starts now allowed, must retry and end with the monitor
    // installed.
    p.preferences.setUseGlobeKey(true);
    ASSERT_TRUE(waitUntil([&] { return m_manager.globeMonitorInstalled(); }));
    EXPECT_GT(m_globe.starts, failedStarts);
}

} // namespace

// The one recorder shared by the shortcut, Quick Dictate and the transcription pane's test recording.
class SharedRecorderTest : public ShortcutManagerTest {
protected:
    using Kind = QuickDictateController::Phase::Kind;

    // Polls until Quick Dictate reaches the given phase kind.
    bool quickDictateReaches(Kind kind) {
        return waitUntil([&] { return m_quickDictate.phase().kind == kind; });
    }
    // A press followed at once by its release.
    void tap(const Shortcut& shortcut) {
        press(shortcut);
        release(shortcut);
    }

    // Built on the fixture's session and recorder, so Quick Dictate and the shortcut compete for
    // the same microphone.
    QuickDictateController m_quickDictate{{m_session, p.recorder, p.historyStore, p.preferences, p.archive,
                                           p.correctionStore, p.service, p.pasteboard}};
};

class ShortcutDuringQuickDictate : public SharedRecorderTest,
                                   public ::testing::WithParamInterface<bool /* the toggle */> {};

TEST_P(ShortcutDuringQuickDictate, LeavesItsRecordingAlone) {
    p.makeModelsReady();
    p.speech->succeedWith({"Quick dictate keeps this", 1, 0.05, {}});
    m_quickDictate.start();
    ASSERT_TRUE(quickDictateReaches(Kind::Recording));
    speak(0.3);
    // The parameter picks which shortcut is tapped while Quick Dictate is recording.
    tap(GetParam() ? kToggle : kPushToTalk);
    EXPECT_TRUE(p.recorder.isRecording());
    // The tap changes nothing: the session is still owned by Quick Dictate, which is still
    // recording, and the shortcut's HUD stays hidden.
    EXPECT_EQ(m_session.owner(), DictationOwner::QuickDictate);
    EXPECT_EQ(m_quickDictate.phase().kind, Kind::Recording);
    EXPECT_EQ(p.hud.state(), HUDState::Hidden);
    speak(0.3);
    // Quick Dictate's own stop gets the scripted text for review, and nothing reaches the history
    // store.
    m_quickDictate.stopAndTranscribe();
    ASSERT_TRUE(quickDictateReaches(Kind::Reviewing)) << m_quickDictate.phase().message.toStdString();
    EXPECT_EQ(m_quickDictate.editedText(), "Quick dictate keeps this");
    EXPECT_TRUE(p.historyStore.entries().isEmpty()) << "nothing pasted nor saved for the shortcut";
    EXPECT_TRUE(p.logged("Shortcut ignored: Quick Dictate is using the microphone."));
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, ShortcutDuringQuickDictate, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Toggle" : "PushToTalk"; });

TEST_F(SharedRecorderTest, AnInputThatDiesUnderQuickDictateEndsItsOwnRecording) {
    p.makeModelsReady();
    p.speech->succeedWith({"What was captured", 1, 0.05, {}});
    m_quickDictate.start();
    ASSERT_TRUE(quickDictateReaches(Kind::Recording));
    speak(0.5);
    // A dying input under Quick Dictate ends its recording into review without the shortcut's
    // "Recording cut short" notice.
    m_engines.back()->loseStream();
    ASSERT_TRUE(quickDictateReaches(Kind::Reviewing)) << m_quickDictate.phase().message.toStdString();
    EXPECT_EQ(m_quickDictate.editedText(), "What was captured");
    EXPECT_FALSE(p.recorder.isRecording());
    EXPECT_TRUE(p.historyStore.entries().isEmpty());
    EXPECT_FALSE(p.noticeTitles().contains("Recording cut short"));
}

TEST_F(SharedRecorderTest, AShortcutTapDuringTheTestRecordingLeavesItItsAudio) {
    p.makeModelsReady();
    p.speech->succeedWith({"Testing one two", 1, 0.05, {}});
    LocalOnlyTranscriptionSettingsView pane(
        {p.permissions, m_session, p.parakeetModel, p.qwenCleanupModel, p.service});
    // The pane's test-recording button starts a recording owned by TestRecording on the shared
    // session.
    auto* button = pane.findChild<QPushButton*>("testRecordingButton");
    ASSERT_TRUE(button->isEnabled());
    button->click();
    ASSERT_TRUE(waitUntil([&] { return m_session.isRecording(DictationOwner::TestRecording); }));
    speak(0.3);
    // Both shortcuts are tapped during the test recording and neither may stop it or take its
    // audio.
    tap(kPushToTalk);
    tap(kToggle);
    EXPECT_TRUE(p.recorder.isRecording());
    // The test recording ends by itself; up to 10 s is allowed before its output is checked.
    ASSERT_TRUE(waitUntil([&] { return !pane.testing(); }, std::chrono::seconds(10)));
    EXPECT_EQ(pane.testOutput(), "Testing one two");
    EXPECT_TRUE(p.historyStore.entries().isEmpty());
    EXPECT_TRUE(p.logged("Shortcut ignored: The test recording is using the microphone."));
}

TEST_F(SharedRecorderTest, StartRecordingWaitsWithItsReasonWhileAShortcutDictationStarts) {
    p.makeModelsReady();
    p.speech->succeedWith({"From the shortcut", 1, 0.05, {}});
    QuickDictateView view(m_quickDictate);
    view.resize(760, 620);
    view.show();
    auto* start = view.findChild<QPushButton*>("startRecordingButton");
    auto* reason = view.findChild<QLabel*>("startBlockedReason");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(reason->isHidden());

    // A hanging engine keeps the shortcut's start pending, which is when Quick Dictate must show
    // why it cannot start.
    nextStartWill(FakeAudioInputEngine::StartBehaviour::Hang);
    press();
    ASSERT_TRUE(m_manager.isStarting());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(reason->isHidden());
    EXPECT_EQ(reason->text(), "A dictation from the shortcut is using the microphone.");
    // A start attempted while the shortcut holds the microphone leaves Quick Dictate idle; reset
    // clears the attempt.
    m_quickDictate.start();
    EXPECT_EQ(m_quickDictate.phase().kind, Kind::Idle);
    m_quickDictate.reset();

    // Letting the engine finish lets the shortcut dictation go on and save its entry; afterwards
    // the start button is enabled again and the reason hidden.
    m_engines.back()->release();
    ASSERT_TRUE(recording());
    speak(0.6);
    release();
    ASSERT_TRUE(waitUntil([&] { return p.historyStore.entries().size() == 1; }));
    EXPECT_EQ(p.historyStore.entries().first().finalTranscript, "From the shortcut");
    EXPECT_TRUE(settled());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(reason->isHidden());
}
