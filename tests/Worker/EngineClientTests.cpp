#include "Core/Outcome.h"
#include "Worker/EngineClient.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <signal.h>

using namespace std::chrono_literals;

namespace {

EngineClient::Options testWorker(std::chrono::milliseconds silenceTimeout = 10s) {
    return {QCoreApplication::applicationDirPath() + "/orlavine-test-worker", silenceTimeout};
}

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

int workerPid(EngineClient& client) {
    return valueOf(client.request("test.pid", {})).value("pid").toInt();
}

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

TEST(EngineClientTest, WhatTheWorkerPrintsDoesNotDisturbTheProtocol) {
    EngineClient client(testWorker());
    EXPECT_EQ(valueOf(client.request("test.print", {})), (QJsonObject{{"printed", true}}));
    EXPECT_EQ(valueOf(client.request("test.echo", {{"n", 1}})), (QJsonObject{{"n", 1}}));
}

TEST(EngineClientTest, PassesTheMethodsErrorOn) {
    EngineClient client(testWorker());
    EXPECT_EQ(errorOf(client.request("test.missing", {})), "Unknown method: test.missing");
}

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
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(EngineClientTest, AWorkerKilledDuringARequestFailsItAndTheNextRequestStartsAFreshOne) {
    EngineClient client(testWorker());
    auto first = workerPid(client);
    auto sleeping = client.request("test.sleep", {{"seconds", 30}});
    ::kill(first, SIGKILL);
    EXPECT_EQ(errorOf(sleeping), "The on-device engine stopped unexpectedly");
    auto second = workerPid(client);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
}

TEST(EngineClientTest, AWorkerThatCrashesFailsEveryPendingRequest) {
    EngineClient client(testWorker());
    auto sleeping = client.request("test.sleep", {{"seconds", 30}});
    auto crashing = client.request("test.crash", {});
    EXPECT_EQ(errorOf(crashing), "The on-device engine stopped unexpectedly");
    EXPECT_EQ(errorOf(sleeping), "The on-device engine stopped unexpectedly");
    EXPECT_EQ(valueOf(client.request("test.echo", {{"again", true}})), (QJsonObject{{"again", true}}));
}

TEST(EngineClientTest, ARequestThatRunsLongerThanTheSilenceBoundIsKeptAlive) {
    EngineClient client(testWorker(500ms));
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

TEST(EngineClientTest, AMissingWorkerProgramFailsTheRequest) {
    EngineClient client({"/nonexistent/orlavine-engine", 1s});
    EXPECT_NE(errorOf(client.request("test.echo", {})).find("could not be started"), std::string::npos);
}

TEST(EngineClientTest, ShuttingDownFailsWhatIsPending) {
    QFuture<QJsonObject> sleeping;
    {
        EngineClient client(testWorker());
        sleeping = client.request("test.sleep", {{"seconds", 30}});
        workerPid(client);
    }
    EXPECT_EQ(errorOf(sleeping), "The on-device engine was shut down");
}

} // namespace
