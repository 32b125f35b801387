#pragma once

#include "Storage/TranscriptionEntry.h"

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class Database;
class DatabaseQueue;
class Logger;

// One change for the history file, numbered in the order the store made it.
struct HistoryWrite {
    enum class Kind {
        // A change of the dictations: its failure is logged as an error and means they cannot be saved.
        Entries,
        // A usage row: its failure is logged as a warning.
        Usage
    };

    quint64 number = 0;
    Kind kind = Kind::Entries;
    // The start of the log line of a failure, followed by SQLite's description.
    const char* failureLine = "";
    std::function<void(Database&)> work;
    // Finished once the change is written, failed once it is given up.
    std::shared_ptr<QPromise<void>> done;
};

// What one pass over the file achieved, for the store on the main thread.
struct HistorySync {
    struct Failure {
        QString path;
        QString reason;
    };

    // Whether the file is open.
    bool open = false;
    // Every write numbered up to here is written or given up.
    quint64 settledThrough = 0;
    // The rows of the file after those writes, newest first, when they were read.
    std::optional<QList<TranscriptionEntry>> entries;
    // Why the file could not be opened or a change of the dictations not written.
    std::optional<Failure> failure;
    // Something is still to be done once the file can be opened or written.
    bool retry = false;
};

// The history database as the store's serial queue sees it: the connection, and the writes not yet
// written, kept in order. Used on that queue only, but for stopPassing().
class HistoryFile {
public:
    enum class Pass {
        // Writes what waits, when the file is open.
        Write,
        // The same, then reads the rows whatever was written.
        Reload,
        // Opens the file first while it is not open (once opening has started), then writes.
        Open
    };

    HistoryFile(QString folderName, Logger& logger);
    ~HistoryFile();
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    // From now on Open passes open the file.
    void startOpening() { m_opening = true; }
    // Keeps the write (when there is one), then makes the pass: the rows are read when anything was
    // written or given up, when the file was just opened, or for a Reload. Does nothing more once
    // passing has stopped.
    HistorySync sync(std::optional<HistoryWrite> write, Pass pass);
    // Called from any thread: the passes still queued only keep their writes.
    void stopPassing() { m_stopped = true; }
    // One Open pass even after passing has stopped; logs what is left unwritten.
    void lastPass();

private:
    bool open(HistorySync& sync);
    bool writePending(HistorySync& sync);
    void logFailure(const HistoryWrite& write, const QString& line) const;

    const QString m_folderName;
    Logger& m_logger;
    bool m_opening = false;
    std::atomic<bool> m_stopped = false;
    QString m_path;
    std::unique_ptr<DatabaseQueue> m_queue;
    std::deque<HistoryWrite> m_pending;
    quint64 m_settledThrough = 0;
    // The failure of the last try of the front write or of opening, so a lasting one is logged once.
    QString m_lastFailure;
};
