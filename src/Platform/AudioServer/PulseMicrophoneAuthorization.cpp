/*
 * Checks microphone access by opening a private PulseAudio main loop and a corked record stream on
 * the default source, then maps the outcome to authorized, denied or not determined. update and
 * requestAccess both go through startProbe, which runs that blocking probe on a background thread.
 * deliver hands the result back on this object's thread, where apply stores it. startProbe sets
 * m_probing and each delivery handler clears it, whether or not the probe produced a value. update
 * skips while a probe runs or once access is authorized; requestAccess always probes.
 */
#include "Platform/AudioServer/PulseMicrophoneAuthorization.h"

#include "Core/Background.h"
#include "Core/Deliver.h"
#include "Core/Outcome.h"

#include <algorithm>
#include <memory>
#include <pulse/pulseaudio.h>

PulseMicrophoneAuthorization::PulseMicrophoneAuthorization(QString server, QObject* parent)
    : MicrophoneAuthorization(parent), m_server(std::move(server)) {}

int PulseMicrophoneAuthorization::probe(const QString& server, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    pa_mainloop* loop = pa_mainloop_new();
    // Runs the loop until done() holds; false when the deadline passed first.
    auto runUntil = [&](auto done) {
        while (!done()) {
            // The wait is in microseconds and each round waits at most 100 ms, so with 250 ms left
            // it waits 100, 100, then 50 ms. It returns false once no time is left, or at once if
            // prepare, poll or dispatch fails.
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            if (pa_mainloop_prepare(loop, static_cast<int>(std::min<long long>(left.count(), 100'000))) < 0 ||
                pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    };
    // Only an access error counts as denied; a missing server, a missing source or any other error
    // leaves the status undetermined.
    auto statusForError = [](int error) { return error == PA_ERR_ACCESS ? denied : notDetermined; };

    int status = notDetermined;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Orlavine");
    pa_stream* stream = nullptr;
    auto serverName = server.toUtf8();
    // No autospawn: a permission check must never start a sound server.
    if (pa_context_connect(context, server.isEmpty() ? nullptr : serverName.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0 &&
        runUntil([&] {
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                   pa_context_get_state(context) == PA_CONTEXT_READY;
        })) {
        // The wait also ends when the context fails, so a state other than ready here means the
        // connection was refused or lost.
        if (pa_context_get_state(context) != PA_CONTEXT_READY) {
            status = statusForError(pa_context_errno(context));
        } else {
            // Mono 16-bit audio at 16 kHz, started corked so no audio flows: the stream only lets
            // the server accept or refuse recording.
            const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
            stream = pa_stream_new(context, "Microphone access check", &spec, nullptr);
            // If the stream cannot be created or connected, or the deadline passes while it is
            // being created, the status stays undetermined.
            if (stream && pa_stream_connect_record(stream, nullptr, nullptr, PA_STREAM_START_CORKED) == 0 &&
                runUntil([&] {
                    return pa_stream_get_state(stream) != PA_STREAM_CREATING &&
                           pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED;
                }))
                status = pa_stream_get_state(stream) == PA_STREAM_READY
                             ? authorized
                             : statusForError(pa_context_errno(context));
        }
    } else if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        status = statusForError(pa_context_errno(context));
    }

    // Teardown runs on every path, timeouts included, in reverse order of creation.
    if (stream) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return status;
}

QFuture<int> PulseMicrophoneAuthorization::startProbe() {
    m_probing = true;
    // The server name is captured by value, so the background task never touches this object.
    return runInBackground<int>(
        [server = m_server](QPromise<int>& promise) { promise.addResult(probe(server)); });
}

void PulseMicrophoneAuthorization::update() {
    // Once authorized, no further probe opens a record stream.
    if (m_probing || m_status == authorized)
        return;
    deliver(startProbe(), this, [this](const Outcome<int>& outcome) {
        m_probing = false;
        if (outcome.hasValue())
            apply(outcome.value());
    });
}

QFuture<bool> PulseMicrophoneAuthorization::requestAccess() {
    // Shared so the promise outlives this call; the delivery handler's copy keeps it alive until
    // it finishes.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    deliver(startProbe(), this, [this, promise](const Outcome<int>& outcome) {
        m_probing = false;
        if (outcome.hasValue())
            apply(outcome.value());
        // A probe that produced no value leaves m_status unchanged and reports the previous
        // status.
        promise->addResult(m_status == authorized);
        promise->finish();
    });
    return promise->future();
}

void PulseMicrophoneAuthorization::apply(int status) {
    // statusChanged fires only on a real change, so repeated probes with the same answer stay
    // silent.
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}
