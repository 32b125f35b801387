#pragma once

#include "Core/LogSink.h"
#include "Core/SerialQueue.h"

#include <QString>
#include <atomic>
#include <memory>

// The application's one logger. Every line goes to the installed sink (the system log) and, but for
// debug lines, to orlavine.log in the log folder. File writes run on a queue of their own in the order
// the lines were logged, so no caller waits for the disk; the queue is drained when the logger goes.
class Logger {
public:
    Logger(QString logDirectory, QString version, std::unique_ptr<LogSink> sink = {});
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Logs under $XDG_STATE_HOME/<display name>/; lines reach the system log once a sink is installed.
    static Logger& shared();

    void installSink(std::unique_ptr<LogSink> sink);

    void error(const QString& message);
    void warn(const QString& message);
    void info(const QString& message);
    void debug(const QString& message);

    // Creates the folder and file, rotates a file of 5 MiB or more, writes the version banner.
    void bootstrap();

    const QString& logDirectory() const { return m_logDirectory; }
    const QString& logFile() const { return m_logFile; }

    static constexpr qint64 kRotationSize = 5 * 1024 * 1024;
    // The most characters of an outside value (a setting, a file's text) that a line quotes.
    static constexpr qsizetype kQuotedLength = 200;

    // An outside value as a line quotes it: on one line, and cut to kQuotedLength characters with the
    // number left out, so a damaged file cannot flood the log.
    static QString quoted(const QString& value);

private:
    void log(LogSink::Type type, const char* tag, const QString& message);
    void rotateIfNeeded() const;
    void append(const char* tag, const std::string& message) const;

    const QString m_logDirectory;
    const QString m_logFile;
    const QString m_version;
    std::atomic<std::shared_ptr<LogSink>> m_sink;
    // Last member: destroyed first, so the queued lines are written while the rest still exists.
    SerialQueue m_writes;
};
