#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

// One playback stream (sink input) of some client of the sound server.
struct PlaybackStream {
    uint32_t index = 0;
    QString applicationName;
    // 0 when the client did not say.
    int64_t processId = 0;
    bool muted = false;

    bool operator==(const PlaybackStream&) const = default;
};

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
};
