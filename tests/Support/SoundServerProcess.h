#pragma once

#include <QProcess>
#include <QString>

// A PulseAudio server of one test's own, with the null sink "vsink" as its default output, so a test
// can listen to what it plays, kill the server or freeze it without reaching the tests that share the
// private server.
class SoundServerProcess {
public:
    explicit SoundServerProcess(QString directory);
    ~SoundServerProcess();
    SoundServerProcess(const SoundServerProcess&) = delete;
    SoundServerProcess& operator=(const SoundServerProcess&) = delete;

    // What PULSE_SERVER names to reach it; valid before start().
    QString address() const;
    // False when it does not answer within ten seconds.
    bool start();
    void kill();
    // Stops answering without going away, until thaw().
    void freeze();
    void thaw();

private:
    QString m_directory;
    QProcess m_process;
};
