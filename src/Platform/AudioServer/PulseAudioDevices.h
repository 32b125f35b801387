#pragma once

#include "Platform/AudioServer/SoundServerDevices.h"

#include <memory>

// The sound server's sources over a connection of their own, reconnecting whenever the server
// returns after going away.
class PulseAudioDevices final : public SoundServerDevices {
public:
    PulseAudioDevices();
    ~PulseAudioDevices() override;

    std::optional<SoundServerState> snapshot() override;
    int subscribe(Handler handler) override;
    void unsubscribe(int token) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
