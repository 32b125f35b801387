#pragma once

#include "Platform/AudioServer/AudioInputEngine.h"

#include <cstdint>
#include <memory>

// A record stream on a connection of its own, made at each start and released at stop: while it is
// idle there is no record stream, so no desktop shows the microphone in use. The connection stays;
// one lost to a server restart is made again by the next warm-up or start.
class PulseAudioInputEngine final : public AudioInputEngine {
public:
    PulseAudioInputEngine();
    ~PulseAudioInputEngine() override;

    void selectDevice(const QString& sourceName) override;
    AudioStreamFormat inputFormat() override;
    void installTap(Tap tap) override;
    void removeTap() override;
    void warmUp() override;
    void start() override;
    void stop() override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;
    void setStreamLostHandler(std::function<void()> handler) override;

    // Frames the sound server did not have for any stream of this engine (holes in the record stream),
    // which the tap got as silence so that what followed kept its time.
    std::uint64_t droppedFrames() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
