#include "worker/MethodRegistry.h"
#include "worker/RequestLoop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// A worker process whose methods each provoke one behaviour a client's tests must handle, served
// by worker::runWorker with a 100 ms keep-alive. They cover progress, cancellation, stray output
// on stdout, a damaged-model error, a crash, an oversized answer, and inspection of the
// environment and process id.
int main() {
    using namespace std::chrono_literals;
    worker::MethodRegistry registry;
    registry.add("test.echo", "a",
                 [](const worker::Request& request, worker::Reply& reply) { reply.result(request.params); });
    registry.add("test.progress", "a", [](const worker::Request& request, worker::Reply& reply) {
        // Missing count and interval default to zero, so the reply is a result of zero steps at
        // once.
        int count = request.params.value("count", 0);
        auto interval = std::chrono::duration<double>(request.params.value("interval", 0.0));
        for (int i = 1; i <= count; ++i) {
            std::this_thread::sleep_for(interval);
            reply.progress({{"step", i}});
        }
        reply.result({{"steps", count}});
    });
    registry.add("test.sleep", "b", [](const worker::Request& request, worker::Reply& reply) {
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(request.params.value("seconds", 0.0));
        // Checks for cancellation every 10 ms and answers Cancelled itself instead of a result.
        while (std::chrono::steady_clock::now() < until) {
            if (reply.isCancelled()) {
                reply.error("Cancelled");
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        reply.result({{"slept", true}});
    });
    registry.add("test.print", "a", [](const worker::Request&, worker::Reply& reply) {
        std::printf("noise a library printed without a newline");
        std::fflush(stdout);
        reply.result({{"printed", true}});
    });
    registry.add("test.damaged", "a", [](const worker::Request&, worker::Reply&) {
        throw worker::DamagedModelError("config.json has inconsistent attention heads");
    });
    registry.add("test.crash", "a", [](const worker::Request&, worker::Reply&) { std::abort(); });
    // A runaway answer: one line far longer than any real one.
    registry.add("test.flood", "a", [](const worker::Request&, worker::Reply& reply) {
        // 64 << 20 is 67,108,864 characters.
        reply.result({{"text", std::string(64 << 20, 'x')}});
    });
    registry.add("test.environment", "a", [](const worker::Request& request, worker::Reply& reply) {
        const char* value = std::getenv(request.params.value("name", std::string()).c_str());
        // set tells an unset variable from one set to an empty string.
        reply.result({{"value", value ? value : ""}, {"set", value != nullptr}});
    });
    registry.add("test.pid", "a", [](const worker::Request&, worker::Reply& reply) {
        reply.result({{"pid", static_cast<int>(::getpid())}});
    });
    // Frequent keep-alives let the client's tests use a short silence bound.
    return worker::runWorker(registry, 100ms);
}
