/*
 * Tests worker::RequestLoop by registering handlers on two named queues, feeding JSON request
 * lines through handleLine and collecting written lines in Output. They check that replies carry
 * the request id, that progress precedes one result and later replies are dropped, that bad
 * requests and failing handlers become error lines, that each queue runs in order while queues run
 * side by side, and that cancel lines and close stop work.
 */
#include "worker/RequestLoop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Collects what the loop writes and lets a test wait for it.
class Output {
public:
    // Every line the loop writes is parsed and appended under the mutex, then waiters are woken.
    worker::RequestLoop::LineWriter writer() {
        return [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(json::parse(line));
            m_changed.notify_all();
        };
    }
    // Waits up to 5 s and returns whatever has arrived, possibly fewer than count lines, so
    // callers check the size themselves.
    std::vector<json> waitFor(size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 5s, [&] { return m_lines.size() >= count; });
        return m_lines;
    }
    // True once an equal line has arrived, false after 5 s.
    bool waitForLine(const json& expected) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, 5s, [&] { return std::find(m_lines.begin(), m_lines.end(), expected) != m_lines.end(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<json> m_lines;
};

// params defaults to an empty JSON object.
std::string request(const std::string& id, const std::string& method, const json& params = json::object()) {
    return json{{"id", id}, {"method", method}, {"params", params}}.dump();
}

class RequestLoopTest : public ::testing::Test {
protected:
    // Handlers on queues a and b; gate blocks until m_opener is set, which open does from queue b,
    // and untilCancelled polls every 5 ms for up to 5 s.
    RequestLoopTest() {
        m_registry.add("echo", "a",
                       [](const worker::Request& r, worker::Reply& reply) { reply.result(r.params); });
        // After the first result, the later result, error and progress must all be dropped by the
        // loop.
        m_registry.add("steps", "a", [](const worker::Request&, worker::Reply& reply) {
            reply.progress({{"step", 1}});
            reply.progress({{"step", 2}});
            reply.result("done");
            reply.result("again");
            reply.error("late");
            reply.progress({{"step", 3}});
        });
        m_registry.add("throws", "a", [](const worker::Request&, worker::Reply&) {
            throw std::runtime_error("model file missing");
        });
        m_registry.add("damaged", "a", [](const worker::Request&, worker::Reply&) {
            throw worker::DamagedModelError("tensor w has a data range outside the file");
        });
        m_registry.add("silent", "a", [](const worker::Request&, worker::Reply&) {});
        m_registry.add("gate", "a", [this](const worker::Request& r, worker::Reply& reply) {
            m_gate.wait();
            reply.result(r.id);
        });
        m_registry.add("open", "b", [this](const worker::Request&, worker::Reply& reply) {
            m_opener.set_value();
            reply.result("opened");
        });
        m_registry.add("untilCancelled", "b", [](const worker::Request&, worker::Reply& reply) {
            reply.progress("started");
            auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!reply.isCancelled() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            reply.error(reply.isCancelled() ? "stopped" : "never cancelled");
        });
    }

    worker::MethodRegistry m_registry;
    // m_opener is declared before m_gate, which takes its future, and m_loop last, so the loop is
    // destroyed first while the handlers and Output it uses still exist.
    std::promise<void> m_opener;
    std::shared_future<void> m_gate = m_opener.get_future().share();
    Output m_output;
    // Long enough that no keep-alive line appears in these tests' output.
    worker::RequestLoop m_loop{m_registry, m_output.writer(), std::chrono::hours(1)};
};

TEST_F(RequestLoopTest, AnswersWithTheRequestIdProgressFirstAndOnlyOnce) {
    m_loop.handleLine(request("1", "echo", {{"text", "héllo"}}));
    m_loop.handleLine(request("2", "steps"));
    auto lines = m_output.waitFor(4);
    m_loop.close();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (json{{"id", "1"}, {"result", {{"text", "héllo"}}}}));
    EXPECT_EQ(lines[1], (json{{"id", "2"}, {"progress", {{"step", 1}}}}));
    EXPECT_EQ(lines[2], (json{{"id", "2"}, {"progress", {{"step", 2}}}}));
    EXPECT_EQ(lines[3], (json{{"id", "2"}, {"result", "done"}}));
}

struct BadRequest {
    const char* name;
    std::string line;
    json expected;
};

class RequestLoopErrorTest : public RequestLoopTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(RequestLoopErrorTest, AnswersWithAnError) {
    m_loop.handleLine(GetParam().line);
    auto lines = m_output.waitFor(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLoopErrorTest,
    ::testing::Values(
        BadRequest{"notJson", "{oops", {{"error", "Malformed request: not a JSON object"}}},
        BadRequest{"noId", R"({"method": "echo"})", {{"error", "Malformed request: no id"}}},
        BadRequest{"noMethod", R"({"id": "4"})", {{"id", "4"}, {"error", "Malformed request: no method"}}},
        BadRequest{"unknownMethod", request("5", "nope"), {{"id", "5"}, {"error", "Unknown method: nope"}}},
        BadRequest{"methodThrows", request("6", "throws"), {{"id", "6"}, {"error", "model file missing"}}},
        BadRequest{
            "modelDoesNotLoad",
            request("8", "damaged"),
            {{"id", "8"}, {"error", "tensor w has a data range outside the file"}, {"kind", "damagedModel"}}},
        BadRequest{"methodNeverReplies",
                   request("7", "silent"),
                   {{"id", "7"}, {"error", "The method silent ended without a result"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestLoopTest, RunsOneQueueInOrderAndQueuesSideBySide) {
    // gate holds queue a and echo waits behind it; open runs on queue b and releases the gate, so
    // if queues did not run side by side waitFor would time out with fewer lines.
    m_loop.handleLine(request("1", "gate"));
    m_loop.handleLine(request("2", "echo", "second"));
    // "open" is on another queue; the gate only opens when it runs while "gate" still waits.
    m_loop.handleLine(request("3", "open"));
    auto lines = m_output.waitFor(3);
    ASSERT_EQ(lines.size(), 3u);
    std::vector<json> queueA;
    // The reply to request 3 may come at any point, so only queue a's order is compared.
    for (const auto& line : lines) {
        if (line["id"] != "3")
            queueA.push_back(line);
    }
    EXPECT_EQ(queueA,
              (std::vector<json>{{{"id", "1"}, {"result", "1"}}, {{"id", "2"}, {"result", "second"}}}));
}

TEST_F(RequestLoopTest, CancelsRunningAndQueuedRequests) {
    // Request 1 blocks queue a with 2 queued behind it, while 3 runs on queue b; waiting for its
    // started progress ensures 3 is running before the cancels arrive.
    m_loop.handleLine(request("1", "gate"));
    m_loop.handleLine(request("2", "echo", "never"));
    m_loop.handleLine(request("3", "untilCancelled"));
    m_output.waitFor(1);
    m_loop.handleLine(R"({"cancel": "2"})");
    m_loop.handleLine(R"({"cancel": "3"})");
    m_loop.handleLine(R"({"cancel": "unknown"})");
    // The running request sees the cancel and answers stopped.
    auto first = m_output.waitFor(2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1], (json{{"id", "3"}, {"error", "stopped"}}));
    // Once the gate opens, 1 finishes normally and the queued 2 is answered Cancelled instead of
    // running.
    m_opener.set_value();
    auto lines = m_output.waitFor(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], (json{{"id", "1"}, {"result", "1"}}));
    EXPECT_EQ(lines[3], (json{{"id", "2"}, {"error", "Cancelled"}}));
}

TEST_F(RequestLoopTest, CloseCancelsWhatIsRunning) {
    m_loop.handleLine(request("1", "untilCancelled"));
    m_output.waitFor(1);
    // Closing the loop cancels the running handler, which reports stopped.
    m_loop.close();
    auto lines = m_output.waitFor(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], (json{{"id", "1"}, {"error", "stopped"}}));
}

TEST(RequestLoopKeepAliveTest, SaysItIsAliveWhileAMethodRuns) {
    worker::MethodRegistry registry;
    std::promise<void> opener;
    auto gate = opener.get_future().share();
    registry.add("gate", "a", [gate](const worker::Request&, worker::Reply& reply) {
        gate.wait();
        reply.result("opened");
    });
    Output output;
    // With a 10 ms keep-alive, three alive lines must arrive while the handler blocks; waitForLine
    // is used after opening because more alive lines may precede the result.
    worker::RequestLoop loop(registry, output.writer(), 10ms);
    loop.handleLine(request("1", "gate"));
    auto waiting = output.waitFor(3);
    ASSERT_EQ(waiting.size(), 3u);
    for (const auto& line : waiting)
        EXPECT_EQ(line, (json{{"alive", true}}));
    opener.set_value();
    EXPECT_TRUE(output.waitForLine({{"id", "1"}, {"result", "opened"}}));
    loop.close();
}

} // namespace
