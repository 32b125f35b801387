#pragma once

#include "Platform/PulseAudio/PlaybackStreamControl.h"

#include <QStringList>
#include <mutex>
#include <optional>

class FakePlaybackStreams final : public PlaybackStreamControl {
public:
    std::vector<PlaybackStream> playbackStreams() override {
        std::lock_guard lock(m_mutex);
        if (listFailure)
            throw SoundServerError(*listFailure);
        return streams;
    }
    void setMuted(uint32_t index, bool muted) override {
        std::lock_guard lock(m_mutex);
        if (muted && failMutingIndex == index)
            throw SoundServerError("SetSinkInputMute failed (Access denied)");
        calls << QString("%1:%2").arg(muted ? "mute" : "unmute").arg(index);
        for (auto& stream : streams)
            if (stream.index == index)
                stream.muted = muted;
    }
    bool isMuted(uint32_t index) {
        std::lock_guard lock(m_mutex);
        for (const auto& stream : streams)
            if (stream.index == index)
                return stream.muted;
        return false;
    }

    std::vector<PlaybackStream> streams;
    std::optional<QString> listFailure;
    std::optional<uint32_t> failMutingIndex;
    QStringList calls;

private:
    std::mutex m_mutex;
};
