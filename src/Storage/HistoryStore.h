#pragma once

#include "Core/BundleInfo.h"
#include "Storage/StoreWriter.h"
#include "Storage/TranscriptionEntry.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <optional>
#include <vector>

class Logger;

using HistoryRetryDelays = StoreRetryDelays;

// The history of dictations in history.sqlite, with an in-memory copy of every entry, newest first.
// Every call is made on the main thread and changes the entries at once; the file is opened, read and
// written on the store's own queue, so the main thread never waits for it. A change that the file cannot
// take yet (held by another program, not writable) stays in memory and is written, in order, once it can;
// meanwhile the file is tried again with growing pauses. What the file has not taken by quit waits in a
// journal beside it and is written first at the next launch.
class HistoryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<TranscriptionEntry> entries READ entries NOTIFY entriesChanged)

public:
    HistoryStore(BundleInfo bundle, Logger& logger, HistoryRetryDelays retryDelays = {},
                 QObject* parent = nullptr);
    ~HistoryStore() override;

    // $XDG_DATA_HOME/<display name>/history.sqlite; creates the folder. Throws StorageError.
    QString databaseURL() const;

    // Opens and migrates the file, then publishes its entries with the changes made meanwhile; returns
    // at once. Until the file opens, changes are kept in memory.
    void bootstrap();
    // Whether the file has been opened.
    bool isOpen() const { return m_writer.isOpen(); }
    // Changes made here that the file has not taken yet.
    int unsavedChanges() const { return m_writer.unsavedChanges(); }
    // Reads the file again; the entries follow once it is read.
    void reload();
    // Inserts the entry, or updates the stored entry with its id (keeping its recording facts).
    void save(const TranscriptionEntry& entry);
    void updateFinalTranscript(const QString& id, const QString& text, const QDateTime& editedAt);
    void deleteEntry(const QString& id);
    // Deletes every entry; usage rows stay.
    void deleteAll();
    // The entry with that id, as the history holds it; none when there is no such entry.
    std::optional<TranscriptionEntry> entry(const QString& id) const;
    // Deletes entries older than retentionDays, then all but the newest maxEntries. A limit below 1
    // (only a damaged preference gives one) leaves its step out rather than deleting everything.
    void purge(int retentionDays, int maxEntries);
    // The entries that pass the filter and contain the search text, without touching the file.
    QList<TranscriptionEntry> filtered(const QString& search, HistoryFilter filter) const;

    const QList<TranscriptionEntry>& entries() const { return m_entries; }

    // A usage row for the same file, written in order with the changes of the entries and kept and
    // tried again like them; a failure is logged as a warning. The future finishes once the row is
    // written and fails when it is given up.
    QFuture<void> writeUsage(const QDateTime& createdAt, const QString& provider, const QString& model,
                             std::optional<double> audioSeconds);

Q_SIGNALS:
    void entriesChanged();
    // Dictations could not be saved to the file at path (not opened, or a change not written): said
    // once per store.
    void cannotSave(const QString& path, const QString& reason);

private:
    void setEntries(QList<TranscriptionEntry> entries);
    void makeSearchKeys() const;

    const BundleInfo m_bundle;
    QList<TranscriptionEntry> m_entries;
    struct SearchKeys {
        // The texts the keys were made from.
        QString rawTranscript;
        QString finalTranscript;
        QString rawKey;
        QString finalKey;
    };
    // Caseless, canonically composed raw and final transcripts of m_entries, made by the first
    // search after a change so that saving a dictation does not pay for them.
    mutable std::vector<std::pair<QString, QString>> m_searchKeys;
    // The keys last made, by entry id: a change touches few texts, so most are taken from here.
    mutable QHash<QString, SearchKeys> m_searchKeysByID;
    // Last member: its last pass ends before the rest goes.
    StoreWriter<QList<TranscriptionEntry>> m_writer;
};
