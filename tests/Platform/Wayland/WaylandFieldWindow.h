/*
 * Runs the TestFieldWindow program from the test binary's folder as a Wayland client of the test
 * sway and collects its standard output line by line. The constructor starts it and waits,
 * spinning the event loop, until sway reports it focused, it has printed a window: line and its
 * last focus: line says in. The accessors then read the collected lines: the last text: line is
 * the field's contents, and each key: line is one key it got. send writes a line to its standard
 * input. The destructor closes that input and waits before killing it.
 */
#pragma once

#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

// TestFieldWindow, reporting keys and focus, as a native Wayland client of the test sway, focused once sway
// shows it. The lines it prints are collected while the event loop runs.
class WaylandFieldWindow {
public:
    static constexpr std::chrono::seconds kPatience{20};

    WaylandFieldWindow() {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).chopped(1);
        });
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "wayland");
        // Without DISPLAY the client cannot reach X11, so it stays a native Wayland client.
        environment.remove("DISPLAY");
        m_process.setProcessEnvironment(environment);
        // Its standard error goes to the test's own, leaving standard output for the report lines
        // alone.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationDirPath() + "/TestFieldWindow", {"--report-input"});
        EXPECT_TRUE(waitUntil([] { return focusedNode().value("app_id").toString() == "TestFieldWindow"; },
                              kPatience))
            << "the field never had the focus";
        EXPECT_TRUE(waitUntil([this] { return !lastWithPrefix("window:").isNull(); }, kPatience));
        // sway focusing the window is not yet the client knowing it has the keyboard.
        EXPECT_TRUE(waitUntil([this] { return lastWithPrefix("focus:") == "in"; }, kPatience))
            << "the field never took the keyboard";
    }
    ~WaylandFieldWindow() {
        m_process.closeWriteChannel();
        // First waits up to three seconds for an exit after closed input, then kills it and waits
        // again to reap it.
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    QString text() const {
        const QString last = lastWithPrefix("text:");
        // Until the first text: line, the field holds its starting text Hello.
        return last.isNull() ? QString("Hello") : last;
    }
    QStringList keys() const {
        QStringList found;
        for (const QString& line : m_lines) {
            if (line.startsWith("key:"))
                found << line.mid(4);
        }
        return found;
    }
    void send(const QString& line) { m_process.write((line + "\n").toUtf8()); }
    bool printed(const QString& line) const { return m_lines.contains(line); }
    qint64 processId() const { return m_process.processId(); }

    // sway's focused window, from its tree.
    static QJsonObject focusedNode() {
        QProcess swaymsg;
        swaymsg.start("swaymsg", {"-r", "-t", "get_tree"});
        // The wait's result is not checked. Empty or partial output parses to an empty object, so
        // no node is found.
        waitUntil([&swaymsg] { return swaymsg.state() == QProcess::NotRunning; }, kPatience);
        return focusedIn(QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object());
    }

private:
    static QJsonObject focusedIn(const QJsonObject& node) {
        if (node.value("focused").toBool())
            return node;
        // sway keeps floating windows in floating_nodes apart from the tiled nodes, so both lists
        // are searched depth first.
        for (const char* children : {"nodes", "floating_nodes"}) {
            for (const auto& child : node.value(children).toArray()) {
                QJsonObject found = focusedIn(child.toObject());
                if (!found.isEmpty())
                    return found;
            }
        }
        return {};
    }

    QString lastWithPrefix(const QString& prefix) const {
        // Searched from the end so that the latest report wins. A null string means the prefix
        // never appeared, unlike an empty value after it.
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
            if (it->startsWith(prefix))
                return it->mid(prefix.size());
        }
        return {};
    }

    QProcess m_process;
    QStringList m_lines;
};
