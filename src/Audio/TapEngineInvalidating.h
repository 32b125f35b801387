#pragma once

// One live mute of other applications' audio; stop() restores what it muted and may be called again.
class TapEngineInvalidating {
public:
    virtual ~TapEngineInvalidating() = default;
    virtual void stop() = 0;
};
