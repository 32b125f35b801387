/*
 * Runs EngineClient against a test worker program that sits next to the test binary. Each test
 * makes a client, sends JSON requests by method name and reads the returned futures through
 * valueOf or errorOf, which turn a future's Outcome into a value or into an error message that can
 * be compared exactly. The tests cover progress callbacks, errors passed back from the worker,
 * cancellation, killed, crashing and frozen workers, the silence and answer time bounds, the
 * environment the worker starts with, and shutdown. A final parameterised suite runs a Python
 * script as the parent of the worker, kills it, and expects that worker to exit with status 0 by
 * itself.
 */
#include "Core/Outcome.h"
#include "Support/TestSupport.h"
#include "Worker/EngineClient.h"
#include "Worker/WorkerEnvironment.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

// Only the path and the silence bound are set, so any further Options field keeps its default.
// Tests that pass 500ms shorten the bound so that a worker that stops answering is noticed within
// the test's 5 s limits.
EngineClient::Options testWorker(std::chrono::milliseconds silenceTimeout = 10s) {
    return {QCoreApplication::applicationDirPath() + "/orlavine-test-worker", silenceTimeout};
}

// Turns an error into a test failure that carries its message and returns an empty object, so the
// caller's comparison fails as well instead of the exception escaping the test.
QJsonObject valueOf(QFuture<QJsonObject> future) {
    auto outcome = Outcome<QJsonObject>::fromFuture(std::move(future));
    if (outcome.hasError()) {
        try {
            outcome.rethrow();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        return {};
    }
    EXPECT_TRUE(outcome.hasValue());
    return outcome.hasValue() ? outcome.value() : QJsonObject{};
}

// Gives the EngineError message, or a fixed marker when the request succeeded or failed with
// another exception type, so that a wrong kind of failure shows up as a mismatched string.
std::string errorOf(QFuture<QJsonObject> future) {
    auto outcome = Outcome<QJsonObject>::fromFuture(std::move(future));
    if (!outcome.hasError())
        return "no error";
    try {
        outcome.rethrow();
    } catch (const EngineError& error) {
        return error.what();
    } catch (...) {
        return "not an EngineError";
    }
    return {};
}

// Returns 0 when the request fails, because a missing "pid" key converts to 0. Tests also use it
// as a round trip that starts the worker and shows it is answering.
int workerPid(EngineClient& client) {
    return valueOf(client.request("test.pid", {})).value("pid").toInt();
}

// The third argument receives each progress event; all three steps have been collected before the
// result is read. The echo afterwards checks that non-ASCII text survives the round trip
// unchanged.
TEST(EngineClientTest, ReturnsResultsAfterTheirProgress) {
    EngineClient client(testWorker());
    std::vector<int> steps;
    auto result = valueOf(client.request("test.progress", {{"count", 3}}, [&](const QJsonObject& event) {
        steps.push_back(event["step"].toInt());
    }));
    EXPECT_EQ(result, (QJsonObject{{"steps", 3}}));
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(valueOf(client.request("test.echo", {{"text", "naïve"}})), (QJsonObject{{"text", "naïve"}}));
}

// test.print makes the worker write outside the protocol; the echo that follows must still get its
// own answer.
TEST(EngineClientTest, WhatTheWorkerPrintsDoesNotDisturbTheProtocol) {
    EngineClient client(testWorker());
    EXPECT_EQ(valueOf(client.request("test.print", {})), (QJsonObject{{"printed", true}}));
    EXPECT_EQ(valueOf(client.request("test.echo", {{"n", 1}})), (QJsonObject{{"n", 1}}));
}

TEST(EngineClientTest, PassesTheMethodsErrorOn) {
    EngineClient client(testWorker());
    // The worker's message for an unknown method reaches the caller word for word as an
    // EngineError.
    EXPECT_EQ(errorOf(client.request("test.missing", {})), "Unknown method: test.missing");
}

// isDamagedModel separates model-load failures from other errors: true for test.damaged, false for
// an unknown method.
TEST(EngineClientTest, SaysWhenTheModelFilesDoNotLoad) {
    EngineClient client(testWorker());
    auto damaged = Outcome<QJsonObject>::fromFuture(client.request("test.damaged", {}));
    ASSERT_TRUE(damaged.hasError());
    EXPECT_TRUE(isDamagedModel(damaged.error()));
    EXPECT_EQ(errorOf(client.request("test.damaged", {})), "config.json has inconsistent attention heads");
    auto other = Outcome<QJsonObject>::fromFuture(client.request("test.missing", {}));
    ASSERT_TRUE(other.hasError());
    EXPECT_FALSE(isDamagedModel(other.error()));
}

TEST(EngineClientTest, CancellingTheFutureStopsTheRequestInTheWorker) {
    EngineClient client(testWorker());
    auto sleeping = client.request("test.sleep", {{"seconds", 30}});
    workerPid(client);
    sleeping.cancel();
    // Only runs once the cancelled sleep on the same worker queue has stopped.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(valueOf(client.request("test.sleep", {{"seconds", 0.01}})), (QJsonObject{{"slept", true}}));
    // Five seconds is far below the 30 s sleep, so passing shows the cancelled sleep was stopped
    // rather than left to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(EngineClientTest, AWorkerKilledDuringARequestFailsItAndTheNextRequestStartsAFreshOne) {
    EngineClient client(testWorker());
    auto first = workerPid(client);
    auto sleeping = client.request("test.sleep", {{"seconds", 30}});
    ::kill(first, SIGKILL);
    // The pending request fails instead of waiting 30 s, and the next request has to start a new
    // worker process, so its pid differs from the first and is not 0.
    EXPECT_EQ(errorOf(sleeping), "The on-device engine stopped unexpectedly");
    auto second = workerPid(client);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
}

TEST(EngineClientTest, AWorkerThatCrashesFailsEveryPendingRequest) {
    EngineClient client(testWorker());
    auto sleeping = client.request("test.sleep", {{"seconds", 30}});
    auto crashing = client.request("test.crash", {});
    // Both the crashing request and the unrelated sleep queued on the same worker fail with the
    // same message; the echo then succeeds on a replacement worker.
    EXPECT_EQ(errorOf(crashing), "The on-device engine stopped unexpectedly");
    EXPECT_EQ(errorOf(sleeping), "The on-device engine stopped unexpectedly");
    EXPECT_EQ(valueOf(client.request("test.echo", {{"again", true}})), (QJsonObject{{"again", true}}));
}

TEST(EngineClientTest, ARunawayAnswerEndsTheWorkerInsteadOfFillingMemory) {
    EngineClient client(testWorker());
    auto first = workerPid(client);
    // test.flood sends an answer too long to be one; the client reports it and ends the worker, so
    // the next pid differs.
    EXPECT_EQ(errorOf(client.request("test.flood", {})),
              "The on-device engine sent an answer too long to be one");
    EXPECT_NE(workerPid(client), first);
}

TEST(EngineClientTest, ARequestThatRunsLongerThanTheSilenceBoundIsKeptAlive) {
    EngineClient client(testWorker(500ms));
    // The 2 s sleep is four times the 500 ms silence bound, yet it succeeds, because the worker's
    // periodic alive messages keep the client from treating it as silent.
    EXPECT_EQ(valueOf(client.request("test.sleep", {{"seconds", 2}})), (QJsonObject{{"slept", true}}));
}

TEST(EngineClientTest, AWorkerThatStopsAnsweringIsReplaced) {
    EngineClient client(testWorker(500ms));
    auto first = workerPid(client);
    auto sleeping = client.request("test.sleep", {{"seconds", 30}});
    ::kill(first, SIGSTOP);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf(sleeping), "The on-device engine stopped responding");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(workerPid(client), first);
}

// The test worker says it is alive every 100 ms, far inside the silence bound, however long a method runs.
TEST(EngineClientTest, ARequestStuckWhileTheWorkerKeepsSayingItIsAliveIsEnded) {
    // The third field is the answer bound. With silence at 60 s, only the 1 s answer bound can end
    // the 120 s sleep, and the 60 s check shows it did so.
    EngineClient client({QCoreApplication::applicationDirPath() + "/orlavine-test-worker", 60s, 1s});
    auto first = workerPid(client);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf(client.request("test.sleep", {{"seconds", 120}})),
              "The on-device engine took too long to answer");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_NE(workerPid(client), first);
}

TEST(EngineClientTest, ARequestThatKeepsReportingProgressOutlastsTheAnswerBound) {
    // Twenty steps 0.25 s apart take about 5 s, more than the 2 s answer bound, yet the request
    // completes, so progress events keep the answer bound from ending it.
    EngineClient client({QCoreApplication::applicationDirPath() + "/orlavine-test-worker", 60s, 2s});
    EXPECT_EQ(valueOf(client.request("test.progress", {{"count", 20}, {"interval", 0.25}})),
              (QJsonObject{{"steps", 20}}));
}

// Sets or clears an environment variable of this process for one scope.
class ScopedVariable {
public:
    // The current state is captured before anything changes; a null value unsets the variable
    // instead of setting it.
    ScopedVariable(const char* name, const char* value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name)) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Puts back the earlier value, which may be empty, or unsets the variable if it was not set,
    // so a variable that was set but empty stays set.
    ~ScopedVariable() {
        if (m_had)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }
    // Copying is removed so that each captured state is restored exactly once.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals and kWorkerEnvironment entries.
    const char* m_name;
    bool m_had;
    QByteArray m_previous;
};

QString workerVariable(EngineClient& client, const char* name) {
    // The worker reads the variable from its own environment, so this shows what it was started
    // with.
    return valueOf(client.request("test.environment", {{"name", name}})).value("value").toString();
}

// The worker starts with the engine's settings where the application's environment has none, keeps the
// ones it has, and gets the rest of that environment too.
TEST(EngineClientTest, TheWorkerStartsWithTheEngineSettings) {
    // A variable that is not an engine setting, used to check that the rest of the environment is
    // passed on.
    const ScopedVariable passed("ORLAVINE_TEST_PASSED_ON", "yes");
    for (const auto& [name, value] : kWorkerEnvironment) {
        // Each engine setting is tried twice: unset in this process, where the worker must get
        // kWorkerEnvironment's value, and set to "42", which the worker must keep.
        for (const char* own : {static_cast<const char*>(nullptr), "42"}) {
            const ScopedVariable application(name, own);
            // A new client, and so a new worker, is made in each case because a process's
            // environment is fixed when it starts.
            EngineClient client(testWorker());
            EXPECT_EQ(workerVariable(client, name), QString::fromUtf8(own ? own : value)) << name;
            EXPECT_EQ(workerVariable(client, "ORLAVINE_TEST_PASSED_ON"), "yes");
        }
    }
}

TEST(EngineClientTest, AMissingWorkerProgramFailsTheRequest) {
    // A program path that does not exist; the 1 s bounds keep the failing attempt short.
    EngineClient client({"/nonexistent/orlavine-engine", 1s, 1s});
    EXPECT_NE(errorOf(client.request("test.echo", {})).find("could not be started"), std::string::npos);
}

TEST(EngineClientTest, ShuttingDownFailsWhatIsPending) {
    // The future is declared outside the block so that it outlives the client whose destruction
    // fails it.
    QFuture<QJsonObject> sleeping;
    {
        EngineClient client(testWorker());
        sleeping = client.request("test.sleep", {{"seconds", 30}});
        // Makes sure the worker is running, and has the sleep pending, before the client is
        // destroyed.
        workerPid(client);
    }
    EXPECT_EQ(errorOf(sleeping), "The on-device engine was shut down");
}

// Stands in for the application: starts the worker with a long request running, and with "leak" hands a
// copy of the worker's input to a process of its own, as a descriptor leaked to another program would.
// Prints the worker's pid, then that process's (or 0), and waits to be killed.
const char* const kApplication = R"(
import os, subprocess, sys, time
worker = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
worker.stdin.write(b'{"id": "1", "method": "test.pid", "params": {}}\n'
                   b'{"id": "2", "method": "test.sleep", "params": {"seconds": 300}}\n')
worker.stdin.flush()
worker.stdout.readline()
holder = 0
if sys.argv[2] == "leak":
    holder = os.fork()
    if holder == 0:
        time.sleep(300)
        os._exit(0)
print(worker.pid, holder, flush=True)
time.sleep(300)
)";

// One way for the worker's parent to end: name becomes the test name, signal is sent to the
// parent, and inputLeaked makes a forked process hold a copy of the worker's input pipe, so that
// pipe does not close when the parent dies.
struct ParentEnd {
    const char* name;
    int signal;
    bool inputLeaked;
};

class WorkerWhenTheApplicationEnds : public ::testing::TestWithParam<ParentEnd> {};

// A worker that outlived the application once went on downloading a model nobody would use.
TEST_P(WorkerWhenTheApplicationEnds, EndsByItself) {
    // The orphaned worker becomes this process's child, so its end can be waited for and its status read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QProcess application;
    application.start("/usr/bin/python3",
                      {"-c", kApplication, QCoreApplication::applicationDirPath() + "/orlavine-test-worker",
                       GetParam().inputLeaked ? "leak" : "no"});
    ASSERT_TRUE(application.waitForStarted());
    // Waits up to 20 s for the script's line of two pids.
    ASSERT_TRUE(waitUntil([&] { return application.canReadLine(); }, 20s));
    auto pids = QString::fromUtf8(application.readLine()).split(' ');
    ASSERT_EQ(pids.size(), 2);
    const pid_t worker = pids[0].toInt();
    // The second pid ends the line, so the newline is trimmed before conversion; 0 means nothing
    // was forked.
    const pid_t holder = pids[1].trimmed().toInt();
    ASSERT_GT(worker, 0);

    ::kill(pid_t(application.processId()), GetParam().signal);
    application.waitForFinished();
    int status = 0;
    // WNOHANG lets waitUntil poll; reaping works only because the subreaper makes the orphaned
    // worker this process's child.
    bool ended = waitUntil([&] { return ::waitpid(worker, &status, WNOHANG) == worker; }, 20s);
    // The holder is ended only after the wait, so during it the worker's input stays open in the
    // leak cases.
    if (holder > 0) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    // A worker still running is killed and reaped so that it does not outlive the test run.
    if (!ended) {
        ::kill(worker, SIGKILL);
        ::waitpid(worker, nullptr, 0);
        FAIL() << "the worker outlived the application";
    }
    // Its requests cancelled, it returned from main rather than being killed.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Three cases: killed with nothing else holding the input, and killed or terminated while another
// process holds it.
INSTANTIATE_TEST_SUITE_P(Ends, WorkerWhenTheApplicationEnds,
                         ::testing::Values(ParentEnd{"Killed", SIGKILL, false},
                                           ParentEnd{"KilledWithItsInputHeldElsewhere", SIGKILL, true},
                                           ParentEnd{"TerminatedWithItsInputHeldElsewhere", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
