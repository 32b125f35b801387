#pragma once

#include "Platform/AudioServer/PlaybackStreamControl.h"

#include <memory>

// The server's sink inputs over a connection of its own, made on first use and again after a loss.
class PulseAudioPlaybackStreams final : public PlaybackStreamControl {
public:
    PulseAudioPlaybackStreams();
    ~PulseAudioPlaybackStreams() override;

    std::vector<PlaybackStream> playbackStreams() override;
    void setMuted(uint32_t index, bool muted) override;
    int watchNewStreams(NewStreamHandler handler) override;
    void unwatch(int token) override;
    void requestMuted(uint32_t index, bool muted) override;
    SavedMutes savedMutes() override;
    void restoreSavedMutes(const SavedMutes& saved) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
