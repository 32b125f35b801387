#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <stdexcept>

struct AudioStreamFormat {
    // 0 when the input cannot be read.
    double sampleRate = 0;
    int channels = 0;

    bool operator==(const AudioStreamFormat&) const = default;
};

class AudioEngineError : public std::runtime_error {
public:
    explicit AudioEngineError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString description() const { return QString::fromStdString(what()); }
};

// A capture stream on one input of the sound server, opened by start() and released by stop(), over a
// connection that warmUp() makes ahead of the first start; the tap sees the input's frames, interleaved
// 32-bit float in inputFormat(). Every call may block on the sound server.
class AudioInputEngine {
public:
    using Tap = std::function<void(const float* interleaved, std::size_t frames)>;

    virtual ~AudioInputEngine() = default;
    // The source to record from; an empty name records from the server's default input.
    virtual void selectDevice(const QString& sourceName) = 0;
    virtual AudioStreamFormat inputFormat() = 0;
    virtual void installTap(Tap tap) = 0;
    // Once it returns no tap call is running and none will start.
    virtual void removeTap() = 0;
    // Connects to the sound server, so that a start costs only the stream. Throws AudioEngineError.
    virtual void warmUp() = 0;
    // Starts capturing on a new stream. Throws AudioEngineError.
    virtual void start() = 0;
    // Releases the input.
    virtual void stop() = 0;
    // Called on the engine's thread when a running stream was moved to another input.
    // Once a new handler is set, the previous one is not running and is never called again.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
    // Called on the engine's thread when a running stream died (the sound server went away); as above.
    virtual void setStreamLostHandler(std::function<void()> handler) = 0;
};
