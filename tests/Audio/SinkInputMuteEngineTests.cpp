/*
 * Tests SinkInputMuteEngine against FakePlaybackStreams, which records each mute and unmute call
 * and can be made to fail a listing or a single mute. Building the engine mutes the other apps'
 * unmuted streams, records them in a JSON state file and mutes streams that start later. stop
 * unmutes only those whose index still belongs to the same application and process, then deletes
 * the file. The static restoreLeftovers reads a file left by an earlier run and undoes it, but
 * waits while the sound server cannot list streams or while the file's writer process is still
 * alive. The fake's saved map of restore keys is also checked and put back.
 */
#include "Audio/SinkInputMuteEngine.h"
#include "Fakes/FakePlaybackStreams.h"
#include "Support/TestSupport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The process id handed to the engine as its own, so streams carrying it are never muted.
constexpr int64_t kOwnProcess = 500;

class SinkInputMuteEngineTest : public ::testing::Test {
protected:
    SinkInputMuteEngineTest() {
        // Stream 11 belongs to the engine's own process and stream 12 is already muted by the
        // user, so only 10 and 13 are candidates for muting.
        m_control->streams = {{10, "Music", 100, false},
                              {11, "Orlavine", kOwnProcess, false},
                              {12, "Video", 200, true},
                              {13, "Browser", 300, false}};
    }
    QString stateFile() const { return m_directory.file("state/muted-playback.json"); }

    ScratchDirectory m_directory;
    // Shared because the engine keeps the control, while restoreLeftovers is given a plain
    // reference.
    std::shared_ptr<FakePlaybackStreams> m_control = std::make_shared<FakePlaybackStreams>();
};

// The mutes follow list order. The second stop and the destructor must add no calls, leaving
// exactly four.
TEST_F(SinkInputMuteEngineTest, MutesOtherPlayingStreamsAndRestoresExactlyThose) {
    {
        SinkInputMuteEngine engine(m_control, stateFile(), kOwnProcess);
        EXPECT_EQ(m_control->calls, (QStringList{"mute:10", "mute:13"}));
        EXPECT_TRUE(m_control->isMuted(10));
        EXPECT_FALSE(m_control->isMuted(11));
        EXPECT_TRUE(QFileInfo::exists(stateFile()));
        engine.stop();
        EXPECT_EQ(m_control->calls, (QStringList{"mute:10", "mute:13", "unmute:10", "unmute:13"}));
        engine.stop();
    }
    EXPECT_EQ(m_control->calls.size(), 4);
    // The stream the user had muted stays muted.
    EXPECT_TRUE(m_control->isMuted(12));
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
}

// Stream 20 joins the two muted at start, giving three. After stop no watcher remains, so stream
// 22, which starts later, is untouched.
TEST_F(SinkInputMuteEngineTest, MutesStreamsThatStartWhileItIsLive) {
    SinkInputMuteEngine engine(m_control, stateFile(), kOwnProcess);
    m_control->startStream({20, "Notification", 400, false});
    m_control->startStream({21, "Orlavine", kOwnProcess, false});
    EXPECT_TRUE(m_control->isMuted(20));
    EXPECT_FALSE(m_control->isMuted(21));
    EXPECT_EQ(engine.mutedStreams().size(), 3u);
    EXPECT_TRUE(readFile(stateFile()).contains("Notification"));
    engine.stop();
    EXPECT_FALSE(m_control->isMuted(20));
    EXPECT_EQ(m_control->watcherCount(), 0);
    m_control->startStream({22, "Later", 401, false});
    EXPECT_FALSE(m_control->isMuted(22));
}

// Muting 10 succeeds and muting 13 throws. The constructor must unmute 10, leave no state file or
// watcher, and rethrow as SoundServerError.
TEST_F(SinkInputMuteEngineTest, UndoesAPartialMuteBeforeFailing) {
    m_control->failMutingIndex = 13;
    EXPECT_THROW(SinkInputMuteEngine(m_control, stateFile(), kOwnProcess), SoundServerError);
    // The stream that failed stays unmuted; had the server muted it after all, it would be unmuted too.
    EXPECT_EQ(m_control->calls, (QStringList{"mute:10", "unmute:10"}));
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
    EXPECT_EQ(m_control->watcherCount(), 0);
}

// A failed listing throws before any mute is tried.
TEST_F(SinkInputMuteEngineTest, FailsWhenTheStreamsCannotBeListed) {
    m_control->listFailure = "ListSinkInputs failed (Connection refused)";
    EXPECT_THROW(SinkInputMuteEngine(m_control, stateFile(), kOwnProcess), SoundServerError);
    EXPECT_TRUE(m_control->calls.isEmpty());
}

// Copying the file before stop and writing it back afterwards mimics a run that ended while still
// muting. Only 10 matches its record by application and process. 12 was never recorded, and 13 is
// now another stream.
TEST_F(SinkInputMuteEngineTest, RestoresWhatARunThatEndedEarlyLeftMuted) {
    {
        SinkInputMuteEngine engine(m_control, stateFile(), kOwnProcess);
        // The process ends here without restoring: keep the state file as it was.
        auto state = readFile(stateFile());
        engine.stop();
        writeFile(stateFile(), state);
    }
    m_control->calls.clear();
    m_control->streams = {{10, "Music", 100, true},
                          {12, "Video", 200, true},
                          // The server reused index 13 for another stream: not ours to unmute.
                          {13, "Other", 301, true}};
    SinkInputMuteEngine::restoreLeftovers(*m_control, stateFile());
    EXPECT_EQ(m_control->calls, QStringList{"unmute:10"});
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
}

// While listing fails the file is kept for a later attempt. Once the server answers, the stream is
// unmuted and the file removed.
TEST_F(SinkInputMuteEngineTest, KeepsTheLeftoversWhileTheServerIsAway) {
    writeFile(stateFile(), R"({"streams":[{"index":10,"application":"Music","processId":100}]})");
    m_control->listFailure = "Connect failed (Connection refused)";
    SinkInputMuteEngine::restoreLeftovers(*m_control, stateFile());
    EXPECT_TRUE(QFileInfo::exists(stateFile()));
    m_control->listFailure.reset();
    m_control->streams = {{10, "Music", 100, true}};
    SinkInputMuteEngine::restoreLeftovers(*m_control, stateFile());
    EXPECT_FALSE(m_control->isMuted(10));
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
}

// The engine compares application and process as well as index, so the reused index 10 is left
// muted.
TEST_F(SinkInputMuteEngineTest, LeavesAStreamThatTookAMutedStreamsIndexAlone) {
    SinkInputMuteEngine engine(m_control, stateFile(), kOwnProcess);
    // The server restarted: index 10 now belongs to a stream the user muted.
    m_control->streams = {{10, "Player", 900, true}, {13, "Browser", 300, true}};
    m_control->calls.clear();
    engine.stop();
    EXPECT_EQ(m_control->calls, QStringList{"unmute:13"});
    EXPECT_TRUE(m_control->isMuted(10));
}

// The engine merges the earlier run's record into its own state file, so stop also unmutes stream
// 30.
TEST_F(SinkInputMuteEngineTest, KeepsAndRestoresTheLeftoversOfAnEarlierRun) {
    // The server was away at launch, so the earlier run's leftovers are still in the file.
    writeFile(stateFile(), R"({"streams":[{"index":30,"application":"Radio","processId":700}]})");
    m_control->streams.push_back({30, "Radio", 700, true});
    SinkInputMuteEngine engine(m_control, stateFile(), kOwnProcess);
    auto state = readFile(stateFile());
    EXPECT_TRUE(state.contains("Radio"));
    EXPECT_TRUE(state.contains("Music"));
    engine.stop();
    EXPECT_FALSE(m_control->isMuted(30));
    EXPECT_FALSE(m_control->isMuted(10));
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
}

// A state file naming a live writer is left alone. The parent of the test process is used as that
// writer because it is surely still running.
TEST_F(SinkInputMuteEngineTest, RestoresLeftoversOnlyOnceTheirWriterHasEnded) {
    auto state = [](qint64 writer) {
        return QString(R"({"writer":%1,"streams":[{"index":10,"application":"Music","processId":100}]})")
            .arg(writer)
            .toUtf8();
    };
    m_control->streams = {{10, "Music", 100, true}};
    // Another copy that still runs, muting for its dictation.
    writeFile(stateFile(), state(::getppid()));
    SinkInputMuteEngine::restoreLeftovers(*m_control, stateFile());
    EXPECT_TRUE(m_control->isMuted(10));
    EXPECT_TRUE(QFileInfo::exists(stateFile()));

    QProcess ended;
    // The true command exits at once, so after waitForFinished its id names a process that has
    // ended.
    ended.start("true");
    ASSERT_TRUE(ended.waitForStarted());
    auto endedProcess = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    writeFile(stateFile(), state(endedProcess));
    SinkInputMuteEngine::restoreLeftovers(*m_control, stateFile());
    EXPECT_FALSE(m_control->isMuted(10));
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
}

// Streams with the event role are neither muted nor given an entry in the saved map.
TEST_F(SinkInputMuteEngineTest, LeavesNotificationSoundsAlone) {
    m_control->streams.push_back({14, "Chat", 600, false, "event", "sink-input-by-media-role:event"});
    SinkInputMuteEngine engine(m_control, stateFile(), kOwnProcess);
    m_control->startStream({20, "Chat", 600, false, "event", "sink-input-by-media-role:event"});
    EXPECT_FALSE(m_control->isMuted(14));
    EXPECT_FALSE(m_control->isMuted(20));
    EXPECT_FALSE(m_control->saved.contains("sink-input-by-media-role:event"));
}

// Muting sets each stream's saved entry to true, adding one for Music and flipping Browser's. When
// the streams end muted, stop puts back what was there before: Browser returns to false and
// Music's new entry is removed.
TEST_F(SinkInputMuteEngineTest, PutsBackTheSavedMuteOfStreamsThatEndedMuted) {
    const QString music = "sink-input-by-application-name:Music";
    const QString browser = "sink-input-by-application-name:Browser";
    m_control->streams = {{10, "Music", 100, false, "", music}, {13, "Browser", 300, false, "", browser}};
    m_control->saved = {{browser, false}};
    SinkInputMuteEngine engine(m_control, stateFile(), kOwnProcess);
    m_control->startStream({21, "Music", 100, false, "", music});
    EXPECT_EQ(m_control->saved, (SavedMutes{{music, true}, {browser, true}}));
    // Both end while muted.
    m_control->streams.clear();
    engine.stop();
    EXPECT_EQ(m_control->saved, (SavedMutes{{browser, false}}));
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
}

// The leftover state carries Music's earlier saved value of false, which restoreLeftovers must put
// back even though the stream itself is gone.
TEST_F(SinkInputMuteEngineTest, AnEarlierRunsSavedMutesArePutBackAtTheNextLaunch) {
    const QString music = "sink-input-by-application-name:Music";
    m_control->streams = {{10, "Music", 100, false, "", music}};
    m_control->saved = {{music, false}};
    {
        SinkInputMuteEngine engine(m_control, stateFile(), kOwnProcess);
        auto state = readFile(stateFile());
        engine.stop();
        // The run ended while muted, and the stream ended too.
        writeFile(stateFile(), state);
        m_control->saved[music] = true;
        m_control->streams.clear();
    }
    SinkInputMuteEngine::restoreLeftovers(*m_control, stateFile());
    EXPECT_EQ(m_control->saved, (SavedMutes{{music, false}}));
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
}

// A missing state file means no call reaches the sound server.
TEST_F(SinkInputMuteEngineTest, WithoutAStateFileRestoresNothing) {
    SinkInputMuteEngine::restoreLeftovers(*m_control, stateFile());
    EXPECT_TRUE(m_control->calls.isEmpty());
}

} // namespace
