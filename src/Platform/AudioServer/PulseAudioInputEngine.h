#pragma once

#include "Platform/AudioServer/AudioInputEngine.h"

#include <memory>

// A record stream on a connection of its own. Pausing corks the stream, so a paused engine resumes
// without the set-up cost; a connection lost to a server restart is made again by the next start.
class PulseAudioInputEngine final : public AudioInputEngine {
public:
    PulseAudioInputEngine();
    ~PulseAudioInputEngine() override;

    void selectDevice(const QString& sourceName) override;
    AudioStreamFormat inputFormat() override;
    void installTap(Tap tap) override;
    void removeTap() override;
    void start() override;
    void pause() override;
    void stop() override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
