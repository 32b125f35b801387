#include "Platform/PulseAudio/PulseAudioPlaybackStreams.h"

#include "Platform/PulseAudio/PulseAudioConnection.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kTimeout = 1500ms;

struct SinkInputQuery {
    PulseCompletion completion;
    std::vector<PlaybackStream> streams;
};

void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* query = static_cast<SinkInputQuery*>(userdata);
    if (eol != 0) {
        query->completion.finish(eol > 0);
        return;
    }
    const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    query->streams.push_back({info->index, QString::fromUtf8(name ? name : ""),
                              pid ? QByteArray(pid).toLongLong() : 0, info->mute != 0});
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
    PulseAudioConnection connection{"Orlavine audio muting"};

    void connect() {
        if (connection.ensureConnected(kTimeout))
            return;
        PulseAudioConnection::Lock lock(connection);
        throw SoundServerError("Connect failed (" + connection.lastError() + ")");
    }

    [[noreturn]] void fail(const QString& step) {
        PulseAudioConnection::Lock lock(connection);
        throw SoundServerError(step + " failed (" + connection.lastError() + ")");
    }
};

PulseAudioPlaybackStreams::PulseAudioPlaybackStreams() : d(std::make_unique<Impl>()) {}

PulseAudioPlaybackStreams::~PulseAudioPlaybackStreams() = default;

std::vector<PlaybackStream> PulseAudioPlaybackStreams::playbackStreams() {
    d->connect();
    SinkInputQuery query;
    if (!d->connection.perform(
            [&](pa_context* context) {
                return pa_context_get_sink_input_info_list(context, &onSinkInput, &query);
            },
            query.completion, kTimeout))
        d->fail("ListSinkInputs");
    PulseAudioConnection::Lock lock(d->connection);
    return std::move(query.streams);
}

void PulseAudioPlaybackStreams::setMuted(uint32_t index, bool muted) {
    d->connect();
    MuteRequest request;
    if (!d->connection.perform(
            [&](pa_context* context) {
                return pa_context_set_sink_input_mute(context, index, muted ? 1 : 0, &onMuted, &request);
            },
            request.completion, kTimeout))
        d->fail("SetSinkInputMute");
}
