#include "Platform/AudioServer/PulseAudioFilePlayback.h"

#include "Core/Background.h"
#include "Core/Logger.h"
#include "Platform/AudioServer/PulseAudioConnection.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <sndfile.h>
#include <utility>
#include <vector>

namespace {

constexpr sf_count_t kReadBlockFrames = 1 << 16;

struct Recording {
    pa_sample_spec spec{};
    // Interleaved frames.
    std::vector<float> samples;

    size_t frameCount() const { return samples.size() / spec.channels; }
};

AudioPlaybackError playbackError(const QString& path, const QString& reason) {
    return AudioPlaybackError((path + ": " + reason).toStdString());
}

// Reads to the end of the data rather than trusting the header's frame count.
Recording readRecording(const QString& path) {
    if (!QFileInfo::exists(path))
        throw playbackError(path, "no such file");
    SF_INFO info{};
    std::unique_ptr<SNDFILE, decltype(&sf_close)> file(
        sf_open(QFile::encodeName(path).constData(), SFM_READ, &info), &sf_close);
    if (!file)
        throw playbackError(path, QString::fromUtf8(sf_strerror(nullptr)));
    Recording recording;
    recording.spec = {PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(info.samplerate), 0};
    if (info.channels > 0 && info.channels <= static_cast<int>(PA_CHANNELS_MAX))
        recording.spec.channels = static_cast<uint8_t>(info.channels);
    if (!pa_sample_spec_valid(&recording.spec))
        throw playbackError(
            path, QString("%1 channels at %2 Hz cannot be played").arg(info.channels).arg(info.samplerate));
    auto channels = static_cast<size_t>(info.channels);
    for (;;) {
        size_t filled = recording.samples.size();
        recording.samples.resize(filled + static_cast<size_t>(kReadBlockFrames) * channels);
        sf_count_t frames = sf_readf_float(file.get(), recording.samples.data() + filled, kReadBlockFrames);
        recording.samples.resize(filled + static_cast<size_t>(std::max<sf_count_t>(frames, 0)) * channels);
        if (frames < kReadBlockFrames)
            break;
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw playbackError(path, QString::fromUtf8(sf_strerror(file.get())));
    recording.samples.shrink_to_fit();
    return recording;
}

void onAbandonedStreamState(pa_stream* stream, void*) {
    auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_CREATING)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (state == PA_STREAM_READY)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

// Lock held. A stream the server is still creating cannot be disconnected yet, so it keeps its
// reference until the server's answer arrives, then goes.
void releaseStream(pa_stream* stream) {
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
        pa_stream_set_state_callback(stream, &onAbandonedStreamState, nullptr);
        return;
    }
    if (pa_stream_get_state(stream) == PA_STREAM_READY)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

QString streamError(pa_stream* stream) {
    return QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
}

} // namespace

struct PulseAudioFilePlayback::Session {
    Session() {
        connection.setStateHandler([this](bool ready) { onConnectionState(ready); });
    }

    // Main-loop thread: the players that asked to play before the connection was ready.
    void onConnectionState(bool ready);

    // Guarded by the main-loop lock. Declared first, so the connection's callbacks never outlive it.
    std::vector<Player*> waiting;
    PulseAudioConnection connection{"Orlavine"};
};

// Every member but the session is guarded by the main-loop lock; the callbacks run with it held.
class PulseAudioFilePlayback::Player final : public AudioFilePlayer {
public:
    Player(std::shared_ptr<Session> session, Recording recording)
        : m_session(std::move(session)), m_recording(std::move(recording)) {}

    ~Player() override {
        PulseAudioConnection::Lock lock(m_session->connection);
        std::erase(m_session->waiting, this);
        stop();
    }

    void play() override {
        PulseAudioConnection::Lock lock(m_session->connection);
        m_wantsPlaying = true;
        if (m_stream) {
            applyCork();
            return;
        }
        if (std::ranges::find(m_session->waiting, this) != m_session->waiting.end())
            return;
        if (m_session->connection.isReady()) {
            startStream();
            return;
        }
        m_session->waiting.push_back(this);
        m_session->connection.connectAsync();
    }

    void pause() override {
        PulseAudioConnection::Lock lock(m_session->connection);
        m_wantsPlaying = false;
        applyCork();
    }

    void setStoppedHandler(std::function<void()> handler) override {
        PulseAudioConnection::Lock lock(m_session->connection);
        m_stoppedHandler = std::move(handler);
    }

    // Made on a reading thread, used on the thread that asked for it.
    void belongTo(QThread* openingThread) { m_openingThread.moveToThread(openingThread); }

    void connectionSettled(bool ready) {
        if (ready)
            startStream();
        else
            fail("Audio playback failed: sound server unavailable: " + m_session->connection.lastError());
    }

private:
    void startStream() {
        m_stream =
            pa_stream_new(m_session->connection.context(), "Dictation recording", &m_recording.spec, nullptr);
        if (!m_stream) {
            fail("Audio playback failed: " + m_session->connection.lastError());
            return;
        }
        pa_stream_set_state_callback(m_stream, &Player::onStreamState, this);
        pa_stream_set_write_callback(m_stream, &Player::onWritable, this);
        m_corked = !m_wantsPlaying;
        // The server's default buffering: a pause still takes effect at once, as the server takes back
        // what it has not played, and a busy machine never starves the stream.
        auto flags = m_corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
        if (pa_stream_connect_playback(m_stream, nullptr, nullptr, flags, nullptr, nullptr) < 0)
            fail("Audio playback failed: " + streamError(m_stream));
    }

    // Tells the server about a play or pause once the stream can take it.
    void applyCork() {
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY || m_corked == !m_wantsPlaying)
            return;
        m_corked = !m_wantsPlaying;
        if (auto* operation = pa_stream_cork(m_stream, m_corked ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(operation);
    }

    // The stream is gone; the next play starts at the beginning of the recording.
    void stop() {
        if (m_drain) {
            pa_operation_cancel(m_drain);
            pa_operation_unref(m_drain);
            m_drain = nullptr;
        }
        if (m_stream) {
            releaseStream(m_stream);
            m_stream = nullptr;
        }
        m_position = 0;
    }

    void fail(const QString& message) {
        Logger::shared().warn(message);
        stop();
        announceStop();
    }

    // Main-loop thread: the handler runs on the opening thread, through an object that goes with the
    // player, so nothing arrives once it is gone.
    void announceStop() {
        m_wantsPlaying = false;
        if (auto handler = m_stoppedHandler)
            QMetaObject::invokeMethod(&m_openingThread, std::move(handler), Qt::QueuedConnection);
    }

    static void onStreamState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Player*>(userdata);
        auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            self->applyCork();
        else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            self->fail("Audio playback stopped: " + streamError(stream));
    }

    static void onWritable(pa_stream* stream, size_t bytes, void* userdata) {
        auto* self = static_cast<Player*>(userdata);
        size_t frameBytes = pa_frame_size(&self->m_recording.spec);
        size_t frames = std::min(bytes / frameBytes, self->m_recording.frameCount() - self->m_position);
        if (frames > 0) {
            const float* start =
                self->m_recording.samples.data() + self->m_position * self->m_recording.spec.channels;
            // A write fails only on a dead stream, which its state callback reports.
            if (pa_stream_write(stream, start, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            self->m_position += frames;
        }
        if (self->m_position == self->m_recording.frameCount() && !self->m_drain)
            self->m_drain = pa_stream_drain(stream, &Player::onDrained, self);
    }

    static void onDrained(pa_stream*, int success, void* userdata) {
        auto* self = static_cast<Player*>(userdata);
        pa_operation_unref(self->m_drain);
        self->m_drain = nullptr;
        // A failed drain means the stream failed, which its state callback reports.
        if (success) {
            self->stop();
            self->announceStop();
        }
    }

    const std::shared_ptr<Session> m_session;
    const Recording m_recording;
    bool m_wantsPlaying = false;
    // Frames handed to the server so far.
    size_t m_position = 0;
    pa_stream* m_stream = nullptr;
    // What the server was last told.
    bool m_corked = false;
    pa_operation* m_drain = nullptr;
    std::function<void()> m_stoppedHandler;
    QObject m_openingThread;
};

void PulseAudioFilePlayback::Session::onConnectionState(bool ready) {
    auto players = std::exchange(waiting, {});
    for (auto* player : players)
        player->connectionSettled(ready);
}

PulseAudioFilePlayback::PulseAudioFilePlayback() : m_session(std::make_shared<Session>()) {}

PulseAudioFilePlayback::~PulseAudioFilePlayback() = default;

QFuture<std::shared_ptr<AudioFilePlayer>> PulseAudioFilePlayback::open(const QString& path) {
    // A long recording is tens of megabytes of samples.
    return runInBackground<std::shared_ptr<AudioFilePlayer>>(
        [session = m_session, path,
         openingThread = QThread::currentThread()](QPromise<std::shared_ptr<AudioFilePlayer>>& promise) {
            auto player = std::make_shared<Player>(session, readRecording(path));
            player->belongTo(openingThread);
            promise.addResult(std::move(player));
        });
}
