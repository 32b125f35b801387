/*
 * Keeps one long-lived connection that follows the server's sources and defaults and tells
 * subscribed handlers about changes. When the connection is ready it subscribes to source and
 * server events and reads the defaults. When it fails or is lost, a 500 ms timer on the loop
 * thread reconnects, and recovery after a loss is reported as ConnectionChanged. snapshot() is a
 * separate blocking read of the defaults and the source list. Each step of that read is bounded by
 * a 2 s timeout.
 */
#include "Platform/AudioServer/PulseAudioDevices.h"

#include "Platform/AudioServer/PulseAudioConnection.h"

#include <map>
#include <mutex>

using namespace std::chrono_literals;

namespace {

constexpr auto kQueryTimeout = 2s;
// 500 ms expressed in microseconds, the unit of pa_rtclock_now().
constexpr pa_usec_t kReconnectDelay = 500 * PA_USEC_PER_MSEC;

struct ServerQuery {
    PulseCompletion completion;
    QString defaultSource;
    QString defaultSink;
};

struct SourceQuery {
    PulseCompletion completion;
    std::vector<SoundSource> sources;
};

// A null info means the query failed, so the completion finishes unsuccessfully; null names become
// empty strings.
void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<ServerQuery*>(userdata);
    if (info) {
        query->defaultSource = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
        query->defaultSink = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
    }
    query->completion.finish(info != nullptr);
}

// Called once per source with eol 0, then once more with eol > 0 at the end of the list or eol < 0
// on error. The description falls back to the name, and a missing bus property becomes empty.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (eol != 0) {
        query->completion.finish(eol > 0);
        return;
    }
    const char* bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS);
    query->sources.push_back({info->index, QString::fromUtf8(info->name),
                              QString::fromUtf8(info->description ? info->description : info->name),
                              QString::fromUtf8(bus ? bus : ""), info->monitor_of_sink != PA_INVALID_INDEX});
}

} // namespace

struct PulseAudioDevices::Impl {
    std::unique_ptr<PulseAudioConnection> connection =
        std::make_unique<PulseAudioConnection>("Orlavine devices");
    std::mutex handlersMutex;
    // Handlers are called with this map's mutex held, so once unsubscribe() returns the removed
    // handler is not running.
    std::map<int, Handler> handlers;
    // Tokens start at 1 and only grow, so a token is never handed out twice.
    int nextToken = 1;
    // Main-loop thread only.
    bool connected = false;
    // A connection failed or was lost since the last one was ready: the next one is news.
    bool wasDown = false;
    // Null until the first server-info answer, which onDefaults treats as a baseline rather than a
    // change.
    QString knownDefaultSource;
    QString knownDefaultSink;
    // Non-null while a reconnect is pending; scheduleReconnect() keeps it to one.
    pa_time_event* reconnectTimer = nullptr;

    void notify(SoundServerEvent event) {
        std::lock_guard lock(handlersMutex);
        for (auto& [token, handler] : handlers)
            handler(event);
    }

    // Runs on the loop thread. ConnectionChanged is sent only for a recovery: the first ready
    // after start is silent unless a failure came before it. For example, ready at start sends
    // nothing, a loss sends one event, and the next ready sends another.
    void onStateChange(bool ready) {
        if (ready) {
            pa_context_set_subscribe_callback(connection->context(), &Impl::onEvent, this);
            pa_operation_unref(
                pa_context_subscribe(connection->context(),
                                     static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                         PA_SUBSCRIPTION_MASK_SERVER),
                                     nullptr, nullptr));
            pa_operation_unref(pa_context_get_server_info(connection->context(), &Impl::onDefaults, this));
            if (wasDown)
                notify(SoundServerEvent::ConnectionChanged);
            wasDown = false;
            connected = true;
            return;
        }
        // A failure before any ready connection sends nothing, but it sets wasDown so the first
        // success is reported.
        if (connected)
            notify(SoundServerEvent::ConnectionChanged);
        connected = false;
        wasDown = true;
        scheduleReconnect();
    }

    void scheduleReconnect() {
        if (reconnectTimer)
            return;
        // Fires 500 ms from now on the loop thread.
        reconnectTimer = pa_context_rttime_new(connection->context(), pa_rtclock_now() + kReconnectDelay,
                                               &Impl::onReconnectTimer, this);
    }

    static void onReconnectTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                                 void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // The event is freed and the field cleared first, so a failure of this new attempt can
        // schedule the next one.
        api->time_free(event);
        self->reconnectTimer = nullptr;
        // Already on the loop thread, where connectAsync() may be called without taking the lock.
        self->connection->connectAsync();
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Only added or removed sources change the list; property changes of a source are ignored.
        // Server events re-read the defaults to find which one changed.
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE)
            self->notify(SoundServerEvent::SourceListChanged);
        else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
            pa_operation_unref(pa_context_get_server_info(context, &Impl::onDefaults, self));
    }

    // Tells which default changed, since the server reports only that something about it did.
    static void onDefaults(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (!info)
            return;
        auto source = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
        auto sink = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
        // Both known names still null means this is the first answer. Names are stored as non-null
        // even when empty, so later answers always compare. Example: a first answer of source "a"
        // sends nothing; a later source "b" sends DefaultSourceChanged only.
        bool first = self->knownDefaultSource.isNull() && self->knownDefaultSink.isNull();
        bool sourceChanged = source != self->knownDefaultSource;
        bool sinkChanged = sink != self->knownDefaultSink;
        self->knownDefaultSource = source.isNull() ? QString("") : source;
        self->knownDefaultSink = sink.isNull() ? QString("") : sink;
        if (first)
            return;
        if (sourceChanged)
            self->notify(SoundServerEvent::DefaultSourceChanged);
        if (sinkChanged)
            self->notify(SoundServerEvent::DefaultSinkChanged);
    }
};

PulseAudioDevices::PulseAudioDevices() : d(std::make_unique<Impl>()) {
    // A server that is not there at start is looked for again like one that went away.
    d->connection->setStateHandler([impl = d.get()](bool ready) { impl->onStateChange(ready); });
    // connectAsync() requires the main-loop lock when called off the loop thread.
    PulseAudioConnection::Lock lock(*d->connection);
    d->connection->connectAsync();
}

PulseAudioDevices::~PulseAudioDevices() {
    {
        PulseAudioConnection::Lock lock(*d->connection);
        // A pending reconnect timer is freed under the lock, so it cannot fire into an Impl being
        // destroyed.
        if (d->reconnectTimer)
            d->connection->api()->time_free(d->reconnectTimer);
        d->reconnectTimer = nullptr;
    }
    // Stops the main loop first, so no callback reaches the members below.
    d->connection.reset();
}

// Blocking: connection, server info and source list are each bounded by 2 s, so this takes about 6
// s at most. Any failure or timeout gives nullopt, never a partial state.
std::optional<SoundServerState> PulseAudioDevices::snapshot() {
    if (!d->connection->ensureConnected(kQueryTimeout))
        return std::nullopt;
    ServerQuery server;
    if (!d->connection->perform(
            [&](pa_context* context) { return pa_context_get_server_info(context, &onServerInfo, &server); },
            server.completion, kQueryTimeout))
        return std::nullopt;
    SourceQuery sources;
    if (!d->connection->perform(
            [&](pa_context* context) {
                return pa_context_get_source_info_list(context, &onSourceInfo, &sources);
            },
            sources.completion, kQueryTimeout))
        return std::nullopt;
    // The results are moved out under the main-loop lock, so no loop-thread callback runs
    // meanwhile.
    PulseAudioConnection::Lock lock(*d->connection);
    return SoundServerState{std::move(sources.sources), server.defaultSource, server.defaultSink};
}

// Handlers are called on the main-loop thread.
int PulseAudioDevices::subscribe(Handler handler) {
    std::lock_guard lock(d->handlersMutex);
    int token = d->nextToken++;
    d->handlers.emplace(token, std::move(handler));
    return token;
}

void PulseAudioDevices::unsubscribe(int token) {
    std::lock_guard lock(d->handlersMutex);
    d->handlers.erase(token);
}
