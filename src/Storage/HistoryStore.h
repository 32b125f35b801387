#pragma once

#include "Core/BundleInfo.h"
#include "Storage/TranscriptionEntry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Database;
class DatabaseQueue;
class Logger;

// The history of dictations in history.sqlite, with an in-memory copy of every entry, newest first.
// Every call is made on the main thread and runs synchronously. Write failures are logged and leave
// both the file and the published entries as they were.
class HistoryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<TranscriptionEntry> entries READ entries NOTIFY entriesChanged)

public:
    explicit HistoryStore(BundleInfo bundle, Logger& logger, QObject* parent = nullptr);
    ~HistoryStore() override;

    // $XDG_DATA_HOME/<display name>/history.sqlite; creates the folder. Throws StorageError.
    QString databaseURL() const;
    struct OpenFailure {
        QString path;
        QString reason;
        bool operator==(const OpenFailure&) const = default;
    };

    // Opens and migrates the file, then reloads; on failure the store stays without a database.
    void bootstrap();
    // Why the last bootstrap left the store without a database, for telling the user.
    const std::optional<OpenFailure>& openFailure() const { return m_openFailure; }
    void reload();
    // Inserts the entry, or updates the stored entry with its id (keeping its recording facts).
    void save(const TranscriptionEntry& entry);
    void updateFinalTranscript(const QString& id, const QString& text, const QDateTime& editedAt);
    void deleteEntry(const QString& id);
    // Deletes every entry; usage rows stay.
    void deleteAll();
    // The stored entry read from the file; none without a database. Throws StorageError when the read fails.
    std::optional<TranscriptionEntry> entry(const QString& id) const;
    // Deletes entries older than retentionDays, then all but the newest maxEntries. A limit below 1
    // (only a damaged preference gives one) leaves its step out rather than deleting everything.
    void purge(int retentionDays, int maxEntries);
    // The entries that pass the filter and contain the search text, without touching the file.
    QList<TranscriptionEntry> filtered(const QString& search, HistoryFilter filter) const;

    const QList<TranscriptionEntry>& entries() const { return m_entries; }
    // The open connection, or nullptr without a database. The usage tracker writes through it.
    DatabaseQueue* dbQueue() const { return m_dbQueue.get(); }

Q_SIGNALS:
    void entriesChanged();

private:
    void setEntries(QList<TranscriptionEntry> entries);
    void makeSearchKeys() const;
    void write(const char* failureLine, const std::function<void(Database&)>& work);

    const BundleInfo m_bundle;
    Logger& m_logger;
    std::unique_ptr<DatabaseQueue> m_dbQueue;
    QList<TranscriptionEntry> m_entries;
    std::optional<OpenFailure> m_openFailure;
    struct SearchKeys {
        // The texts the keys were made from.
        QString rawTranscript;
        QString finalTranscript;
        QString rawKey;
        QString finalKey;
    };
    // Caseless, canonically composed raw and final transcripts of m_entries, made by the first
    // search after a reload so that saving a dictation does not pay for them.
    mutable std::vector<std::pair<QString, QString>> m_searchKeys;
    // The keys last made, by entry id: a reload changes few texts, so most are taken from here.
    mutable QHash<QString, SearchKeys> m_searchKeysByID;
};
