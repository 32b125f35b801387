#pragma once

#include "Platform/SystemLog/SystemLog.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// The application's one logger. Every line goes to the system log and, but for debug lines, to
// orlavine.log in the log folder. File writes happen on a background writer thread in the order
// the lines were queued, so no caller waits for the disk; the queue is drained when the logger goes.
class Logger {
public:
    Logger(QString logDirectory, QString version, std::unique_ptr<SystemLog> systemLog);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Logs under $XDG_STATE_HOME/<display name>/, the system log tagged with the bundle identifier.
    static Logger& shared();

    void error(const QString& message);
    void warn(const QString& message);
    void info(const QString& message);
    void debug(const QString& message);

    // Creates the folder and file, rotates a file of 5 MiB or more, writes the version banner.
    void bootstrap();
    void revealLogFile() const;
    // Blocks until every line queued so far has been written.
    void flush();

    const QString& logDirectory() const { return m_logDirectory; }
    const QString& logFile() const { return m_logFile; }

    static constexpr qint64 kRotationSize = 5 * 1024 * 1024;

private:
    struct Line {
        const char* tag;
        std::string message;
    };

    void log(SystemLog::Type type, const char* tag, const QString& message);
    void rotateIfNeeded() const;
    void writeLoop();
    void append(const Line& line) const;

    const QString m_logDirectory;
    const QString m_logFile;
    const QString m_version;
    const std::unique_ptr<SystemLog> m_systemLog;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<Line> m_pending;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_writer;
};
