#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <pulse/pulseaudio.h>

// What a caller waits for: set once by a sound-server callback on the main-loop thread.
class PulseCompletion {
public:
    void finish(bool success);
    // False when the wait timed out or the operation failed.
    bool wait(std::chrono::milliseconds timeout);
    bool isDone();

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    bool m_success = false;
};

// One client connection to the sound server, on a threaded main loop of its own. Every call into
// libpulse holds the main-loop lock; the callbacks run on the main-loop thread with the lock held.
class PulseAudioConnection {
public:
    explicit PulseAudioConnection(const QString& clientName);
    ~PulseAudioConnection();
    PulseAudioConnection(const PulseAudioConnection&) = delete;
    PulseAudioConnection& operator=(const PulseAudioConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseAudioConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_mainloop;
    };

    // Connects, or connects again after the server went away; false when it is not ready in time.
    // Must not hold the lock.
    bool ensureConnected(std::chrono::milliseconds timeout);
    // Starts connecting without waiting; lock held (or on the main-loop thread). No-op while connecting.
    void connectAsync();
    // Lock held.
    bool isReady() const;
    QString lastError() const;
    pa_context* context() const { return m_context; }
    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(m_mainloop); }

    // Called on the main-loop thread when the connection becomes ready (true) or fails or is lost (false).
    void setStateHandler(std::function<void(bool ready)> handler);

    // Issues an operation under the lock and waits, without the lock, for the completion that its
    // callbacks finish. A cancelled operation (the connection went away) finishes unsuccessfully.
    bool perform(const std::function<pa_operation*(pa_context*)>& issue, PulseCompletion& completion,
                 std::chrono::milliseconds timeout);

    // Lock held: waits on the main loop until done() holds or the timeout passes.
    bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    static void onContextState(pa_context* context, void* userdata);

    const QByteArray m_clientName;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    std::function<void(bool)> m_stateHandler;
};
