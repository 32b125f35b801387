#pragma once

#include "Audio/TapEngineInvalidating.h"
#include "Platform/AudioServer/PlaybackStreamControl.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Mutes every playback stream of other processes that the user has not muted already, and those that
// start while it is live, notification sounds excepted, and on stop() unmutes exactly those: a stream
// is known by its index, application and process together. The server's saved mute flags of the
// streams' groups are put back as they were, so no stream that ended while muted leaves its
// application's next ones muted. What it muted is written to a state file first, so that a run that
// ends before stop() is repaired by restoreLeftovers() at the next launch; leftovers that could not be
// restored yet stay in the file and are restored by the next stop().
class SinkInputMuteEngine final : public TapEngineInvalidating {
public:
    // What a mute changed: the streams it muted and its groups' saved flags from before.
    struct MuteState {
        std::vector<PlaybackStream> streams;
        SavedMutes savedMutes;
    };

    // Throws SoundServerError, after unmuting whatever it had muted.
    SinkInputMuteEngine(std::shared_ptr<PlaybackStreamControl> control, QString stateFile,
                        int64_t ownProcessId);
    ~SinkInputMuteEngine() override;

    void stop() override;
    std::vector<PlaybackStream> mutedStreams() const;

    // Unmutes the streams that a state file left behind still names, when they are still muted, and
    // removes the file. A server that cannot be reached leaves the file for the next try.
    static void restoreLeftovers(PlaybackStreamControl& control, const QString& stateFile);
    // $XDG_STATE_HOME/<display name>/muted-playback.json
    static QString defaultStateFile();

private:
    bool shouldMute(const PlaybackStream& stream) const;
    // Notes a stream in the list and the state file; false when it was noted already.
    bool record(const PlaybackStream& stream);
    void unmuteAll();

    std::shared_ptr<PlaybackStreamControl> m_control;
    const QString m_stateFile;
    const int64_t m_ownProcessId;
    int m_watch = 0;
    mutable std::mutex m_mutex;
    SavedMutes m_savedBefore;
    MuteState m_muted;
    // What the state file held when this engine started, restored with the engine's own streams.
    MuteState m_leftovers;
    bool m_stopped = false;
};
