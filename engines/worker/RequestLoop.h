#pragma once

#include "worker/MethodRegistry.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace worker {

// The worker's side of the line-delimited JSON protocol.
// In:  {"id": "7", "method": "speech.transcribe", "params": {...}}   and   {"cancel": "7"}
// Out: {"id": "7", "progress": {...}}, then one of {"id": "7", "result": {...}} or {"id": "7", "error":
// "..."}; a DamagedModelError adds "kind": "damagedModel" to the error. A line that cannot be read is
// answered with an error carrying its id when it has one.
// While any method runs, {"alive": true} every keep-alive interval: a long method is not a stuck worker.
class RequestLoop {
public:
    using LineWriter = std::function<void(const std::string& line)>;

    // writeLine is called from several threads, one line at a time.
    RequestLoop(const MethodRegistry& registry, LineWriter writeLine, std::chrono::milliseconds keepAlive);
    ~RequestLoop();
    RequestLoop(const RequestLoop&) = delete;
    RequestLoop& operator=(const RequestLoop&) = delete;

    void handleLine(const std::string& line);
    // Cancels every request, lets the running methods return and stops the queues.
    void close();

private:
    struct Pending;
    class PendingReply;
    class Queue;

    void write(const nlohmann::json& message);
    void start(Request request, const MethodRegistry::Entry& entry);
    void cancel(const std::string& id);
    void finished(const std::string& id);
    void keepAlive();

    const MethodRegistry& m_registry;
    LineWriter m_writeLine;
    const std::chrono::milliseconds m_keepAliveInterval;
    std::mutex m_writeMutex;

    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Pending>> m_pending;
    std::map<std::string, std::unique_ptr<Queue>> m_queues;
    bool m_closed = false;
    std::condition_variable m_keepAliveWake;
    std::thread m_keepAlive;
};

// Serves the protocol on stdin/stdout until stdin ends; returns the process's exit code. Anything else
// the process prints to stdout goes to stderr, so libraries cannot corrupt the protocol.
int runWorker(const MethodRegistry& registry, std::chrono::milliseconds keepAlive);

} // namespace worker
