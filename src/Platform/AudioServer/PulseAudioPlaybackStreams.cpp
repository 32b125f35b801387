#include "Platform/AudioServer/PulseAudioPlaybackStreams.h"

#include "Platform/AudioServer/PulseAudioConnection.h"

#include <map>
#include <mutex>

using namespace std::chrono_literals;

namespace {

constexpr auto kTimeout = 1500ms;

struct SinkInputQuery {
    PulseCompletion completion;
    std::vector<PlaybackStream> streams;
};

PlaybackStream playbackStream(const pa_sink_input_info* info) {
    const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    return {info->index, QString::fromUtf8(name ? name : ""), pid ? QByteArray(pid).toLongLong() : 0,
            info->mute != 0};
}

void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* query = static_cast<SinkInputQuery*>(userdata);
    if (eol != 0) {
        query->completion.finish(eol > 0);
        return;
    }
    query->streams.push_back(playbackStream(info));
}

struct MuteRequest {
    PulseCompletion completion;
    int error = PA_OK;
};

void onMuted(pa_context* context, int success, void* userdata) {
    auto* request = static_cast<MuteRequest*>(userdata);
    if (!success)
        request->error = pa_context_errno(context);
    // A stream that ended meanwhile needs no muting or restoring.
    request->completion.finish(success || request->error == PA_ERR_NOENTITY);
}

} // namespace

struct PulseAudioPlaybackStreams::Impl {
    std::unique_ptr<PulseAudioConnection> connection =
        std::make_unique<PulseAudioConnection>("Orlavine audio muting");
    std::mutex handlersMutex;
    std::map<int, NewStreamHandler> handlers;
    int lastToken = 0;

    // Main-loop thread: every new connection watches for new sink inputs.
    void onStateChange(bool ready) {
        if (!ready)
            return;
        pa_context_set_subscribe_callback(connection->context(), &Impl::onEvent, this);
        pa_operation_unref(
            pa_context_subscribe(connection->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                        void* userdata) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW)
            return;
        pa_operation_unref(pa_context_get_sink_input_info(context, index, &Impl::onNewStream, userdata));
    }

    static void onNewStream(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
        if (eol != 0 || !info)
            return;
        auto* self = static_cast<Impl*>(userdata);
        auto stream = playbackStream(info);
        std::lock_guard lock(self->handlersMutex);
        for (auto& [token, handler] : self->handlers)
            handler(stream);
    }

    void connect() {
        if (connection->ensureConnected(kTimeout))
            return;
        PulseAudioConnection::Lock lock(*connection);
        throw SoundServerError("Connect failed (" + connection->lastError() + ")");
    }

    [[noreturn]] void fail(const QString& step) {
        PulseAudioConnection::Lock lock(*connection);
        throw SoundServerError(step + " failed (" + connection->lastError() + ")");
    }
};

PulseAudioPlaybackStreams::PulseAudioPlaybackStreams() : d(std::make_unique<Impl>()) {
    d->connection->setStateHandler([impl = d.get()](bool ready) { impl->onStateChange(ready); });
}

PulseAudioPlaybackStreams::~PulseAudioPlaybackStreams() {
    // Stops the main loop first, so no callback reaches the handlers.
    d->connection.reset();
}

std::vector<PlaybackStream> PulseAudioPlaybackStreams::playbackStreams() {
    d->connect();
    SinkInputQuery query;
    if (!d->connection->perform(
            [&](pa_context* context) {
                return pa_context_get_sink_input_info_list(context, &onSinkInput, &query);
            },
            query.completion, kTimeout))
        d->fail("ListSinkInputs");
    PulseAudioConnection::Lock lock(*d->connection);
    return std::move(query.streams);
}

void PulseAudioPlaybackStreams::setMuted(uint32_t index, bool muted) {
    d->connect();
    MuteRequest request;
    if (!d->connection->perform(
            [&](pa_context* context) {
                return pa_context_set_sink_input_mute(context, index, muted ? 1 : 0, &onMuted, &request);
            },
            request.completion, kTimeout))
        d->fail("SetSinkInputMute");
}

int PulseAudioPlaybackStreams::watchNewStreams(NewStreamHandler handler) {
    d->connect();
    std::lock_guard lock(d->handlersMutex);
    d->handlers.emplace(++d->lastToken, std::move(handler));
    return d->lastToken;
}

void PulseAudioPlaybackStreams::unwatch(int token) {
    std::lock_guard lock(d->handlersMutex);
    d->handlers.erase(token);
}

void PulseAudioPlaybackStreams::requestMuted(uint32_t index, bool muted) {
    PulseAudioConnection::Lock lock(*d->connection);
    if (!d->connection->isReady())
        return;
    if (auto* operation =
            pa_context_set_sink_input_mute(d->connection->context(), index, muted ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(operation);
}
