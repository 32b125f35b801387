/*
 * Tests SystemAudioMuter, whose fake engine factory counts creations, can throw, and waits on a
 * gate before returning a FakeTapEngine. That engine's first stop waits on a second gate and is
 * counted. Closing a gate holds creation or teardown, which lets the tests make mutes and unmutes
 * overlap. This exercises shared creations, unmutes that arrive mid-creation, the Bluetooth hold
 * delay and timeouts that disable muting for the session. The muter runs its work on a SerialQueue
 * with a 200 ms timeout, so results are awaited through deliver, waitUntil and log lines.
 */
#include "Audio/SystemAudioMuter.h"
#include "Core/Deliver.h"
#include "Core/Outcome.h"
#include "Core/SerialQueue.h"
#include "Fakes/FakeLoginItemService.h"
#include "LogLines.h"
#include "Storage/Preferences.h"
#include "Support/TestSupport.h"

#include <QElapsedTimer>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A mute whose creation and teardown the test can hold up.
struct Gate {
    // The mutex guards open. A gate starts open, so untouched gates never block.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;

    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    // notify_all wakes every waiter, so a creation and a stop blocked at the same time both
    // resume.
    void openUp() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
};

class FakeTapEngine final : public TapEngineInvalidating {
public:
    FakeTapEngine(std::atomic<int>& stops, Gate& stopGate) : m_stops(stops), m_stopGate(stopGate) {}
    void stop() override {
        // exchange returns the previous flag, so only the first stop waits on the gate and counts.
        // m_stops therefore counts teardowns, not calls.
        if (m_stopped.exchange(true))
            return;
        m_stopGate.pass();
        ++m_stops;
    }

private:
    // These refer to fixture members, so an engine must not outlive the fixture.
    std::atomic<int>& m_stops;
    Gate& m_stopGate;
    std::atomic<bool> m_stopped{false};
};

class SystemAudioMuterTest : public ::testing::Test {
protected:
    SystemAudioMuterTest()
        : m_preferences(m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()) {
        // Ducking is on by default, so mute does real work unless a test turns it off.
        m_preferences.setDuckAudioDuringDictation(true);
    }
    ~SystemAudioMuterTest() override {
        // Both gates open before the muter is destroyed, so a creation or stop still blocked on
        // the queue can finish instead of hanging the teardown.
        m_creationGate.openUp();
        m_stopGate.openUp();
        m_muter.reset();
        m_queue.reset();
    }

    // Built on first use, so a test can change preferences or the failure flag first. The 200 ms
    // limit is the sound server timeout the hang tests wait past.
    SystemAudioMuter& muter() {
        if (!m_muter)
            m_muter = std::make_unique<SystemAudioMuter>(
                m_preferences,
                [this]() -> std::shared_ptr<TapEngineInvalidating> {
                    ++m_creations;
                    m_creationGate.pass();
                    if (m_failCreation)
                        throw std::runtime_error("ListSinkInputs failed (Connection refused)");
                    return std::make_shared<FakeTapEngine>(m_stops, m_stopGate);
                },
                m_queue, 200ms);
        return *m_muter;
    }

    // Returns whether the future's outcome, success or failure, was delivered within the limit.
    bool finishes(QFuture<void> future, std::chrono::milliseconds within = 1s) {
        bool done = false;
        deliver(std::move(future), &m_context, [&](const Outcome<void>&) { done = true; });
        return waitUntil([&] { return done; }, within);
    }
    // The predicate is never true, so this always waits the whole duration.
    static void pause(std::chrono::milliseconds duration) {
        waitUntil([] { return false; }, duration);
    }

    ScratchDirectory m_directory;
    Preferences m_preferences;
    QObject m_context;
    std::shared_ptr<SerialQueue> m_queue = std::make_shared<SerialQueue>();
    std::atomic<int> m_creations{0};
    std::atomic<int> m_stops{0};
    std::atomic<bool> m_failCreation{false};
    Gate m_creationGate;
    Gate m_stopGate;
    std::unique_ptr<SystemAudioMuter> m_muter;
};

// Turned off, mute returns an already finished future and never calls the factory.
TEST_F(SystemAudioMuterTest, DoesNothingWhenTurnedOff) {
    m_preferences.setDuckAudioDuringDictation(false);
    auto future = muter().mute();
    EXPECT_TRUE(future.isFinished());
    pause(50ms);
    EXPECT_EQ(m_creations, 0);
}

TEST_F(SystemAudioMuterTest, MutesAndUnmutesWithItsLogLines) {
    LogLines log;
    ASSERT_TRUE(finishes(muter().mute()));
    EXPECT_EQ(m_creations, 1);
    muter().unmute(false);
    // Unmuting does not happen inline, so the test waits for the second log line before counting
    // stops.
    ASSERT_TRUE(waitUntil([&] { return log.lines().size() == 2; }));
    EXPECT_EQ(m_stops, 1);
    EXPECT_EQ(log.lines(), (QStringList{"INFO Audio: muted other apps' audio for dictation",
                                        "INFO Audio: unmuted other apps' audio after dictation"}));
}

// Both mutes are issued while creation is held. They must share one creation and finish together
// once it is released.
TEST_F(SystemAudioMuterTest, TwoMutesDuringOneCreationShareIt) {
    m_creationGate.close();
    auto first = muter().mute();
    auto second = muter().mute();
    pause(30ms);
    EXPECT_FALSE(first.isFinished());
    m_creationGate.openUp();
    EXPECT_TRUE(finishes(first));
    EXPECT_TRUE(finishes(second));
    EXPECT_EQ(m_creations, 1);
}

// The engine that arrives after the unmute is stopped at once and nothing is logged, since the
// mute never took effect.
TEST_F(SystemAudioMuterTest, AnUnmuteDuringCreationDiscardsTheLateMute) {
    LogLines log;
    m_creationGate.close();
    auto waiting = muter().mute();
    muter().unmute(false);
    m_creationGate.openUp();
    EXPECT_TRUE(finishes(waiting));
    ASSERT_TRUE(waitUntil([&] { return m_stops == 1; }));
    EXPECT_TRUE(log.lines().isEmpty());
}

// unmute(true) keeps the mute for at least 3150 ms before stopping. The four log lines show the
// hold and the release.
TEST_F(SystemAudioMuterTest, ABluetoothHoldReleasesAfterItsDelay) {
    LogLines log;
    ASSERT_TRUE(finishes(muter().mute()));
    QElapsedTimer timer;
    timer.start();
    muter().unmute(true);
    // A second unmute without Bluetooth does not shorten the hold.
    muter().unmute(false);
    pause(500ms);
    EXPECT_EQ(m_stops, 0);
    ASSERT_TRUE(waitUntil([&] { return m_stops == 1; }, 4s));
    EXPECT_GE(timer.elapsed(), 3150);
    ASSERT_TRUE(waitUntil([&] { return log.lines().size() == 4; }));
    EXPECT_EQ(log.lines(), (QStringList{"INFO Audio: muted other apps' audio for dictation",
                                        "INFO Audio: holding mute through Bluetooth HFP → A2DP renegotiation",
                                        "INFO Audio: releasing mute after Bluetooth route-settle delay",
                                        "INFO Audio: unmuted other apps' audio after dictation"}));
}

// A mute during the hold returns at once and reuses the held engine. Even after 3.5 s, past the
// hold delay, nothing is stopped, so the pending release was cancelled.
TEST_F(SystemAudioMuterTest, AMuteDuringTheHoldKeepsTheSameMute) {
    LogLines log;
    ASSERT_TRUE(finishes(muter().mute()));
    muter().unmute(true);
    auto again = muter().mute();
    EXPECT_TRUE(again.isFinished());
    pause(3500ms);
    EXPECT_EQ(m_creations, 1);
    EXPECT_EQ(m_stops, 0);
    EXPECT_TRUE(log.matching("INFO Audio: releasing mute").isEmpty());
}

// A mute issued while teardown is blocked finishes at once without creating a new engine.
TEST_F(SystemAudioMuterTest, AMuteDuringATeardownDoesNotMute) {
    ASSERT_TRUE(finishes(muter().mute()));
    m_stopGate.close();
    muter().unmute(false);
    EXPECT_TRUE(muter().mute().isFinished());
    m_stopGate.openUp();
    ASSERT_TRUE(waitUntil([&] { return m_stops == 1; }));
    pause(30ms);
    EXPECT_EQ(m_creations, 1);
}

// Creation is held past the 200 ms timeout, 190 ms allowing for timer slack. The mute still
// finishes and muting turns off for the session. When creation finally completes, the late engine
// is stopped.
TEST_F(SystemAudioMuterTest, ACreationThatHangsDisablesMutingForTheSession) {
    LogLines log;
    m_creationGate.close();
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(finishes(muter().mute()));
    EXPECT_GE(timer.elapsed(), 190);
    EXPECT_TRUE(muter().isDisabledForSession());
    EXPECT_TRUE(muter().mute().isFinished());
    m_creationGate.openUp();
    // The mute that arrives late is undone.
    ASSERT_TRUE(waitUntil([&] { return m_stops == 1; }));
    EXPECT_EQ(m_creations, 1);
    EXPECT_EQ(log.lines(),
              QStringList{"WARN Audio mute setup exceeded the sound server timeout; muting is disabled "
                          "until Orlavine restarts"});
}

// A teardown blocked past the timeout disables muting, yet still logs the unmute when it
// completes. Later mutes create nothing.
TEST_F(SystemAudioMuterTest, ATeardownThatHangsDisablesMutingForTheSession) {
    LogLines log;
    ASSERT_TRUE(finishes(muter().mute()));
    m_stopGate.close();
    muter().unmute(false);
    ASSERT_TRUE(waitUntil([&] { return muter().isDisabledForSession(); }));
    m_stopGate.openUp();
    // A teardown that finishes late still reports the unmute.
    ASSERT_TRUE(waitUntil([&] { return log.lines().size() == 3; }));
    EXPECT_EQ(
        log.lines(),
        (QStringList{"INFO Audio: muted other apps' audio for dictation",
                     "WARN Audio mute teardown exceeded the sound server timeout; muting is disabled until "
                     "Orlavine restarts",
                     "INFO Audio: unmuted other apps' audio after dictation"}));
    EXPECT_TRUE(muter().mute().isFinished());
    EXPECT_EQ(m_creations, 1);
}

// Each failed creation is tried again on the next mute, giving two attempts. Only one warning is
// logged, and muting stays enabled.
TEST_F(SystemAudioMuterTest, LogsAFailedCreationOnceAndTriesAgainNextTime) {
    LogLines log;
    m_failCreation = true;
    ASSERT_TRUE(finishes(muter().mute()));
    ASSERT_TRUE(finishes(muter().mute()));
    EXPECT_EQ(m_creations, 2);
    EXPECT_FALSE(muter().isDisabledForSession());
    EXPECT_EQ(log.lines(),
              QStringList{"WARN Audio mute failed (sound server refused or unreachable): ListSinkInputs "
                          "failed (Connection refused)"});
}

} // namespace
