/*
 * Drives DictationSession through a real PermissionCoordinator, AudioRecorder and SystemAudioMuter
 * built over fakes, checking that one owner records at a time, that a cancelled start leaves the
 * microphone off, and that a refused permission starts nothing. The fixture grants the microphone,
 * enables audio ducking and supplies one input device before any test runs. The recorder's engine
 * factory keeps every engine it makes so tests can control and inspect how start behaves, and the
 * muter's factory hands out CountedMute objects whose live count shows when ducking has been
 * undone.
 */
#include "Audio/DeviceMonitor.h"
#include "Audio/SystemAudioMuter.h"
#include "Core/SerialQueue.h"
#include "Dictation/DictationSession.h"
#include "Fakes/FakeAudioInputEngine.h"
#include "Fakes/FakeLoginItemService.h"
#include "Fakes/FakePermissionSources.h"
#include "Permissions/PermissionCoordinator.h"
#include "Storage/Preferences.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Counts live mutes in a shared integer: construction increments it and only the first stop
// decrements it, since std::exchange returns the previous flag.
class CountedMute final : public TapEngineInvalidating {
public:
    explicit CountedMute(int& live) : m_live(live) { ++m_live; }
    void stop() override {
        if (!std::exchange(m_stopped, true))
            --m_live;
    }

private:
    int& m_live;
    bool m_stopped = false;
};

class DictationSessionTest : public ::testing::Test {
protected:
    DictationSessionTest() {
        // The snapshot's selected id matches its single device, so the recorder has an input to
        // open.
        m_monitor.apply(AudioDeviceSnapshot{{AudioInputDevice{3, "vmic", "VirtualMic", kTransportUSB}}, 3},
                        false);
        m_microphone->status = FakeMicrophoneAuthorization::authorized;
        m_permissions.refresh();
        m_preferences.setDuckAudioDuringDictation(true);
    }

    // The outcome of a start once it has ended.
    Outcome<void> startAndWait(DictationOwner owner) {
        auto future = m_session.start(owner, true);
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
        return Outcome<void>::fromFuture(future);
    }

    ScratchDirectory m_directory;
    Preferences m_preferences{m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()};
    // The raw pointer lets tests change the fake's status after the coordinator's unique_ptr takes
    // ownership; it stays valid while m_permissions lives.
    FakeMicrophoneAuthorization* m_microphone = new FakeMicrophoneAuthorization;
    std::vector<PrivacyPane> m_opened;
    PermissionCoordinator m_permissions{
        {std::unique_ptr<MicrophoneAuthorization>(m_microphone), std::make_unique<FakeAccessibilityTrust>(),
         std::make_unique<FakePrivacySettings>(m_opened), std::make_unique<FakeActivationSource>()}};
    DeviceMonitor m_monitor{[] { return std::optional<AudioDeviceSnapshot>(); }, nullptr};
    FakeAudioInputEngine::StartBehaviour m_startBehaviour = FakeAudioInputEngine::StartBehaviour::Succeed;
    std::vector<std::shared_ptr<FakeAudioInputEngine>> m_engines;
    // Each engine the recorder asks for takes the current m_startBehaviour and is kept in
    // m_engines, so tests can find the one being started.
    AudioRecorder m_recorder{m_preferences, m_monitor, [] { return true; },
                             [this] {
                                 auto engine = std::make_shared<FakeAudioInputEngine>();
                                 engine->startBehaviour = m_startBehaviour;
                                 m_engines.push_back(engine);
                                 return engine;
                             }};
    int m_liveMutes = 0;
    SystemAudioMuter m_muter{m_preferences, [this] { return std::make_shared<CountedMute>(m_liveMutes); },
                             std::make_shared<SerialQueue>(), std::chrono::seconds(2)};
    // Members are initialised in declaration order, so everything the session holds references to
    // already exists when it is built.
    DictationSession m_session{{m_permissions, m_recorder, m_muter}};
};

// While Quick Dictate records, every other owner's start fails, its stop returns nothing and its
// cancel leaves recording running; busyReason names the owner to others and is empty for the
// owner. Only the owner's stop returns the recording, whose file the test deletes, and the mute
// ends asynchronously, hence the wait.
TEST_F(DictationSessionTest, OneRecordingAtATimeAndOnlyItsOwnerEndsIt) {
    ASSERT_TRUE(startAndWait(DictationOwner::QuickDictate).hasValue());
    EXPECT_TRUE(m_session.isRecording(DictationOwner::QuickDictate));
    EXPECT_EQ(m_liveMutes, 1);
    for (auto other : {DictationOwner::Shortcut, DictationOwner::TestRecording}) {
        auto refused = startAndWait(other);
        ASSERT_TRUE(refused.hasError());
        EXPECT_EQ(m_session.busyReason(other), "Quick Dictate is using the microphone.");
        EXPECT_FALSE(m_session.stop(other).has_value());
        m_session.cancel(other);
        EXPECT_TRUE(m_recorder.isRecording());
    }
    EXPECT_EQ(m_session.busyReason(DictationOwner::QuickDictate), "");
    auto recording = m_session.stop(DictationOwner::QuickDictate);
    ASSERT_TRUE(recording.has_value());
    EXPECT_TRUE(QFileInfo::exists(recording->path)) << "the file is the caller's now";
    QFile::remove(recording->path);
    EXPECT_EQ(m_session.owner(), DictationOwner::None);
    EXPECT_TRUE(waitUntil([&] { return m_liveMutes == 0; }));
}

TEST_F(DictationSessionTest, AStartCancelledWhileItRunsLeavesTheMicrophoneOff) {
    // The recorder may start on the engine it made at construction, before the device change renews it.
    m_startBehaviour = FakeAudioInputEngine::StartBehaviour::Hang;
    // Engines already made by the factory get the hanging behaviour too, because the start may use
    // one of them rather than a new one.
    for (const auto& engine : m_engines)
        engine->startBehaviour = m_startBehaviour;
    auto future = m_session.start(DictationOwner::QuickDictate, true);
    ASSERT_TRUE(waitUntil([&] { return !m_engines.empty() && m_engines.back()->calls().contains("start"); }));
    // Cancelling during a hung engine start keeps the session in Starting until release lets start
    // answer; only then does the future finish as cancelled, with the recorder stopped, no owner,
    // and the mute undone.
    m_session.cancel(DictationOwner::QuickDictate);
    EXPECT_EQ(m_session.stage(), DictationSession::Stage::Starting) << "busy until the start has answered";
    m_engines.back()->release();
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }));
    EXPECT_TRUE(Outcome<void>::fromFuture(future).isCancelled());
    EXPECT_FALSE(m_recorder.isRecording());
    EXPECT_EQ(m_session.owner(), DictationOwner::None);
    EXPECT_TRUE(waitUntil([&] { return m_liveMutes == 0; }));
}

// The status is undetermined, so start asks for permission and the fake answers denied; the start
// then fails with the microphone message and recording never begins.
TEST_F(DictationSessionTest, AMicrophoneRefusedWhenAskedStartsNothing) {
    m_microphone->status = FakeMicrophoneAuthorization::notDetermined;
    m_microphone->statusAfterRequest = FakeMicrophoneAuthorization::denied;
    m_permissions.refresh();
    auto refused = startAndWait(DictationOwner::QuickDictate);
    ASSERT_TRUE(refused.hasError());
    EXPECT_EQ(describeFailure(refused.error()), "Microphone permission is off.");
    EXPECT_FALSE(m_recorder.isRecording());
    EXPECT_EQ(m_session.owner(), DictationOwner::None);
}

} // namespace
