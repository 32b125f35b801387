/*
 * Records each system sound it is asked to play, in order.
 */
#pragma once

#include "Platform/Sounds/SoundPlayer.h"

#include <vector>

class FakeSoundPlayer final : public SoundPlayer {
public:
    std::vector<SystemSound> played;
    void play(SystemSound sound) override { played.push_back(sound); }
};
