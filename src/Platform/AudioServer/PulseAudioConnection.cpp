/*
 * Wraps one libpulse context on a threaded main loop and lets other threads wait for it with time
 * limits. Lock takes the main-loop lock unless the caller is already on the loop thread.
 * ensureConnected() and waitLocked() sleep on the loop's condition, woken by state changes and by
 * a timer at the deadline. perform() issues an operation under the lock, then waits on a
 * PulseCompletion outside it. The operation's callbacks finish that completion, and a cancelled
 * operation finishes it unsuccessfully.
 */
#include "Platform/AudioServer/PulseAudioConnection.h"

namespace {

// Only cancellation is handled here; success is reported by the operation's own reply callback.
void onOperationState(pa_operation* operation, void* userdata) {
    if (pa_operation_get_state(operation) == PA_OPERATION_CANCELLED)
        static_cast<PulseCompletion*>(userdata)->finish(false);
}

// Wakes a thread blocked in pa_threaded_mainloop_wait so it can check the deadline.
void onWakeTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

bool isFinal(pa_context_state_t state) {
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

} // namespace

// The first finish wins and later ones are ignored, so a reply and a cancellation cannot both set
// the result. Waiters are notified after the mutex is released.
void PulseCompletion::finish(bool success) {
    {
        std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        m_done = true;
        m_success = success;
    }
    m_finished.notify_all();
}

// The predicate makes a finish that came before the wait return at once. False both on timeout and
// on an unsuccessful finish.
bool PulseCompletion::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_finished.wait_for(lock, timeout, [this] { return m_done; });
    return m_done && m_success;
}

bool PulseCompletion::isDone() {
    std::lock_guard lock(m_mutex);
    return m_done;
}

// The main-loop thread runs its callbacks with the lock held already and may not take it again.
PulseAudioConnection::Lock::Lock(PulseAudioConnection& connection)
    : m_mainloop(pa_threaded_mainloop_in_thread(connection.m_mainloop) ? nullptr : connection.m_mainloop) {
    // Null on the loop thread, where the lock is already held, so the destructor releases nothing
    // there.
    if (m_mainloop)
        pa_threaded_mainloop_lock(m_mainloop);
}

PulseAudioConnection::Lock::~Lock() {
    if (m_mainloop)
        pa_threaded_mainloop_unlock(m_mainloop);
}

// The loop thread runs from construction; no context exists until connectAsync().
PulseAudioConnection::PulseAudioConnection(const QString& clientName)
    : m_clientName(clientName.toUtf8()), m_mainloop(pa_threaded_mainloop_new()) {
    pa_threaded_mainloop_start(m_mainloop);
}

PulseAudioConnection::~PulseAudioConnection() {
    {
        Lock lock(*this);
        if (m_context) {
            // The state callback is cleared before disconnecting, so tearing down reports nothing
            // to the state handler.
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }
    // The lock scope has ended by here: the loop is stopped only with the lock released.
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
}

void PulseAudioConnection::setStateHandler(std::function<void(bool)> handler) {
    Lock lock(*this);
    m_stateHandler = std::move(handler);
}

void PulseAudioConnection::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseAudioConnection*>(userdata);
    // The signal is sent on every state change, so a waitLocked() caller checks its condition
    // again even for intermediate states.
    pa_threaded_mainloop_signal(self->m_mainloop, 0);
    auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        if (self->m_stateHandler)
            self->m_stateHandler(true);
    } else if (isFinal(state)) {
        if (self->m_stateHandler)
            self->m_stateHandler(false);
    }
}

void PulseAudioConnection::connectAsync() {
    // A failed or terminated context is released below and replaced by a new one rather than
    // reused.
    if (m_context && !isFinal(pa_context_get_state(m_context)))
        return;
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_unref(m_context);
    }
    auto* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, m_clientName.constData());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.talmoren.orlavine");
    // The context keeps its own copy of the properties, so the list is freed right after.
    m_context = pa_context_new_with_proplist(api(), m_clientName.constData(), properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(m_context, &PulseAudioConnection::onContextState, this);
    // NOAUTOSPAWN starts no server when none runs; failure arrives later as a FAILED state through
    // onContextState.
    pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

bool PulseAudioConnection::isReady() const {
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

QString PulseAudioConnection::lastError() const {
    if (!m_context)
        return "not connected";
    return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
}

// Returns early with false when the context reaches FAILED or TERMINATED before the timeout, for
// example when no server is running at all.
bool PulseAudioConnection::ensureConnected(std::chrono::milliseconds timeout) {
    Lock lock(*this);
    if (isReady())
        return true;
    connectAsync();
    return waitLocked(
               [this] {
                   auto state = pa_context_get_state(m_context);
                   return state == PA_CONTEXT_READY || isFinal(state);
               },
               timeout) &&
           isReady();
}

bool PulseAudioConnection::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The timeout becomes an absolute wall-clock time for the wake timer; for 2 s that is
    // 2,000,000 µs added to now. The steady-clock deadline decides when to stop, and the timer
    // only wakes the wait.
    auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(microseconds));
    // Wakes the wait at the deadline, since the main loop's wait has no time-out of its own.
    auto* timer = api()->time_new(api(), &when, &onWakeTimer, m_mainloop);
    // Checked before waiting, so a condition that already holds returns without sleeping.
    bool result = done();
    while (!result && std::chrono::steady_clock::now() < deadline) {
        // Releases the lock while sleeping, so the loop thread can run the callbacks that change
        // done().
        pa_threaded_mainloop_wait(m_mainloop);
        result = done();
    }
    api()->time_free(timer);
    return result;
}

// The completion must outlive this call, because the operation's callbacks hold a pointer to it.
// Returns false without issuing anything when the context is not ready or issue() gives null.
bool PulseAudioConnection::perform(const std::function<pa_operation*(pa_context*)>& issue,
                                   PulseCompletion& completion, std::chrono::milliseconds timeout) {
    pa_operation* operation = nullptr;
    {
        Lock lock(*this);
        if (!isReady())
            return false;
        operation = issue(m_context);
        if (!operation)
            return false;
        pa_operation_set_state_callback(operation, &onOperationState, &completion);
    }
    // Waits without the lock so the loop thread can run the reply callback.
    bool succeeded = completion.wait(timeout);
    Lock lock(*this);
    // After cancel (or completion) the callbacks that point at the caller's data never run again.
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // Still running means the wait timed out; cancelling stops callbacks from writing into the
    // caller's data after it is gone.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return succeeded;
}
