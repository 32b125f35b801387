/*
 * Records from the chosen source, or the default one, through one record stream at a time, and
 * hands its float samples to the installed tap on the main-loop thread. inputFormat asks the
 * server for the source's rate and channel count and remembers the answer. start reuses that
 * announced format, asking afresh only if there is none, so the tap gets frames in the shape the
 * caller was told; createStream then builds the stream and waits for it under the main-loop lock.
 * The read callback passes data to the tap, or silence in place of holes. The state and moved
 * callbacks report a lost stream or a change of source through the caller's handlers, and stop
 * drops the stream and logs any holes it had.
 */
#include "Platform/AudioServer/PulseAudioInputEngine.h"

#include "Core/Logger.h"
#include "Platform/AudioServer/PulseAudioConnection.h"

#include <algorithm>
#include <atomic>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Longer than any caller's own time-out, so a hung server frees the calling thread eventually and
// the caller's time-out is the one that speaks.
constexpr auto kTimeout = 10s;
// Small fragments: with the server's default the first second of speech would arrive late, and what is
// still in flight when a recording stops is lost.
constexpr pa_usec_t kFragmentDuration = 10 * PA_USEC_PER_MSEC;

// Filled by onSourceInfo on the main-loop thread; the completion wakes the waiting caller once the
// answer or an error has come.
struct SourceFormatQuery {
    PulseCompletion completion;
    AudioStreamFormat format;
};

// Called once with the source's info, then again with eol set: positive for a normal end, negative
// for an error, which finishes the completion as failed.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<SourceFormatQuery*>(userdata);
    if (eol != 0) {
        query->completion.finish(eol > 0);
        return;
    }
    query->format = {static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
}

} // namespace

struct PulseAudioInputEngine::Impl {
    PulseAudioConnection connection{"Orlavine"};
    // The rest is guarded by the main-loop lock.
    QString selectedSource;
    pa_stream* stream = nullptr;
    AudioStreamFormat streamFormat;
    // What inputFormat() last told the caller: the tap's frames must be in this format.
    AudioStreamFormat announcedFormat;
    Tap tap;
    std::function<void()> configurationChanged;
    std::function<void()> streamLost;
    // Set only once the stream reaches READY, so only a later failure counts as a lost stream; a
    // failure while connecting is thrown by createStream instead.
    bool streamWasReady = false;
    // Holes in the current stream, and in every stream so far (read from any thread).
    std::uint64_t streamDroppedFrames = 0;
    // Atomic because droppedFrames() reads it without the main-loop lock.
    std::atomic<std::uint64_t> droppedFrames = 0;

    static void onStreamState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // Wakes createStream, which is waiting for the stream to settle.
        pa_threaded_mainloop_signal(self->connection.mainloop(), 0);
        auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            self->streamWasReady = true;
        } else if (state == PA_STREAM_FAILED && self->streamWasReady) {
            // Cleared before the handler runs, so each ready stream is reported lost at most once.
            self->streamWasReady = false;
            if (self->streamLost)
                self->streamLost();
        }
    }

    // The server moved the stream to another source, so the format the caller was told may no
    // longer hold.
    static void onMoved(pa_stream*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (self->configurationChanged)
            self->configurationChanged();
    }

    // Runs on the main-loop thread: this is the audio thread of the recording.
    static void onRead(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // Uses the stream's channel count, at least 1, so the divisions below are never by zero.
        // Stereo gives 8 bytes a frame, so a 3840-byte fragment is 480 frames, which is 10 ms at
        // 48 kHz.
        size_t frameBytes = sizeof(float) * static_cast<size_t>(std::max(self->streamFormat.channels, 1));
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            // On an error or an empty buffer the loop ends without a drop, since nothing was
            // peeked.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // A null pointer with a nonzero size marks a hole of that many bytes.
            if (!data)
                self->fillHole(bytes / frameBytes);
            else if (self->tap)
                self->tap(static_cast<const float*>(data), bytes / frameBytes);
            // Releases the fragment just peeked, whether it held data or a hole.
            pa_stream_drop(stream);
        }
    }

    // The server lost these frames before they reached us: silence in their place keeps the rest in time.
    void fillHole(size_t frames) {
        streamDroppedFrames += frames;
        droppedFrames += frames;
        if (!tap)
            return;
        // Value-initialised, so the tap gets zeros: one float per channel for each missing frame.
        std::vector<float> silence(frames * static_cast<size_t>(std::max(streamFormat.channels, 1)));
        tap(silence.data(), frames);
    }

    bool streamIsReady() const { return stream && pa_stream_get_state(stream) == PA_STREAM_READY; }

    void dropStream() {
        if (!stream)
            return;
        // The callbacks are cleared before disconnecting, so the disconnect neither reaches this
        // Impl nor counts as a lost stream.
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        streamWasReady = false;
        if (streamDroppedFrames > 0)
            Logger::shared().warn(QString("Record stream had holes: %1 frames the sound server did not have")
                                      .arg(streamDroppedFrames));
        // Only the per-stream count resets; the running total in droppedFrames is kept.
        streamDroppedFrames = 0;
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    AudioStreamFormat queryFormat(const QString& source) {
        SourceFormatQuery query;
        // An empty selection names the server's default source.
        auto name = source.isEmpty() ? QByteArray("@DEFAULT_SOURCE@") : source.toUtf8();
        // A failed or timed-out query yields a default format; start checks its sample rate before
        // using it.
        if (!connection.perform(
                [&](pa_context* context) {
                    return pa_context_get_source_info_by_name(context, name.constData(), &onSourceInfo,
                                                              &query);
                },
                query.completion, kTimeout))
            return {};
        return query.format;
    }

    void createStream(const AudioStreamFormat& format) {
        // The main-loop lock is held for the whole setup, the wait below included.
        PulseAudioConnection::Lock lock(connection);
        // Only one stream exists at a time: a previous one is dropped first, and its holes are
        // logged.
        dropStream();
        // Float samples in the requested rate and channel count, so the tap's frames match what
        // inputFormat() announced.
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(format.sampleRate),
                            static_cast<uint8_t>(format.channels)};
        if (!pa_sample_spec_valid(&spec))
            throw AudioEngineError("Unsupported input format");
        stream = pa_stream_new(connection.context(), "Dictation", &spec, nullptr);
        if (!stream)
            throw AudioEngineError(connection.lastError());
        streamFormat = format;
        pa_stream_set_state_callback(stream, &Impl::onStreamState, this);
        pa_stream_set_read_callback(stream, &Impl::onRead, this);
        pa_stream_set_moved_callback(stream, &Impl::onMoved, this);
        pa_buffer_attr attributes{};
        // The server's most (4 MiB, about 10 s of 48 kHz stereo): how far the tap's thread may fall behind,
        // starved of the CPU, before the server drops what it records.
        attributes.maxlength = static_cast<uint32_t>(-1);
        // Ten milliseconds of this format: at 48 kHz stereo that is 480 frames of 8 bytes, or 3840
        // bytes per fragment.
        attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentDuration, &spec));
        auto device = selectedSource.toUtf8();
        // PA_STREAM_ADJUST_LATENCY asks the server to fit the source's latency to the fragment
        // size; with no selection, the stream records from the default source.
        if (pa_stream_connect_record(stream, selectedSource.isEmpty() ? nullptr : device.constData(),
                                     &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
            auto error = connection.lastError();
            dropStream();
            throw AudioEngineError(error);
        }
        // Waits for READY or a final state, checked again each time onStreamState signals; false
        // means the time-out came first.
        bool settled = connection.waitLocked(
            [this] {
                auto state = pa_stream_get_state(stream);
                return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
            },
            kTimeout);
        if (streamIsReady())
            return;
        // A stream that settled without being ready has failed, so the server's error explains it;
        // otherwise the wait timed out.
        auto error = settled ? connection.lastError() : QString("Timed out waiting for the sound server");
        dropStream();
        throw AudioEngineError(error);
    }
};

PulseAudioInputEngine::PulseAudioInputEngine() : d(std::make_unique<Impl>()) {}

PulseAudioInputEngine::~PulseAudioInputEngine() {
    // Drops any stream, so no stream callback reaches the Impl once the engine is gone.
    stop();
}

void PulseAudioInputEngine::selectDevice(const QString& sourceName) {
    PulseAudioConnection::Lock lock(d->connection);
    d->selectedSource = sourceName;
}

AudioStreamFormat PulseAudioInputEngine::inputFormat() {
    // Without a connection the caller gets a default format, not an exception.
    if (!d->connection.ensureConnected(kTimeout))
        return {};
    QString selected;
    {
        PulseAudioConnection::Lock lock(d->connection);
        // Copied under the lock and then released, because queryFormat waits for the server's
        // answer.
        selected = d->selectedSource;
    }
    auto format = d->queryFormat(selected);
    PulseAudioConnection::Lock lock(d->connection);
    // Remembered so that start opens the stream in exactly this format.
    return d->announcedFormat = format;
}

void PulseAudioInputEngine::warmUp() {
    // Connects within the time-out, or connects again after the server has restarted.
    if (d->connection.ensureConnected(kTimeout))
        return;
    PulseAudioConnection::Lock lock(d->connection);
    throw AudioEngineError("Sound server unavailable: " + d->connection.lastError());
}

void PulseAudioInputEngine::installTap(Tap tap) {
    PulseAudioConnection::Lock lock(d->connection);
    d->tap = std::move(tap);
}

void PulseAudioInputEngine::removeTap() {
    Tap released;
    {
        PulseAudioConnection::Lock lock(d->connection);
        // Taking the lock waits for any read callback in progress. The old tap leaves the block in
        // released and is destroyed after the lock is let go.
        released = std::move(d->tap);
        d->tap = nullptr;
    }
}

void PulseAudioInputEngine::start() {
    warmUp();
    AudioStreamFormat format;
    QString selected;
    {
        PulseAudioConnection::Lock lock(d->connection);
        // The format inputFormat() announced, so the tap's frames keep matching it even if the
        // source has changed since.
        format = d->announcedFormat;
        selected = d->selectedSource;
    }
    // Nothing has been announced yet (sample rate zero or less), so the source is asked now.
    if (format.sampleRate <= 0)
        format = d->queryFormat(selected);
    if (format.sampleRate <= 0)
        throw AudioEngineError("Input unavailable: " + d->connection.lastError());
    d->createStream(format);
}

void PulseAudioInputEngine::stop() {
    PulseAudioConnection::Lock lock(d->connection);
    d->dropStream();
}

void PulseAudioInputEngine::setConfigurationChangeHandler(std::function<void()> handler) {
    std::function<void()> released;
    // The lock, declared after released, is freed first, so the old handler is destroyed outside
    // it.
    PulseAudioConnection::Lock lock(d->connection);
    released = std::move(d->configurationChanged);
    d->configurationChanged = std::move(handler);
}

std::uint64_t PulseAudioInputEngine::droppedFrames() const {
    // Read without the lock, as the counter is atomic.
    return d->droppedFrames;
}

void PulseAudioInputEngine::setStreamLostHandler(std::function<void()> handler) {
    std::function<void()> released;
    PulseAudioConnection::Lock lock(d->connection);
    released = std::move(d->streamLost);
    d->streamLost = std::move(handler);
}
