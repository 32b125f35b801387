#pragma once

#include "Platform/AudioServer/AudioFilePlayer.h"

#include <memory>

// Plays recordings as streams on one sound-server connection, made when the first recording plays and
// again after a loss. Players may outlive this object; nothing here waits on the server.
class PulseAudioFilePlayback final : public AudioFilePlayback {
public:
    PulseAudioFilePlayback();
    ~PulseAudioFilePlayback() override;

    QFuture<std::shared_ptr<AudioFilePlayer>> open(const QString& path) override;

private:
    struct Session;
    class Player;

    std::shared_ptr<Session> m_session;
};
