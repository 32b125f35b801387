#pragma once

#include <QJsonObject>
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

// One change for a store's file, numbered in the order the store made it, described by a record that
// the store's schema knows how to write, so that it can wait in the journal across a quit.
struct StoreWrite {
    enum class Kind {
        // A change of the store's rows: its failure is logged as an error and means they cannot be saved.
        Rows,
        // A side record (a usage row): its failure is logged as a warning.
        Side
    };

    quint64 number = 0;
    Kind kind = Kind::Rows;
    QJsonObject record;
    // Finished once the change is written, failed once it is given up.
    std::shared_ptr<QPromise<void>> done;
};

// What one pass over the file achieved, for the store on the main thread.
struct StoreSync {
    struct Failure {
        QString path;
        QString reason;
    };

    // Whether the file is open.
    bool open = false;
    // Every write numbered up to here is written or given up.
    quint64 settledThrough = 0;
    // Why the file could not be opened or a change of the rows not written.
    std::optional<Failure> failure;
    // Something is still to be done once the file can be opened or written.
    bool retry = false;
};

// What tells one store's file from another's.
struct StoreSchema {
    QString fileName;
    // Names the changes in log lines ("history changes not saved: 2").
    QString changesName;
    QString openFailureLine;
    QString readFailureLine;
    // Migrates the file just opened, and whatever else opening does. Throws StorageError.
    std::function<void(DatabaseQueue&)> prepare;
    // Writes one change inside a write transaction. Throws StorageError.
    std::function<void(Database&, const QJsonObject&)> write;
    // The start of the log line of a failed change, followed by SQLite's description.
    std::function<QString(const QJsonObject&)> failureLine;
};

// A store's database as the store's serial queue sees it: the connection, the writes not yet written,
// kept in order, and their journal beside the file (<file>.unsaved, written before each try), so that
// what the file has not taken survives a quit or a crash and is written first at the next launch. Used on
// that queue only, but for stopPassing().
class StoreFile {
public:
    enum class Pass {
        // Writes what waits, when the file is open.
        Write,
        // The same, then reads the rows whatever was written.
        Reload,
        // Opens the file first while it is not open (once opening has started), then writes.
        Open
    };
    using Reader = std::function<void(DatabaseQueue&)>;

    StoreFile(QString folderName, StoreSchema schema, Logger& logger);
    ~StoreFile();
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    // From now on Open passes take up the journal and open the file.
    void startOpening() { m_opening = true; }
    // Keeps the write (when there is one), then makes the pass: the rows are read with `read` when
    // anything was written or given up, when the file was just opened, or for a Reload. Does nothing more
    // once passing has stopped.
    StoreSync sync(std::optional<StoreWrite> write, Pass pass, const Reader& read);
    // Called from any thread: the passes still queued only keep their writes.
    void stopPassing() { m_stopped = true; }
    // One Open pass even after passing has stopped; logs what is left unwritten.
    void lastPass();
    // The open connection, or none; on the queue only.
    DatabaseQueue* database() const { return m_queue.get(); }

private:
    QString journalPath() const;
    void takeUpJournal();
    void keepJournal();
    bool open(StoreSync& sync);
    bool writePending(StoreSync& sync);
    void logFailure(const StoreWrite& write, const QString& line) const;

    const QString m_folderName;
    const StoreSchema m_schema;
    Logger& m_logger;
    bool m_opening = false;
    bool m_journalTakenUp = false;
    // The journal holds exactly the pending writes.
    bool m_journalCurrent = true;
    bool m_journalKept = false;
    std::atomic<bool> m_stopped = false;
    QString m_path;
    std::unique_ptr<DatabaseQueue> m_queue;
    std::deque<StoreWrite> m_pending;
    quint64 m_settledThrough = 0;
    // The failure of the last try of the front write or of opening, so a lasting one is logged once.
    QString m_lastFailure;
    QString m_lastJournalFailure;
};
