#pragma once

#include "Platform/Wayland/WaylandConnection.h"
#include "Support/TestSupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// The headless sway of the test services, made this process's Wayland display.
class SwaySession : public ::testing::Test {
protected:
    void SetUp() override {
        const QByteArray display = qgetenv("ORLAVINE_TEST_WAYLAND_DISPLAY");
        ASSERT_FALSE(display.isEmpty()) << "the test services are not running (tests/test-services.sh)";
        qputenv("WAYLAND_DISPLAY", display);
        qputenv("SWAYSOCK", qgetenv("ORLAVINE_TEST_SWAYSOCK"));
    }

    // A tool of the session (wl-paste, swaymsg, grim) run to its end while this process goes on answering
    // the compositor (a paste reads from us): its standard output.
    static QByteArray run(const QString& program, const QStringList& arguments,
                          const QByteArray& input = {}) {
        QProcess process;
        process.start(program, arguments);
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(waitUntil([&process] { return process.state() == QProcess::NotRunning; },
                              std::chrono::seconds(30)))
            << program.toStdString();
        EXPECT_EQ(process.exitCode(), 0)
            << program.toStdString() << ": " << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

public:
    // A connection of its own to the test sway, its globals known; nothing, failing the test, otherwise.
    static std::unique_ptr<WaylandConnection> readyConnection() {
        auto connection = WaylandConnection::connect();
        EXPECT_NE(connection, nullptr);
        if (!connection)
            return nullptr;
        QSignalSpy ready(connection.get(), &WaylandConnection::ready);
        EXPECT_TRUE(ready.wait());
        return connection->isReady() ? std::move(connection) : nullptr;
    }

protected:
    static QJsonDocument swaymsg(const QString& type, const QStringList& arguments = {}) {
        return QJsonDocument::fromJson(run("swaymsg", QStringList{"-r", "-t", type} + arguments));
    }
};
