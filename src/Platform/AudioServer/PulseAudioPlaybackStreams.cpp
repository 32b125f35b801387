/*
 * Lists, mutes and watches other programs' playback streams (sink inputs) on a connection of its
 * own, and reads and rewrites the mute flags that module-stream-restore keeps for stream groups.
 * Each blocking call connects first, then runs one server request through perform with a
 * completion that the callback finishes, and throws SoundServerError if the request fails or times
 * out. Whenever the connection becomes ready it subscribes to sink-input events, and the details
 * of each new stream go to every registered handler. restoreSavedMutes takes a map shaped like the
 * one savedMutes returns: it rewrites the entries whose flag differs and deletes the entries whose
 * value is empty.
 */
#include "Platform/AudioServer/PulseAudioPlaybackStreams.h"

#include "Platform/AudioServer/PulseAudioConnection.h"

#include <map>
#include <mutex>
#include <pulse/ext-stream-restore.h>

using namespace std::chrono_literals;

namespace {

// Each blocking call below waits at most this long for the server's answer.
constexpr auto kTimeout = 1500ms;

struct SinkInputQuery {
    PulseCompletion completion;
    std::vector<PlaybackStream> streams;
};

QString property(const pa_proplist* properties, const char* key) {
    // A missing property becomes an empty string.
    const char* value = pa_proplist_gets(properties, key);
    return QString::fromUtf8(value ? value : "");
}

// What module-stream-restore names a stream's group by, on the stream itself.
constexpr auto kSavedGroupProperty = "module-stream-restore.id";

PlaybackStream playbackStream(const pa_sink_input_info* info) {
    // A missing or non-numeric process id becomes 0.
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    return {info->index,
            property(info->proplist, PA_PROP_APPLICATION_NAME),
            pid ? QByteArray(pid).toLongLong() : 0,
            info->mute != 0,
            property(info->proplist, PA_PROP_MEDIA_ROLE),
            property(info->proplist, kSavedGroupProperty)};
}

// One saved entry, with its strings owned.
struct SavedEntry {
    // Owned copies keep the strings alive after the read callback returns, when the server's own
    // pointers are no longer valid.
    QByteArray name;
    pa_channel_map channelMap{};
    pa_cvolume volume{};
    QByteArray device;
    bool hasDevice = false;
    bool muted = false;

    // The returned pointers point into this entry's byte arrays, so the entry must outlive the
    // info. An entry saved without a device is written back without one.
    pa_ext_stream_restore_info info() const {
        return {name.constData(), channelMap, volume, hasDevice ? device.constData() : nullptr,
                muted ? 1 : 0};
    }
};

struct SavedEntriesQuery {
    PulseCompletion completion;
    std::vector<SavedEntry> entries;
};

void onSavedEntry(pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
    auto* query = static_cast<SavedEntriesQuery*>(userdata);
    if (eol != 0) {
        // A server without module-stream-restore answers with an error: it saves nothing.
        query->completion.finish(true);
        return;
    }
    // hasDevice tells a missing device apart from an empty name.
    query->entries.push_back({QByteArray(info->name), info->channel_map, info->volume,
                              QByteArray(info->device ? info->device : ""), info->device != nullptr,
                              info->mute != 0});
}

// Finishes the completion passed as userdata; a zero success fails it.
void onContextSuccess(pa_context*, int success, void* userdata) {
    static_cast<PulseCompletion*>(userdata)->finish(success != 0);
}

void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* query = static_cast<SinkInputQuery*>(userdata);
    if (eol != 0) {
        // A negative eol is an error and fails the completion.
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
    // The error is kept so that an answer for a stream that no longer exists can still count as
    // success.
    if (!success)
        request->error = pa_context_errno(context);
    // A stream that ended meanwhile needs no muting or restoring.
    request->completion.finish(success || request->error == PA_ERR_NOENTITY);
}

} // namespace

struct PulseAudioPlaybackStreams::Impl {
    // Held by pointer so that the destructor can end the connection, and its main loop, before the
    // handlers go.
    std::unique_ptr<PulseAudioConnection> connection =
        std::make_unique<PulseAudioConnection>("Orlavine audio muting");
    // Guards both handlers and lastToken; the main-loop thread takes it to call the handlers.
    std::mutex handlersMutex;
    std::map<int, NewStreamHandler> handlers;
    int lastToken = 0;

    // Main-loop thread: every new connection watches for new sink inputs.
    void onStateChange(bool ready) {
        // A lost connection needs nothing here: the next connection subscribes again once it is
        // ready.
        if (!ready)
            return;
        pa_context_set_subscribe_callback(connection->context(), &Impl::onEvent, this);
        // The subscribe request is not waited on; events start to arrive once the server accepts
        // it.
        pa_operation_unref(
            pa_context_subscribe(connection->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                        void* userdata) {
        // Only a new sink input counts; changes and removals are ignored.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW)
            return;
        // The new stream's details are fetched without waiting and passed to onNewStream with the
        // same Impl.
        pa_operation_unref(pa_context_get_sink_input_info(context, index, &Impl::onNewStream, userdata));
    }

    static void onNewStream(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
        // The end-of-list call, and an error for a stream that has already ended, carry no info.
        if (eol != 0 || !info)
            return;
        auto* self = static_cast<Impl*>(userdata);
        auto stream = playbackStream(info);
        // Handlers run on the main-loop thread with this mutex held, so none may call
        // watchNewStreams or unwatch.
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

    std::vector<SavedEntry> savedEntries() {
        connect();
        SavedEntriesQuery query;
        // perform returns false for a request that failed or timed out.
        if (!connection->perform(
                [&](pa_context* context) {
                    return pa_ext_stream_restore_read(context, &onSavedEntry, &query);
                },
                query.completion, kTimeout))
            fail("StreamRestoreRead");
        // The lock orders this read after the callback's writes on the main-loop thread.
        PulseAudioConnection::Lock lock(*connection);
        return std::move(query.entries);
    }

    // Always throws, adding the connection's last error to the step's name.
    [[noreturn]] void fail(const QString& step) {
        PulseAudioConnection::Lock lock(*connection);
        throw SoundServerError(step + " failed (" + connection->lastError() + ")");
    }
};

PulseAudioPlaybackStreams::PulseAudioPlaybackStreams() : d(std::make_unique<Impl>()) {
    // The raw Impl pointer stays valid for every callback, because the destructor destroys the
    // connection first.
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
                // Each call of onSinkInput adds one stream, until the end of the list finishes the
                // query.
                return pa_context_get_sink_input_info_list(context, &onSinkInput, &query);
            },
            query.completion, kTimeout))
        d->fail("ListSinkInputs");
    PulseAudioConnection::Lock lock(*d->connection);
    return std::move(query.streams);
}

void PulseAudioPlaybackStreams::setMuted(uint32_t index, bool muted) {
    // Blocks until the server answers; a stream that ended in the meantime is not an error.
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
    // Connecting first means the sink-input subscription is made, so the new handler can receive
    // events.
    d->connect();
    std::lock_guard lock(d->handlersMutex);
    // Tokens start at 1 and only grow, so a token given up is not handed out again.
    d->handlers.emplace(++d->lastToken, std::move(handler));
    return d->lastToken;
}

void PulseAudioPlaybackStreams::unwatch(int token) {
    std::lock_guard lock(d->handlersMutex);
    // An unknown token erases nothing.
    d->handlers.erase(token);
}

// Sends the request without waiting: with no ready connection nothing is sent, and the result is
// reported either way to no one.
void PulseAudioPlaybackStreams::requestMuted(uint32_t index, bool muted) {
    PulseAudioConnection::Lock lock(*d->connection);
    if (!d->connection->isReady())
        return;
    if (auto* operation =
            pa_context_set_sink_input_mute(d->connection->context(), index, muted ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(operation);
}

SavedMutes PulseAudioPlaybackStreams::savedMutes() {
    SavedMutes saved;
    for (const auto& entry : d->savedEntries())
        saved[QString::fromUtf8(entry.name)] = entry.muted;
    return saved;
}

void PulseAudioPlaybackStreams::restoreSavedMutes(const SavedMutes& saved) {
    // An empty map means no connection and no query.
    if (saved.empty())
        return;
    std::vector<SavedEntry> changed;
    std::vector<QByteArray> removed;
    for (auto& entry : d->savedEntries()) {
        auto wanted = saved.find(QString::fromUtf8(entry.name));
        // Entries the caller's map does not name are left as they are.
        if (wanted == saved.end())
            continue;
        // An empty value deletes the saved entry; a set value rewrites only entries whose flag
        // differs. For example, wanting a muted and b empty, when a is saved unmuted and b muted,
        // rewrites a as muted and deletes b.
        if (!wanted->second) {
            removed.push_back(entry.name);
        } else if (entry.muted != *wanted->second) {
            entry.muted = *wanted->second;
            changed.push_back(entry);
        }
    }
    if (!changed.empty()) {
        // The infos point into changed, which is no longer modified, so they stay valid through
        // the write.
        std::vector<pa_ext_stream_restore_info> infos;
        infos.reserve(changed.size());
        for (const auto& entry : changed)
            infos.push_back(entry.info());
        PulseCompletion completion;
        // Not applied to the live streams: those were unmuted one by one already.
        if (!d->connection->perform(
                [&](pa_context* context) {
                    // PA_UPDATE_REPLACE writes each named entry's full saved state, in which only
                    // the mute flag has changed.
                    return pa_ext_stream_restore_write(context, PA_UPDATE_REPLACE, infos.data(),
                                                       static_cast<unsigned>(infos.size()), 0,
                                                       &onContextSuccess, &completion);
                },
                completion, kTimeout))
            d->fail("StreamRestoreWrite");
    }
    if (!removed.empty()) {
        std::vector<const char*> names;
        names.reserve(removed.size() + 1);
        // The names point into removed, which outlives the delete request.
        for (const auto& name : removed)
            names.push_back(name.constData());
        // The delete call takes a list of names ended by a null pointer.
        names.push_back(nullptr);
        PulseCompletion completion;
        if (!d->connection->perform(
                [&](pa_context* context) {
                    return pa_ext_stream_restore_delete(context, names.data(), &onContextSuccess,
                                                        &completion);
                },
                completion, kTimeout))
            d->fail("StreamRestoreDelete");
    }
}
