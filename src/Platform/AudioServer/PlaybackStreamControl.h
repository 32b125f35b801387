#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

// One playback stream (sink input) of some client of the sound server.
struct PlaybackStream {
    uint32_t index = 0;
    QString applicationName;
    // 0 when the client did not say.
    int64_t processId = 0;
    bool muted = false;
    // media.role: "event" for notification sounds, "music", ...; empty when the client did not say.
    QString role{};
    // The group whose settings the server keeps across the client's streams (module-stream-restore),
    // such as "sink-input-by-media-role:event"; empty when the server keeps none.
    QString savedGroup{};

    bool operator==(const PlaybackStream&) const = default;
};

// The mute flag the server keeps for each stream group, and for groups it keeps nothing for, nothing.
using SavedMutes = std::map<QString, std::optional<bool>>;

class SoundServerError : public std::runtime_error {
public:
    explicit SoundServerError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString description() const { return QString::fromStdString(what()); }
};

// Lists and mutes the playback streams of every client. Blocking, bounded, safe from any thread.
class PlaybackStreamControl {
public:
    virtual ~PlaybackStreamControl() = default;
    // Throws SoundServerError.
    virtual std::vector<PlaybackStream> playbackStreams() = 0;
    // Throws SoundServerError; a stream that has gone meanwhile is not an error.
    virtual void setMuted(uint32_t index, bool muted) = 0;

    using NewStreamHandler = std::function<void(const PlaybackStream&)>;
    // Reports streams that start from now on, on a thread of the sound-server client. Throws
    // SoundServerError. Returns a token for unwatch().
    virtual int watchNewStreams(NewStreamHandler handler) = 0;
    // Once it returns, the handler is not running and is never called again.
    virtual void unwatch(int token) = 0;
    // Like setMuted() but without waiting for the answer, so a handler may call it.
    virtual void requestMuted(uint32_t index, bool muted) = 0;

    // Muting a stream is saved for its whole group, and a stream that ends muted leaves the group's
    // next streams muted. savedMutes() reads the flag of every group the server keeps settings for;
    // restoreSavedMutes() puts the given flags back, leaving the rest of each group's settings and the
    // live streams alone, and a group given as nothing loses its entry. Both throw SoundServerError; a
    // server that saves nothing has nothing to read or restore.
    virtual SavedMutes savedMutes() = 0;
    virtual void restoreSavedMutes(const SavedMutes& saved) = 0;
};
