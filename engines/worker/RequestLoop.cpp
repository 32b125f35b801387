/*
 * Runs the worker's line protocol: each JSON line from standard input becomes a request, a cancel
 * or an error line, and each accepted request runs on the thread of its method's queue. Every
 * reply goes out as one line through write(). A keep-alive thread sends a heartbeat at each
 * interval while requests are pending. close() cancels everything, drains the queues and stops
 * that thread, and runWorker() connects all of this to standard input, a saved copy of standard
 * output and SIGTERM.
 */
#include "worker/RequestLoop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace worker {

// Shared by the pending map and a queue; cancel() or close() set cancelled from other threads, and
// the first final reply sets answered.
struct RequestLoop::Pending {
    Request request;
    Method handler;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> answered = false;
};

class RequestLoop::PendingReply : public Reply {
public:
    PendingReply(RequestLoop& loop, Pending& pending) : m_loop(loop), m_pending(pending) {}

    void progress(const nlohmann::json& event) override {
        // Progress sent after the final reply is dropped, so no event follows the end of an id.
        if (!m_pending.answered)
            m_loop.write({{"id", m_pending.request.id}, {"progress", event}});
    }
    void result(const nlohmann::json& value) override {
        // exchange lets exactly one of result(), error() or damagedModel() write, even when
        // threads race.
        if (!m_pending.answered.exchange(true))
            m_loop.write({{"id", m_pending.request.id}, {"result", value}});
    }
    void error(const std::string& message) override {
        if (!m_pending.answered.exchange(true))
            m_loop.write({{"id", m_pending.request.id}, {"error", message}});
    }
    // Kept off the Reply interface; run() calls it when a handler throws DamagedModelError, which
    // adds kind damagedModel to the error line.
    void damagedModel(const std::string& message) {
        if (!m_pending.answered.exchange(true))
            m_loop.write({{"id", m_pending.request.id}, {"error", message}, {"kind", "damagedModel"}});
    }
    bool isCancelled() const override { return m_pending.cancelled; }

private:
    RequestLoop& m_loop;
    Pending& m_pending;
};

// One thread running its requests in arrival order.
class RequestLoop::Queue {
public:
    // The thread starts in the constructor, so every member it reads must already be set; m_thread
    // is declared last, which ensures that.
    explicit Queue(RequestLoop& loop) : m_loop(loop), m_thread([this] { drain(); }) {}
    ~Queue() {
        {
            std::lock_guard lock(m_mutex);
            // Stopping does not discard queued jobs: drain() keeps running them until the queue is
            // empty, then returns so that join() can finish.
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void push(std::shared_ptr<Pending> pending) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(pending));
        }
        m_wake.notify_one();
    }

private:
    void drain() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Wakes for new work or for stopping; it returns only once stopping is set and nothing
            // is queued.
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            auto pending = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            run(*pending);
            lock.lock();
        }
    }

    void run(Pending& pending) {
        PendingReply reply(m_loop, pending);
        // A request cancelled while it was queued is answered without running its handler.
        if (pending.cancelled) {
            reply.error("Cancelled");
        } else {
            try {
                pending.handler(pending.request, reply);
            } catch (const DamagedModelError& error) {
                reply.damagedModel(error.what());
            } catch (const std::exception& error) {
                reply.error(error.what());
            } catch (...) {
                reply.error("The method " + pending.request.method + " failed");
            }
            // Ignored when the handler has already answered; otherwise a handler that returned
            // without answering still ends its request.
            reply.error("The method " + pending.request.method + " ended without a result");
        }
        // Removing the id afterwards frees it for reuse and lets the keep-alive thread stop
        // writing once nothing is pending.
        m_loop.finished(pending.request.id);
    }

    RequestLoop& m_loop;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Pending>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

RequestLoop::RequestLoop(const MethodRegistry& registry, LineWriter writeLine,
                         std::chrono::milliseconds keepAlive)
    : m_registry(registry), m_writeLine(std::move(writeLine)), m_keepAliveInterval(keepAlive),
      m_keepAlive([this] { this->keepAlive(); }) {}

RequestLoop::~RequestLoop() {
    close();
}

void RequestLoop::write(const nlohmann::json& message) {
    // Replacement keeps a method's invalid UTF-8 from throwing here.
    auto line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // One lock for all writers keeps lines from different queue threads whole.
    std::lock_guard lock(m_writeMutex);
    m_writeLine(line);
}

void RequestLoop::handleLine(const std::string& line) {
    // Blank or whitespace-only lines, including a lone carriage return, are skipped without a
    // reply.
    if (line.find_first_not_of(" \t\r") == std::string::npos)
        return;
    // Parsing without exceptions yields a discarded value for bad JSON, which then fails the
    // object check.
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object()) {
        write({{"error", "Malformed request: not a JSON object"}});
        return;
    }
    // A message with a string cancel field is only a cancel; an unknown id is ignored and no reply
    // is written.
    if (auto cancelled = message.find("cancel"); cancelled != message.end() && cancelled->is_string()) {
        cancel(cancelled->get<std::string>());
        return;
    }
    auto id = message.find("id");
    auto method = message.find("method");
    if (id == message.end() || !id->is_string()) {
        write({{"error", "Malformed request: no id"}});
        return;
    }
    if (method == message.end() || !method->is_string()) {
        write({{"id", *id}, {"error", "Malformed request: no method"}});
        return;
    }
    const auto* entry = m_registry.find(method->get<std::string>());
    if (!entry) {
        write({{"id", *id}, {"error", "Unknown method: " + method->get<std::string>()}});
        return;
    }
    auto params = message.value("params", nlohmann::json::object());
    start(Request{id->get<std::string>(), method->get<std::string>(), std::move(params)}, *entry);
}

void RequestLoop::start(Request request, const MethodRegistry::Entry& entry) {
    auto pending = std::make_shared<Pending>();
    pending->request = std::move(request);
    pending->handler = entry.handler;
    std::lock_guard lock(m_mutex);
    // After close(), a new request is dropped without any reply.
    if (m_closed)
        return;
    // An id that is still pending is rejected; once finished() removes it, it may be used again.
    if (!m_pending.emplace(pending->request.id, pending).second) {
        write({{"id", pending->request.id}, {"error", "Malformed request: id already in use"}});
        return;
    }
    // Queues are created on first use, one thread per queue name.
    auto& queue = m_queues[entry.queue];
    if (!queue)
        queue = std::make_unique<Queue>(*this);
    queue->push(std::move(pending));
    m_keepAliveWake.notify_one();
}

void RequestLoop::keepAlive() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Waits for a pending request and then for one interval; if requests are still pending
        // after it, writes the heartbeat with m_mutex released.
        m_keepAliveWake.wait(lock, [this] { return m_closed || !m_pending.empty(); });
        if (m_keepAliveWake.wait_for(lock, m_keepAliveInterval, [this] { return m_closed; }))
            return;
        if (m_pending.empty())
            continue;
        lock.unlock();
        write({{"alive", true}});
        lock.lock();
    }
}

void RequestLoop::cancel(const std::string& id) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_pending.find(id); found != m_pending.end())
        found->second->cancelled = true;
}

void RequestLoop::finished(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_pending.erase(id);
}

void RequestLoop::close() {
    // The queues are moved out under the lock and destroyed outside it, because each queue's
    // remaining jobs call finished(), which locks m_mutex.
    std::map<std::string, std::unique_ptr<Queue>> queues;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Running handlers see isCancelled(); queued requests are answered Cancelled when their
        // queue reaches them.
        for (auto& [id, pending] : m_pending)
            pending->cancelled = true;
        queues.swap(m_queues);
    }
    m_keepAliveWake.notify_one();
    queues.clear();
    // On the second call, from the destructor, joinable() is false, so join is not repeated.
    if (m_keepAlive.joinable())
        m_keepAlive.join();
}

namespace {

void writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        auto written = ::write(fd, data, left);
        // An interrupted write is retried; after a short write, writing continues from where it
        // stopped.
        if (written < 0 && errno == EINTR)
            continue;
        // The client has gone; its end of the pipe is closed and nothing more can be said.
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace

namespace {

// Written by the termination handler, read by the input loop.
int terminationPipe[2] = {-1, -1};

void terminationRequested(int) {
    // The handler only calls write() on the pipe, which is async-signal-safe; the input loop's
    // poll() then sees the byte.
    const char byte = 0;
    [[maybe_unused]] auto written = ::write(terminationPipe[1], &byte, 1);
}

// SIGTERM, and SIGTERM again when the application dies however it died: a worker must not outlive it,
// even when some other process still holds the far end of its input.
bool endWithTheApplication() {
    // Nonblocking, so the handler's write cannot block if the pipe fills.
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = terminationRequested;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGTERM, &action, nullptr) != 0)
        return false;
    // The parent-death signal is SIGTERM, so it goes through the same handler and pipe.
    return ::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0;
}

// Hands each line of standard input to the loop until the input ends or termination is requested.
void serveInput(RequestLoop& loop) {
    std::string buffer;
    char block[64 * 1024];
    for (;;) {
        pollfd sources[] = {{STDIN_FILENO, POLLIN, 0}, {terminationPipe[0], POLLIN, 0}};
        // When the pipe could not be made, only standard input is polled.
        if (::poll(sources, terminationPipe[0] < 0 ? 1 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (sources[1].revents != 0)
            break;
        auto count = ::read(STDIN_FILENO, block, sizeof block);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0)
            break;
        buffer.append(block, static_cast<size_t>(count));
        // Every complete line in the buffer is handled in order; an incomplete tail waits for more
        // input.
        for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            auto line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            loop.handleLine(line);
        }
    }
    // A last line without its newline is still a line.
    if (!buffer.empty())
        loop.handleLine(buffer);
}

} // namespace

int runWorker(const MethodRegistry& registry, std::chrono::milliseconds keepAlive) {
    // Ignoring SIGPIPE makes a write to a closed client pipe fail with an error, which writeAll()
    // handles, instead of killing the worker.
    std::signal(SIGPIPE, SIG_IGN);
    if (!endWithTheApplication())
        std::cerr << "orlavine-engine: cannot follow the application's end\n";
    // The application died before the worker could follow it.
    if (::getppid() == 1)
        return 0;
    // The protocol gets its own copy of standard output, and standard output is then pointed at
    // standard error, so anything else the process prints cannot mix into the reply lines.
    int protocol = ::dup(STDOUT_FILENO);
    if (protocol < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::cerr << "orlavine-engine: cannot set up the protocol channel\n";
        return 1;
    }
    {
        // Each reply line gets its newline here and is written in full to the saved descriptor.
        RequestLoop loop(
            registry, [protocol](const std::string& line) { writeAll(protocol, line + "\n"); }, keepAlive);
        serveInput(loop);
        // Cancelling lets a download stop between blocks, its partial file kept for the next one.
        loop.close();
    }
    ::close(protocol);
    return 0;
}

} // namespace worker
