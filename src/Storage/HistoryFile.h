#pragma once

#include "Storage/StoreFile.h"
#include "Storage/TranscriptionEntry.h"

#include <QJsonObject>
#include <QList>
#include <optional>

class DatabaseQueue;
class Logger;

// history.sqlite: its schema, how its rows are read, and the changes the history store makes to it, as
// the records that its journal keeps.
namespace HistoryFile {

// Purges log what they removed through the logger.
StoreSchema schema(Logger& logger);
// Every entry, newest first. Throws StorageError.
QList<TranscriptionEntry> readEntries(DatabaseQueue& queue);

// Inserts the entry, or updates the stored entry with its id (keeping its recording facts).
QJsonObject saveRecord(const TranscriptionEntry& entry);
QJsonObject editRecord(const QString& id, const QString& text, const QDateTime& editedAt);
QJsonObject deleteRecord(const QString& id);
QJsonObject deleteAllRecord();
// Entries created before the cutoff (when retentionDays is 1 or more), then all but the newest maxEntries
// (when it is 1 or more).
QJsonObject purgeRecord(int retentionDays, int maxEntries, double cutoff);
QJsonObject usageRecord(const QDateTime& createdAt, const QString& provider, const QString& model,
                        std::optional<double> audioSeconds);

} // namespace HistoryFile
