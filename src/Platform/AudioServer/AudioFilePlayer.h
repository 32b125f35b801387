#pragma once

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

// A file that could not be opened for playback; what() is the reason shown in the log.
class AudioPlaybackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One recording played from a file. Pausing keeps the position, so the next play() resumes there;
// at the end of the file it stops by itself.
class AudioFilePlayer {
public:
    virtual ~AudioFilePlayer() = default;

    virtual void play() = 0;
    virtual void pause() = 0;
    // Called on the thread that opened the player whenever playing stops by itself: at the end of the
    // file, or when the sound server drops the stream. Never after the player is gone.
    virtual void setStoppedHandler(std::function<void()> handler) = 0;
};

// Opens recordings for playback. open() reads the whole file off the calling thread and returns at once;
// the future gives the player, to be used on the calling thread, or fails with AudioPlaybackError when the
// file is missing, moved or unreadable, before anything plays.
class AudioFilePlayback {
public:
    virtual ~AudioFilePlayback() = default;

    virtual QFuture<std::shared_ptr<AudioFilePlayer>> open(const QString& path) = 0;
};
