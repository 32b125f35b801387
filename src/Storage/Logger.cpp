/*
 * Every log call writes to the system log at once and queues a tagged line. One background thread,
 * started in the constructor, pops lines under m_mutex and appends each one to the log file
 * outside the lock, so callers wait only for the queue. flush waits on m_drained until the queue
 * is empty and no write is in progress. The destructor sets m_stopping, wakes the writer and joins
 * it after the remaining lines are written. bootstrap prepares the folder and file and rotates
 * them before the first banner.
 */
#include "Storage/Logger.h"

#include "App/BundleInfo.h"
#include "Platform/Desktop/FileManagerReveal.h"
#include "Platform/SystemLog/JournalSystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString stateHome() {
    // An empty XDG_STATE_HOME counts as unset.
    auto fromEnvironment = qEnvironmentVariable("XDG_STATE_HOME");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir::homePath() + "/.local/state";
}

void moveIgnoringFailure(const QString& from, const QString& to) {
    // Early rotations have no older file to move, so a failed rename is expected.
    QFile::rename(from, to);
}

} // namespace

// m_writer is declared last, so every member it uses is built before the thread starts.
Logger::Logger(QString logDirectory, QString version, std::unique_ptr<SystemLog> systemLog)
    : m_logDirectory(std::move(logDirectory)), m_logFile(m_logDirectory + "/orlavine.log"),
      m_version(std::move(version)), m_systemLog(std::move(systemLog)), m_writer([this] { writeLoop(); }) {}

Logger::~Logger() {
    {
        // The flag is set under the lock so the writer cannot miss it between checking its
        // predicate and waiting.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

Logger& Logger::shared() {
    // Built on the first call; Logger cannot be copied, so returning it from the lambda relies on
    // C++17 guaranteed copy elision.
    static Logger logger = [] {
        auto bundle = BundleInfo::main();
        return Logger(stateHome() + "/" + bundle.displayName(), bundle.shortVersion(),
                      std::make_unique<JournalSystemLog>(bundle.bundleIdentifier().toStdString(), "app"));
    }();
    return logger;
}

void Logger::error(const QString& message) {
    log(SystemLog::Type::Error, "ERROR", message);
}

void Logger::warn(const QString& message) {
    // Warnings reach the system log as errors; only the file tag tells them apart.
    log(SystemLog::Type::Error, "WARN", message);
}

void Logger::info(const QString& message) {
    log(SystemLog::Type::Info, "INFO", message);
}

void Logger::debug(const QString& message) {
    // Debug lines are never queued for the file.
    if (m_systemLog->isEnabled(SystemLog::Type::Debug))
        m_systemLog->write(SystemLog::Type::Debug, message.toStdString());
}

void Logger::log(SystemLog::Type type, const char* tag, const QString& message) {
    auto text = message.toStdString();
    if (m_systemLog->isEnabled(type))
        m_systemLog->write(type, text);
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back({tag, std::move(text)});
    }
    m_wake.notify_one();
}

void Logger::bootstrap() {
    QDir().mkpath(m_logDirectory);
    // Creates an empty file, since append opens without O_CREAT.
    if (!QFileInfo::exists(m_logFile)) {
        QFile file(m_logFile);
        file.open(QIODevice::WriteOnly);
    }
    rotateIfNeeded();
    info("Orlavine booting up, version " + m_version);
}

void Logger::rotateIfNeeded() const {
    QFileInfo info(m_logFile);
    if (!info.exists() || info.size() < kRotationSize)
        return;
    // Keeps three old files: .3 is dropped, .2 becomes .3, .1 becomes .2, the current file becomes
    // .1, and a new empty file follows. Runs only from bootstrap.
    QFile::remove(m_logFile + ".3");
    moveIgnoringFailure(m_logFile + ".2", m_logFile + ".3");
    moveIgnoringFailure(m_logFile + ".1", m_logFile + ".2");
    moveIgnoringFailure(m_logFile, m_logFile + ".1");
    QFile file(m_logFile);
    file.open(QIODevice::WriteOnly);
}

void Logger::revealLogFile() const {
    revealInFileManager(m_logFile);
}

void Logger::flush() {
    std::unique_lock lock(m_mutex);
    // m_writing is part of the predicate, so a line already popped but still being written still
    // counts.
    m_drained.wait(lock, [this] { return m_pending.empty() && !m_writing; });
}

void Logger::writeLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
        // Pending lines are still written after a stop; the loop returns only once stopping with
        // an empty queue, waking any flush waiters first.
        if (m_pending.empty()) {
            m_drained.notify_all();
            return;
        }
        auto line = std::move(m_pending.front());
        m_pending.pop_front();
        m_writing = true;
        // Unlocked during the disk write so loggers are not blocked on it.
        lock.unlock();
        append(line);
        lock.lock();
        m_writing = false;
        if (m_pending.empty())
            m_drained.notify_all();
    }
}

void Logger::append(const Line& line) const {
    auto timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    auto bytes = timestamp + " " + line.tag + " " + line.message + "\n";
    // Opening without O_CREAT: a log file deleted while running stays gone until the next launch.
    int fd = ::open(QFile::encodeName(m_logFile).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    const char* data = bytes.data();
    size_t remaining = bytes.size();
    while (remaining > 0) {
        auto written = ::write(fd, data, remaining);
        // Stops on an error or a zero-byte write, dropping the rest of the line.
        if (written <= 0)
            break;
        data += written;
        remaining -= static_cast<size_t>(written);
    }
    ::close(fd);
}
