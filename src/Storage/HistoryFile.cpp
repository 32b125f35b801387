/*
 * Defines the history file's schema and turns JSON records into SQL. The record builders each
 * describe one change as an object with an "op" field. writeRecord, handed to the store through
 * schema, later applies such an object to an open database, and failureLineOf gives the log prefix
 * when one fails. The transcriptions table is mirrored by an FTS5 index that takes its content
 * from the table, so each change removes a row's index entries while the old text is still there
 * and adds them back afterwards. readEntries decodes all rows newest first.
 */
#include "Storage/HistoryFile.h"

#include "Core/Logger.h"
#include "Storage/DatabaseMigrator.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/StorageError.h"
#include "Storage/StorageTime.h"

#include <QHash>
#include <QJsonValue>

namespace {

// An FTS5 'delete' on an external-content table must be given the values currently indexed, so
// this runs while the row still holds its old text. An id with no row deletes nothing.
const char* const kRemoveIndexEntriesById =
    "INSERT INTO transcriptions_fts(transcriptions_fts, rowid, raw_transcript, final_transcript) "
    "SELECT 'delete', rowid, raw_transcript, final_transcript FROM transcriptions WHERE id = ?";
// Re-indexes the row as it now stands, so it runs only after the row's change.
const char* const kAddIndexEntriesById =
    "INSERT INTO transcriptions_fts(rowid, raw_transcript, final_transcript) "
    "SELECT rowid, raw_transcript, final_transcript FROM transcriptions WHERE id = ?";
// Skips the newest maxEntries rows and yields the ids of all older ones, since a LIMIT of -1 means
// no limit. With maxEntries 500 and 520 rows, the 20 oldest ids are returned.
const char* const kOverflowIds = "SELECT id FROM transcriptions ORDER BY created_at DESC LIMIT -1 OFFSET ?";

// Every statement uses IF NOT EXISTS, so running it over existing tables changes nothing. The FTS5
// table stores no text of its own and keys its entries by the table's rowid, not by id.
void migrateV1(Database& database) {
    database.execute("CREATE TABLE IF NOT EXISTS transcriptions ("
                     "id TEXT PRIMARY KEY, "
                     "created_at REAL NOT NULL, "
                     "duration_ms INTEGER NOT NULL, "
                     "provider TEXT NOT NULL, "
                     "model TEXT NOT NULL, "
                     "raw_transcript TEXT NOT NULL, "
                     "final_transcript TEXT NOT NULL, "
                     "cleanup_applied INTEGER NOT NULL, "
                     "audio_path TEXT, "
                     "target_bundle_id TEXT, "
                     "paste_status TEXT NOT NULL, "
                     "transcription_status TEXT NOT NULL, "
                     "error_message TEXT, "
                     "edited_at REAL)");
    database.execute(
        "CREATE INDEX IF NOT EXISTS idx_transcriptions_created ON transcriptions(created_at DESC)");
    database.execute("CREATE VIRTUAL TABLE IF NOT EXISTS transcriptions_fts USING fts5("
                     "raw_transcript, final_transcript, content='transcriptions', content_rowid='rowid')");
    database.execute("CREATE TABLE IF NOT EXISTS usage ("
                     "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "created_at REAL NOT NULL, "
                     "provider TEXT NOT NULL, "
                     "model TEXT NOT NULL, "
                     "audio_seconds REAL, "
                     "cleanup_input_tokens INTEGER, "
                     "cleanup_output_tokens INTEGER)");
    database.execute("CREATE INDEX IF NOT EXISTS idx_usage_created ON usage(created_at DESC)");
}

// A column that gives no real value, such as NULL, reads as no time.
std::optional<QDateTime> optionalTime(const SqlValue& value) {
    auto seconds = value.real();
    if (!seconds)
        return std::nullopt;
    return timeFromSeconds(*seconds);
}

// Column positions of a "SELECT *" result, looked up once per result.
struct EntryColumns {
    // Resolves each column by name, so the column order in the table does not matter to decode.
    explicit EntryColumns(const Row& row)
        : id(row.indexOf("id")), createdAt(row.indexOf("created_at")), durationMs(row.indexOf("duration_ms")),
          provider(row.indexOf("provider")), model(row.indexOf("model")),
          rawTranscript(row.indexOf("raw_transcript")), finalTranscript(row.indexOf("final_transcript")),
          cleanupApplied(row.indexOf("cleanup_applied")), audioPath(row.indexOf("audio_path")),
          targetBundleID(row.indexOf("target_bundle_id")), pasteStatus(row.indexOf("paste_status")),
          transcriptionStatus(row.indexOf("transcription_status")),
          errorMessage(row.indexOf("error_message")), editedAt(row.indexOf("edited_at")) {}

    int id, createdAt, durationMs, provider, model, rawTranscript, finalTranscript, cleanupApplied, audioPath,
        targetBundleID, pasteStatus, transcriptionStatus, errorMessage, editedAt;
};

// Missing or NULL values fall back to defaults: empty texts, time zero, a duration of 0, cleanup
// off, paste status "failed" and transcription status "ok". The optional columns stay empty.
TranscriptionEntry decode(const Row& row, const EntryColumns& columns) {
    TranscriptionEntry entry;
    entry.id = row.at(columns.id).text().value_or(QString());
    entry.createdAt = timeFromSeconds(row.at(columns.createdAt).real().value_or(0));
    entry.durationMs = row.at(columns.durationMs).integer().value_or(0);
    entry.provider = row.at(columns.provider).text().value_or(QString());
    entry.model = row.at(columns.model).text().value_or(QString());
    entry.rawTranscript = row.at(columns.rawTranscript).text().value_or(QString());
    entry.finalTranscript = row.at(columns.finalTranscript).text().value_or(QString());
    entry.cleanupApplied = row.at(columns.cleanupApplied).integer().value_or(0) != 0;
    entry.audioPath = row.at(columns.audioPath).text();
    entry.targetBundleID = row.at(columns.targetBundleID).text();
    entry.pasteStatus = row.at(columns.pasteStatus).text().value_or("failed");
    entry.transcriptionStatus = row.at(columns.transcriptionStatus).text().value_or("ok");
    entry.errorMessage = row.at(columns.errorMessage).text();
    entry.editedAt = optionalTime(row.at(columns.editedAt));
    return entry;
}

QJsonValue optionalText(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue();
}

// The reverse of the function above: only a JSON string becomes text, and any other value, null
// included, becomes SQL NULL.
SqlValue optionalText(const QJsonValue& value) {
    return value.isString() ? SqlValue(value.toString()) : SqlValue();
}

// Only a JSON number becomes a real; JSON null leaves the column NULL.
SqlValue optionalReal(const QJsonValue& value) {
    return value.isDouble() ? SqlValue(value.toDouble()) : SqlValue();
}

// Upserts by id between the two index steps. On a conflict only the later-changing fields are
// replaced; created_at, duration_ms, provider, model, raw_transcript and target_bundle_id keep the
// values first saved.
void save(Database& database, const QJsonObject& entry) {
    const auto id = entry["id"].toString();
    database.execute(kRemoveIndexEntriesById, {id});
    database.execute(
        "INSERT INTO transcriptions (id, created_at, duration_ms, provider, model, raw_transcript, "
        "final_transcript, cleanup_applied, audio_path, target_bundle_id, paste_status, "
        "transcription_status, "
        "error_message, edited_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET final_transcript = excluded.final_transcript, "
        "cleanup_applied = excluded.cleanup_applied, audio_path = excluded.audio_path, "
        "paste_status = excluded.paste_status, transcription_status = excluded.transcription_status, "
        "error_message = excluded.error_message, edited_at = excluded.edited_at",
        {id, entry["createdAt"].toDouble(), std::int64_t(entry["durationMs"].toInteger()),
         entry["provider"].toString(), entry["model"].toString(), entry["rawTranscript"].toString(),
         entry["finalTranscript"].toString(), entry["cleanupApplied"].toBool(),
         optionalText(entry["audioPath"]), optionalText(entry["targetBundleID"]),
         entry["pasteStatus"].toString(), entry["transcriptionStatus"].toString(),
         optionalText(entry["errorMessage"]), optionalReal(entry["editedAt"])});
    database.execute(kAddIndexEntriesById, {id});
}

// Replaces one entry's final text and edit time, re-indexing around the change. An unknown id
// updates nothing.
void edit(Database& database, const QJsonObject& record) {
    const auto id = record["id"].toString();
    database.execute(kRemoveIndexEntriesById, {id});
    database.execute("UPDATE transcriptions SET final_transcript = ?, edited_at = ? WHERE id = ?",
                     {record["text"].toString(), record["editedAt"].toDouble(), id});
    database.execute(kAddIndexEntriesById, {id});
}

// Gives 0 when the query yields no row or a non-integer first column.
std::int64_t countOf(Database& database, const QString& sql, const std::vector<SqlValue>& arguments) {
    auto row = database.fetchOne(sql, arguments);
    return row ? row->at(0).integer().value_or(0) : 0;
}

// Counted in the file, since at launch the purge runs before the list is read.
void purge(Database& database, const QJsonObject& record, Logger& logger) {
    // A value below 1 turns that limit off: retentionDays 0 keeps entries of any age, and
    // maxEntries 0 keeps any number of them. The cutoff is taken from the record, not computed
    // here.
    const auto retentionDays = record["retentionDays"].toInt();
    const auto maxEntries = record["maxEntries"].toInt();
    std::int64_t expired = 0;
    std::int64_t overflow = 0;
    if (retentionDays >= 1) {
        const auto cutoff = record["cutoff"].toDouble();
        // The rows are counted before deleting, because they are gone afterwards. Index entries
        // are dropped first, while the rows still hold the text they were indexed with.
        expired = countOf(database, "SELECT COUNT(*) FROM transcriptions WHERE created_at < ?", {cutoff});
        database.execute("INSERT INTO transcriptions_fts(transcriptions_fts, rowid, raw_transcript, "
                         "final_transcript) SELECT 'delete', rowid, raw_transcript, final_transcript "
                         "FROM transcriptions WHERE created_at < ?",
                         {cutoff});
        database.execute("DELETE FROM transcriptions WHERE created_at < ?", {cutoff});
    }
    if (maxEntries >= 1) {
        // This step runs after expiry, so it counts only what is left. With maxEntries 500 and 520
        // rows remaining, 20 are removed.
        overflow =
            countOf(database, QStringLiteral("SELECT COUNT(*) FROM (%1)").arg(kOverflowIds), {maxEntries});
        database.execute(
            QStringLiteral("INSERT INTO transcriptions_fts(transcriptions_fts, rowid, "
                           "raw_transcript, final_transcript) SELECT 'delete', rowid, "
                           "raw_transcript, final_transcript FROM transcriptions WHERE id IN (%1)")
                .arg(kOverflowIds),
            {maxEntries});
        database.execute(QStringLiteral("DELETE FROM transcriptions WHERE id IN (%1)").arg(kOverflowIds),
                         {maxEntries});
    }
    // Logs only when something was removed.
    if (expired + overflow > 0)
        logger.info(QStringLiteral("History purge removed %1 entries: %2 older than retentionDays %3, %4 "
                                   "beyond maxHistoryEntries %5")
                        .arg(expired + overflow)
                        .arg(expired)
                        .arg(retentionDays)
                        .arg(overflow)
                        .arg(maxEntries));
}

// Dispatches one record on its "op". A record with any other op, or none, does nothing and does
// not throw. SQL errors propagate to the caller.
void writeRecord(Database& database, const QJsonObject& record, Logger& logger) {
    const auto op = record["op"].toString();
    if (op == QLatin1String("save")) {
        save(database, record["entry"].toObject());
    } else if (op == QLatin1String("edit")) {
        edit(database, record);
    } else if (op == QLatin1String("delete")) {
        database.execute(kRemoveIndexEntriesById, {record["id"].toString()});
        database.execute("DELETE FROM transcriptions WHERE id = ?", {record["id"].toString()});
    } else if (op == QLatin1String("deleteAll")) {
        // Clears the table, then the whole index, using FTS5's 'delete-all' command, which needs
        // no row values.
        database.execute("DELETE FROM transcriptions");
        database.execute("INSERT INTO transcriptions_fts(transcriptions_fts) VALUES('delete-all')");
    } else if (op == QLatin1String("purge")) {
        purge(database, record, logger);
    } else if (op == QLatin1String("usage")) {
        // Cleanup token counts are always written as NULL here.
        database.execute(
            "INSERT INTO usage (created_at, provider, model, audio_seconds, cleanup_input_tokens, "
            "cleanup_output_tokens) VALUES (?, ?, ?, ?, NULL, NULL)",
            {record["createdAt"].toDouble(), record["provider"].toString(), record["model"].toString(),
             optionalReal(record["audioSeconds"])});
    }
}

// Gives the log prefix for a failed record by its op. An unknown op gives an empty prefix.
QString failureLineOf(const QJsonObject& record) {
    static const QHash<QString, QString> lines{
        {"save", "save entry failed: "},     {"edit", "update entry failed: "},
        {"delete", "delete entry failed: "}, {"deleteAll", "deleteAll failed: "},
        {"purge", "purge failed: "},         {"usage", "usage record failed: "}};
    return lines.value(record["op"].toString());
}

} // namespace

namespace HistoryFile {

// The write function of the returned schema keeps a reference to logger, so the logger must
// outlive every use of it.
StoreSchema schema(Logger& logger) {
    return {
        "history.sqlite",
        "history",
        "HistoryStore bootstrap failed: ",
        "reload history failed: ",
        [](DatabaseQueue& queue) {
            // Runs inside the queue's write transaction. Only "v1" is registered, so a file that
            // has already recorded it is left as it is.
            DatabaseMigrator migrator;
            migrator.registerMigration("v1", migrateV1);
            migrator.migrate(queue);
        },
        [&logger](Database& database, const QJsonObject& record) { writeRecord(database, record, logger); },
        failureLineOf};
}

// Times are stored as the number from secondsSince1970, and absent optionals as JSON null, which
// save turns back into NULL through optionalText and optionalReal.
QJsonObject saveRecord(const TranscriptionEntry& entry) {
    QJsonObject stored{
        {"id", entry.id},
        {"createdAt", secondsSince1970(entry.createdAt)},
        {"durationMs", entry.durationMs},
        {"provider", entry.provider},
        {"model", entry.model},
        {"rawTranscript", entry.rawTranscript},
        {"finalTranscript", entry.finalTranscript},
        {"cleanupApplied", entry.cleanupApplied},
        {"audioPath", optionalText(entry.audioPath)},
        {"targetBundleID", optionalText(entry.targetBundleID)},
        {"pasteStatus", entry.pasteStatus},
        {"transcriptionStatus", entry.transcriptionStatus},
        {"errorMessage", optionalText(entry.errorMessage)},
        {"editedAt", entry.editedAt ? QJsonValue(secondsSince1970(*entry.editedAt)) : QJsonValue()}};
    return {{"op", "save"}, {"entry", stored}};
}

QJsonObject editRecord(const QString& id, const QString& text, const QDateTime& editedAt) {
    return {{"op", "edit"}, {"id", id}, {"text", text}, {"editedAt", secondsSince1970(editedAt)}};
}

QJsonObject deleteRecord(const QString& id) {
    return {{"op", "delete"}, {"id", id}};
}

QJsonObject deleteAllRecord() {
    return {{"op", "deleteAll"}};
}

// cutoff is passed through unchanged and compared with created_at, so it must be on the same
// seconds scale as createdAt in saveRecord.
QJsonObject purgeRecord(int retentionDays, int maxEntries, double cutoff) {
    return {
        {"op", "purge"}, {"retentionDays", retentionDays}, {"maxEntries", maxEntries}, {"cutoff", cutoff}};
}

// A missing audioSeconds becomes JSON null and then a NULL column.
QJsonObject usageRecord(const QDateTime& createdAt, const QString& provider, const QString& model,
                        std::optional<double> audioSeconds) {
    return {{"op", "usage"},
            {"createdAt", secondsSince1970(createdAt)},
            {"provider", provider},
            {"model", model},
            {"audioSeconds", audioSeconds ? QJsonValue(*audioSeconds) : QJsonValue()}};
}

// An empty table returns early because the column map needs a row. Otherwise rows come newest
// first, and the read sees one consistent state of the file.
QList<TranscriptionEntry> readEntries(DatabaseQueue& queue) {
    return queue.read([](Database& database) {
        auto rows = database.fetchAll("SELECT * FROM transcriptions ORDER BY created_at DESC");
        QList<TranscriptionEntry> decoded;
        if (rows.empty())
            return decoded;
        EntryColumns columns(rows.front());
        decoded.reserve(qsizetype(rows.size()));
        for (const auto& row : rows)
            decoded.append(decode(row, columns));
        return decoded;
    });
}

} // namespace HistoryFile
