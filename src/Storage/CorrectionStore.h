#pragma once

#include "Core/BundleInfo.h"
#include "Core/TranscriptionRecords.h"
#include "Storage/CorrectionRow.h"
#include "Text/DiffEngine.h"

#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class Database;
class DatabaseQueue;
class Logger;
class SpellChecker;

// The vocabulary of corrections in corrections.sqlite: the user's dictation rules (stt) and the edits
// learned from their changes (local), kept in memory ordered by use. Main thread only, synchronous;
// failures are logged and never reach the callers.
class CorrectionStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<CorrectionRow> all READ all NOTIFY allChanged)

public:
    static constexpr const char* kImportMarkerKey = "stable_explicit_replace_rules_v1";

    CorrectionStore(BundleInfo bundle, std::unique_ptr<SpellChecker> spellChecker, Logger& logger,
                    QObject* parent = nullptr);
    ~CorrectionStore() override;

    // $XDG_DATA_HOME/<display name>/corrections.sqlite; creates the folder. Throws StorageError.
    QString databaseURL() const;
    // $XDG_DATA_HOME/Orlavine/corrections.sqlite, the source of the one-time import. Throws StorageError.
    QString productDatabaseURL() const;
    // Opens and migrates the file, imports approved rules once in the "local" channel, then reloads.
    void bootstrap();
    // Copies the source's user-approved dictation rules into this store once; returns the rows copied.
    // Throws StorageError; a failure leaves nothing of the import behind.
    int importStableReplaceRules(const QString& sourcePath);
    void reload();
    // Updates the row with the same dbID, else inserts it or overwrites the stored row of its pair.
    void upsert(const CorrectionRow& row);
    // Deletes the row with that database id; for use inside a write transaction of dbQueue().
    static void deleteRow(Database& database, std::int64_t id);
    // Up to limit rules from the stt rows, most used first; lower-case find texts, no repeats.
    QList<ReplaceRule> sttReplaceRules(int limit) const;
    // Records the pairs of one edit, counting repeats; new pairs that look like a misspelled approved
    // name become dictation rules.
    void ingest(const std::vector<CorrectionPair>& pairs);

    const QList<CorrectionRow>& all() const { return m_all; }
    DatabaseQueue* dbQueue() const { return m_dbQueue.get(); }

Q_SIGNALS:
    void allChanged();

private:
    bool isApprovedName(Database& database, const QString& name) const;

    const BundleInfo m_bundle;
    const std::unique_ptr<SpellChecker> m_spellChecker;
    Logger& m_logger;
    std::unique_ptr<DatabaseQueue> m_dbQueue;
    QList<CorrectionRow> m_all;
};
