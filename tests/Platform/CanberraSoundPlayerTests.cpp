/*
 * Plays three system sounds through the player and watches `pactl subscribe` on the private
 * PulseAudio server that PULSE_SERVER names, expecting a new sink-input event for each sound.
 */
#include "Platform/Sounds/CanberraSoundPlayer.h"
#include "Support/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

TEST(CanberraSoundPlayer, EachSoundBecomesAPlaybackStreamOnTheSoundServer) {
    ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "needs the private PulseAudio server";
    QProcess events;
    events.start("pactl", {"subscribe"});
    ASSERT_TRUE(events.waitForStarted());
    // Always waits the full 300 ms, since the predicate is never true, so pactl is subscribed
    // before the first sound plays.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    CanberraSoundPlayer player;
    QByteArray seen;
    for (auto sound : {SystemSound::Tink, SystemSound::Pop, SystemSound::Funk}) {
        // Counting before each play makes every sound add its own event rather than reuse an
        // earlier one.
        auto before = seen.count("'new' on sink-input");
        player.play(sound);
        EXPECT_TRUE(waitUntil([&] {
            seen += events.readAllStandardOutput();
            return seen.count("'new' on sink-input") > before;
        })) << CanberraSoundPlayer::eventId(sound);
    }
    events.kill();
    events.waitForFinished();
}

} // namespace
