#pragma once

// The short event sounds of a dictation: Tink when recording starts, Pop after a paste, Funk when a
// permission is missing.
enum class SystemSound { Tink, Pop, Funk };

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts the sound and returns at once; a sound that cannot play is skipped silently.
    virtual void play(SystemSound sound) = 0;
};
