#pragma once

#include "Platform/AudioServer/MicrophoneAuthorization.h"

#include <QString>
#include <chrono>

// Asks the sound server for a record stream on the default source and closes it at once: accepted is
// authorized, refused access is denied, anything else (no server, no source) leaves it undetermined.
// Once authorized it is not asked again, so no recording indicator flickers while we poll.
class PulseMicrophoneAuthorization final : public MicrophoneAuthorization {
    Q_OBJECT
public:
    // An empty server means the client's default (PULSE_SERVER, then the user's server).
    explicit PulseMicrophoneAuthorization(QString server = {}, QObject* parent = nullptr);

    int rawStatus() const override { return m_status; }
    void update() override;
    QFuture<bool> requestAccess() override;

    // One synchronous check, given up as undetermined after the timeout.
    static int probe(const QString& server, std::chrono::milliseconds timeout = std::chrono::seconds(3));

private:
    QFuture<int> startProbe();
    void apply(int status);

    QString m_server;
    int m_status = notDetermined;
    bool m_probing = false;
};
