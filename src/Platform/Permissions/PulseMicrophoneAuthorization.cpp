#include "Platform/Permissions/PulseMicrophoneAuthorization.h"

#include "Async.h"

#include <memory>
#include <pulse/error.h>
#include <pulse/simple.h>

PulseMicrophoneAuthorization::PulseMicrophoneAuthorization(QString server, QObject* parent)
    : MicrophoneAuthorization(parent), m_server(std::move(server)) {}

int PulseMicrophoneAuthorization::probe(const QString& server) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    auto serverName = server.toUtf8();
    int error = 0;
    pa_simple* stream =
        pa_simple_new(server.isEmpty() ? nullptr : serverName.constData(), "Orlavine", PA_STREAM_RECORD,
                      nullptr, "Microphone access check", &spec, nullptr, nullptr, &error);
    if (stream) {
        pa_simple_free(stream);
        return authorized;
    }
    return error == PA_ERR_ACCESS ? denied : notDetermined;
}

QFuture<int> PulseMicrophoneAuthorization::startProbe() {
    m_probing = true;
    return runInBackground<int>(
        [server = m_server](QPromise<int>& promise) { promise.addResult(probe(server)); });
}

void PulseMicrophoneAuthorization::update() {
    if (m_probing || m_status == authorized)
        return;
    deliver(startProbe(), this, [this](const Outcome<int>& outcome) {
        m_probing = false;
        if (outcome.hasValue())
            apply(outcome.value());
    });
}

QFuture<bool> PulseMicrophoneAuthorization::requestAccess() {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    deliver(startProbe(), this, [this, promise](const Outcome<int>& outcome) {
        m_probing = false;
        if (outcome.hasValue())
            apply(outcome.value());
        promise->addResult(m_status == authorized);
        promise->finish();
    });
    return promise->future();
}

void PulseMicrophoneAuthorization::apply(int status) {
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}
