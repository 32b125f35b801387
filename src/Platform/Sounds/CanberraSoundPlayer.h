#pragma once

#include "Platform/Sounds/SoundPlayer.h"

struct ca_context;

// Plays freedesktop theme event sounds through libcanberra (the sound server's sample cache).
class CanberraSoundPlayer final : public SoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void play(SystemSound sound) override;

    // The freedesktop sound-theme event that stands for sound.
    static const char* eventId(SystemSound sound);

private:
    ca_context* m_context = nullptr;
};
