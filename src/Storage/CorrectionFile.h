#pragma once

#include "Storage/CorrectionRow.h"
#include "Storage/StoreFile.h"

#include <QJsonObject>
#include <QList>
#include <cstdint>
#include <functional>
#include <vector>

class Database;
class DatabaseQueue;
class Logger;

// One pair of an edit as it is recorded: trimmed, and with what it applies to already decided.
struct RecordedPair {
    QString from;
    QString to;
    bool isProperNoun = false;
    CorrectionAppliesTo appliesTo = CorrectionAppliesTo::Local;

    bool operator==(const RecordedPair&) const = default;
};

// corrections.sqlite: its schema, how its rows are read, the one-time import of approved rules, and the
// changes the correction store makes to it, as the records that its journal keeps.
namespace CorrectionFile {

// With importSource, opening also imports the approved rules of the file it names, once per file; its
// failure is a warning and leaves the store open.
StoreSchema schema(std::function<QString()> importSource, Logger& logger);
// Every row, most used first. Throws StorageError.
QList<CorrectionRow> readRows(DatabaseQueue& queue);
// Copies the source's user-approved dictation rules into the target once; returns the rows copied.
// Throws StorageError; a failure leaves nothing of the import behind.
int importStableReplaceRules(DatabaseQueue& target, const QString& sourcePath);

// Updates the row with the same dbID, else inserts it or overwrites the stored row of its pair.
QJsonObject upsertRecord(const CorrectionRow& row);
QJsonObject deleteRecord(std::int64_t id);
// Inserts each pair, or counts it again and moves its last sighting when its row exists.
QJsonObject ingestRecord(const std::vector<RecordedPair>& pairs, const QDateTime& seen);

} // namespace CorrectionFile
