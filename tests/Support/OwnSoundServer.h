#pragma once

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

// A sound server of each test's own: the tests load sources, change the defaults, mute every other
// stream and kill the server, none of which may reach the tests that share the private server.
class OwnSoundServer {
public:
    explicit OwnSoundServer(const QString& directory) : m_directory(directory) {
        QDir().mkpath(directory + "/xdg");
        QFile::setPermissions(directory + "/xdg", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(directory + "/test.pa",
                  QString(".fail\n"
                          "load-module module-native-protocol-unix auth-anonymous=1 socket=%1/pulse.sock\n"
                          "load-module module-stream-restore\n"
                          "load-module module-null-sink sink_name=vsink\n"
                          "load-module module-remap-source source_name=vmic master=vsink.monitor "
                          "source_properties=\"device.description=VirtualMic device.bus=usb\"\n"
                          "set-default-sink vsink\n"
                          "set-default-source vmic\n")
                      .arg(directory)
                      .toUtf8());
    }
    ~OwnSoundServer() { kill(); }

    QString address() const { return "unix:" + m_directory + "/pulse.sock"; }
    bool start() {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", m_directory);
        environment.insert("XDG_RUNTIME_DIR", m_directory + "/xdg");
        // The saved stream settings of this server alone.
        environment.insert("XDG_CONFIG_HOME", m_directory + "/config");
        environment.insert("PULSE_STATE_PATH", m_directory + "/state");
        // On the shared session bus the shared server already owns the sound server's name, and a
        // second daemon that sees it there stops.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.remove("DISPLAY");
        m_process.setProcessEnvironment(environment);
        // Idle for half a minute only when this test program has died without stopping it.
        m_process.start("pulseaudio",
                        {"-n", "-F", m_directory + "/test.pa", "--daemonize=no", "--exit-idle-time=30",
                         "--use-pid-file=no", "--log-target=file:" + m_directory + "/pulse.log"});
        return waitUntil(
            [&] {
                QProcess pactl;
                pactl.start("pactl", {"--server=" + address(), "info"});
                return pactl.waitForFinished(20000) && pactl.exitCode() == 0;
            },
            std::chrono::seconds(10));
    }
    void kill() {
        m_process.kill();
        m_process.waitForFinished();
    }
    // A server that stops answering without going away.
    void freeze() { ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP); }
    void thaw() { ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT); }

private:
    QString m_directory;
    QProcess m_process;
};

// Points this process, and the programs it starts, at a server of its own for one test.
class OwnSoundServerScope {
public:
    explicit OwnSoundServerScope(OwnSoundServer& server) : m_previous(qgetenv("PULSE_SERVER")) {
        m_started = server.start();
        qputenv("PULSE_SERVER", server.address().toUtf8());
    }
    ~OwnSoundServerScope() { qputenv("PULSE_SERVER", m_previous); }
    OwnSoundServerScope(const OwnSoundServerScope&) = delete;
    OwnSoundServerScope& operator=(const OwnSoundServerScope&) = delete;
    bool started() const { return m_started; }

private:
    QByteArray m_previous;
    bool m_started = false;
};
