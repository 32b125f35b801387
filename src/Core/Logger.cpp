/*
 * Sends each line to the installed sink at once on the caller's thread and, for all but debug
 * lines, queues a timestamped append to the log file on the logger's serial queue. bootstrap
 * prepares the folder and file with owner-only permissions, rotates, then logs the banner. Appends
 * only open an existing file, so until the file exists, lines reach only the sink. The sink is
 * held atomically, so installSink may run while other threads log.
 */
#include "Core/Logger.h"

#include "Core/BundleInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString stateHome() {
    // An unset or empty variable falls back to ~/.local/state.
    auto fromEnvironment = qEnvironmentVariable("XDG_STATE_HOME");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir::homePath() + "/.local/state";
}

void moveIgnoringFailure(const QString& from, const QString& to) {
    // rename fails when the source is missing or the target exists; the result is dropped so
    // rotation carries on.
    QFile::rename(from, to);
}

// The log names every target application and the paths of failures: the user's eyes only.
constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kOwnerOnlyFolder = kOwnerOnlyFile | QFileDevice::ExeOwner;

void createOwnerOnly(const QString& file) {
    // NewOnly makes the open fail on an existing file, so an existing log is left as it is and the
    // permissions apply only to a newly made file.
    QFile(file).open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile);
}

} // namespace

Logger::Logger(QString logDirectory, QString version, std::unique_ptr<LogSink> sink)
    : m_logDirectory(std::move(logDirectory)), m_logFile(m_logDirectory + "/orlavine.log"),
      m_version(std::move(version)), m_sink(std::shared_ptr<LogSink>(std::move(sink))) {}

Logger& Logger::shared() {
    // Built once, on first use; this logger starts without a sink.
    static Logger logger = [] {
        auto bundle = BundleInfo::main();
        return Logger(stateHome() + "/" + bundle.displayName(), bundle.shortVersion());
    }();
    return logger;
}

QString Logger::quoted(const QString& value) {
    auto shown = value.left(kQuotedLength);
    // Backslashes are doubled first so the ones added for newlines are not doubled again. A
    // 250-character value shows 200 characters then "… (50 more characters)".
    shown.replace('\\', "\\\\").replace('\n', "\\n").replace('\r', "\\r");
    if (value.size() > kQuotedLength)
        shown += QString("… (%1 more characters)").arg(value.size() - kQuotedLength);
    return shown;
}

void Logger::installSink(std::unique_ptr<LogSink> sink) {
    m_sink.store(std::shared_ptr<LogSink>(std::move(sink)));
}

void Logger::error(const QString& message) {
    log(LogSink::Type::Error, "ERROR", message);
}

void Logger::warn(const QString& message) {
    log(LogSink::Type::Warning, "WARN", message);
}

void Logger::info(const QString& message) {
    log(LogSink::Type::Info, "INFO", message);
}

void Logger::debug(const QString& message) {
    // Debug lines go only to the sink and never reach the file.
    auto sink = m_sink.load();
    if (sink && sink->isEnabled(LogSink::Type::Debug))
        sink->write(LogSink::Type::Debug, message.toStdString());
}

void Logger::log(LogSink::Type type, const char* tag, const QString& message) {
    auto text = message.toStdString();
    // The loaded copy keeps the sink alive while it writes, even if installSink replaces it
    // meanwhile.
    auto sink = m_sink.load();
    if (sink && sink->isEnabled(type))
        sink->write(type, text);
    // tag is a string literal, so the pointer stays valid when the queued job runs later.
    m_writes.run<void>([this, tag, text = std::move(text)](QPromise<void>&) { append(tag, text); });
}

void Logger::bootstrap() {
    QDir().mkpath(m_logDirectory);
    // Earlier versions made them readable by everyone.
    QFile::setPermissions(m_logDirectory, kOwnerOnlyFolder);
    // "" is the current file; the suffixes are the rotated ones.
    for (const auto& suffix : {"", ".1", ".2", ".3"})
        if (QFileInfo(m_logFile + suffix).isFile())
            QFile::setPermissions(m_logFile + suffix, kOwnerOnlyFile);
    createOwnerOnly(m_logFile);
    rotateIfNeeded();
    info("Orlavine booting up, version " + m_version);
}

void Logger::rotateIfNeeded() const {
    QFileInfo info(m_logFile);
    // Only bootstrap calls this, so the size is checked once per launch.
    if (!info.exists() || info.size() < kRotationSize)
        return;
    // rename does not overwrite, so .3 is removed first and the files shift oldest first, each
    // into a freed name.
    QFile::remove(m_logFile + ".3");
    moveIgnoringFailure(m_logFile + ".2", m_logFile + ".3");
    moveIgnoringFailure(m_logFile + ".1", m_logFile + ".2");
    moveIgnoringFailure(m_logFile, m_logFile + ".1");
    createOwnerOnly(m_logFile);
}

void Logger::append(const char* tag, const std::string& message) const {
    auto timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    auto bytes = timestamp + " " + tag + " " + message + "\n";
    // ExistingOnly: a log file deleted while running stays gone until the next launch. Append mode
    // writes at the end even when another process appends too.
    QFile file(m_logFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly |
                   QIODevice::Unbuffered))
        return;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}
