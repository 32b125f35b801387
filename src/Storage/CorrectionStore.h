#pragma once

#include "Core/BundleInfo.h"
#include "Core/TranscriptionRecords.h"
#include "Storage/CorrectionRow.h"
#include "Storage/StoreWriter.h"
#include "Text/DiffEngine.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <memory>
#include <vector>

class Logger;
class SpellChecker;

// The vocabulary of corrections in corrections.sqlite: the user's dictation rules (stt) and the edits
// learned from their changes (local), kept in memory ordered by use. Every call is made on the main
// thread and changes the rows at once; the file is opened, read and written on the store's own queue, so
// the main thread never waits for it. A change that the file cannot take yet stays in memory and is
// written once it can, and what it has not taken by quit waits in a journal beside it for the next
// launch. Failures are logged and never reach the callers.
class CorrectionStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<CorrectionRow> all READ all NOTIFY allChanged)

public:
    CorrectionStore(BundleInfo bundle, std::unique_ptr<SpellChecker> spellChecker, Logger& logger,
                    StoreRetryDelays retryDelays = {}, QObject* parent = nullptr);
    ~CorrectionStore() override;

    // $XDG_DATA_HOME/<display name>/corrections.sqlite; creates the folder. Throws StorageError.
    QString databaseURL() const;
    // $XDG_DATA_HOME/Orlavine/corrections.sqlite, the source of the one-time import. Throws StorageError.
    QString productDatabaseURL() const;
    // Opens and migrates the file, imports approved rules once in the "local" channel, then publishes its
    // rows with the changes made meanwhile; returns at once.
    void bootstrap();
    // Whether the file has been opened.
    bool isOpen() const { return m_writer.isOpen(); }
    // Changes made here that the file has not taken yet.
    int unsavedChanges() const { return m_writer.unsavedChanges(); }
    // Copies the source's user-approved dictation rules into the open file once; gives the rows copied,
    // or fails with StorageError, leaving nothing of the import behind.
    QFuture<int> importStableReplaceRules(const QString& sourcePath);
    // Reads the file again; the rows follow once it is read.
    void reload();
    // Updates the row with the same dbID, else inserts it or overwrites the stored row of its pair.
    void upsert(const CorrectionRow& row);
    // Deletes the row with that database id.
    void deleteRow(std::int64_t id);
    // Up to limit rules from the stt rows, most used first; lower-case find texts, no repeats.
    QList<ReplaceRule> sttReplaceRules(int limit) const;
    // Records the pairs of one edit, counting repeats; new pairs that look like a misspelled approved
    // name become dictation rules.
    void ingest(const std::vector<CorrectionPair>& pairs);

    const QList<CorrectionRow>& all() const { return m_all; }

Q_SIGNALS:
    void allChanged();
    // Changes could not be saved to the file at path (not opened, or a change not written): said once per
    // store.
    void cannotSave(const QString& path, const QString& reason);

private:
    void setAll(QList<CorrectionRow> rows);

    const BundleInfo m_bundle;
    const std::unique_ptr<SpellChecker> m_spellChecker;
    QList<CorrectionRow> m_all;
    // Last member: its last pass ends before the rest goes.
    StoreWriter<QList<CorrectionRow>> m_writer;
};
