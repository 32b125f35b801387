/*
 * Runs a PulseAudio server inside one directory. The constructor prepares an owner-only runtime
 * folder and a startup script that opens a socket and a default null sink in that directory.
 * start() launches the daemon with the directory as its home and runtime folder, then polls it
 * with pactl until it answers. freeze, thaw and kill act on the running process directly, and the
 * destructor thaws and then kills it.
 */
#include "Support/SoundServerProcess.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <utility>

using namespace std::chrono_literals;

SoundServerProcess::SoundServerProcess(QString directory) : m_directory(std::move(directory)) {
    QDir().mkpath(m_directory + "/xdg");
    // Owner-only access, the mode a runtime folder is expected to have.
    QFile::setPermissions(m_directory + "/xdg", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // With .fail the server stops when any later script line fails. A module that does not load
    // then shows up as start() returning false, rather than as a running server missing its socket
    // or sink.
    writeFile(m_directory + "/test.pa",
              QString(".fail\n"
                      "load-module module-native-protocol-unix auth-anonymous=1 socket=%1/pulse.sock\n"
                      "load-module module-null-sink sink_name=vsink\n"
                      "set-default-sink vsink\n")
                  .arg(m_directory)
                  .toUtf8());
}

SoundServerProcess::~SoundServerProcess() {
    thaw();
    kill();
}

QString SoundServerProcess::address() const {
    return "unix:" + m_directory + "/pulse.sock";
}

bool SoundServerProcess::start() {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", m_directory);
    environment.insert("XDG_RUNTIME_DIR", m_directory + "/xdg");
    // On the shared session bus the shared server owns the sound server's name already, and a second
    // daemon that sees it there stops.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    // Keeps the daemon from reaching a display.
    environment.remove("DISPLAY");
    m_process.setProcessEnvironment(environment);
    // Idles out after half a minute only when the test program died without stopping it.
    m_process.start("pulseaudio",
                    {"-n", "-F", m_directory + "/test.pa", "--daemonize=no", "--exit-idle-time=30",
                     "--use-pid-file=no", "--log-target=file:" + m_directory + "/pulse.log"});
    // Each pactl info call may take up to five seconds, and the whole wait gives up after ten. The
    // server counts as started only once a call exits normally with code 0.
    return waitUntil(
        [&] {
            QProcess info;
            info.start("pactl", {"--server=" + address(), "info"});
            return info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit &&
                   info.exitCode() == 0;
        },
        10s);
}

void SoundServerProcess::kill() {
    m_process.kill();
    m_process.waitForFinished();
}

void SoundServerProcess::freeze() {
    if (m_process.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
}

void SoundServerProcess::thaw() {
    if (m_process.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
}
