/*
 * Defines the corrections.sqlite schema as three named migrations, reads its rows back, copies
 * approved dictation rules from another corrections file once, and turns each store change into a
 * JSON record that writeRecord later replays as SQL. The store builds records with upsertRecord,
 * deleteRecord and ingestRecord. The schema hands writeRecord and failureLineOf to the store file,
 * together with prepare, which migrates before it optionally imports. The import reads
 * correction_metadata, which only the v3 migration creates, so migrating has to come first. The
 * marker row it writes makes every later import into the same target return 0.
 */
#include "Storage/CorrectionFile.h"

#include "Core/Logger.h"
#include "Storage/DatabaseMigrator.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/StorageError.h"
#include "Storage/StorageTime.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSet>

namespace {

// Key of the correction_metadata row that marks the import as done. Its value is the number of
// rules copied, but only whether the row exists is ever checked.
const char* const kImportMarkerKey = "stable_explicit_replace_rules_v1";

// UNIQUE(from_text, to_text) keeps each pair to one row, and every ON CONFLICT clause below relies
// on it.
void migrateV1(Database& database) {
    database.execute("CREATE TABLE IF NOT EXISTS corrections ("
                     "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "from_text TEXT NOT NULL, "
                     "to_text TEXT NOT NULL, "
                     "count INTEGER NOT NULL DEFAULT 1, "
                     "last_seen REAL NOT NULL, "
                     "is_proper_noun INTEGER NOT NULL DEFAULT 0, "
                     "user_managed INTEGER NOT NULL DEFAULT 0, "
                     "UNIQUE(from_text, to_text))");
    // Matches the ORDER BY count DESC, last_seen DESC that readRows and the import use.
    database.execute(
        "CREATE INDEX IF NOT EXISTS idx_corrections_rank ON corrections(count DESC, last_seen DESC)");
}

// Existing rows first become local through the column default. Proper-noun rows whose from_text
// has at least three characters and is not one of the listed common words (compared lowercased)
// are then promoted to stt. A proper-noun row from "will" stays local because the word is listed,
// and one from "Al" stays local because it is too short.
void migrateV2AppliesTo(Database& database) {
    database.execute("ALTER TABLE corrections ADD COLUMN applies_to TEXT NOT NULL DEFAULT 'local'");
    database.execute(
        "UPDATE corrections SET applies_to = 'stt' WHERE is_proper_noun = 1 AND LENGTH(from_text) >= 3 "
        "AND LOWER(from_text) NOT IN ("
        "'the', 'and', 'but', 'for', 'with', 'that', 'this', 'these', 'those', 'they', 'them', 'their', "
        "'there', 'then', 'than', 'have', 'has', 'had', 'was', 'were', 'are', 'been', 'being', 'will', "
        "'would', 'should', 'could', 'can', 'may', 'might', 'must', 'into', 'onto', 'upon', 'from', 'about', "
        "'over', 'under', 'between', 'when', 'where', 'while', 'because', 'although', 'though', 'not', "
        "'yes', "
        "'okay', 'such', 'some', 'any', 'all', 'both', 'each', 'how', 'why', 'who', 'what', 'which', "
        "'whose', "
        "'whom', 'you', 'your', 'yours', 'our', 'ours', 'mine', 'her', 'his', 'hers', 'one', 'two', 'three', "
        "'four', 'five')");
    // Serves reads filtered by applies_to, in the same rank order as the main index.
    database.execute("CREATE INDEX IF NOT EXISTS idx_corrections_applies_to "
                     "ON corrections(applies_to, count DESC, last_seen DESC)");
}

void migrateV3CorrectionMetadata(Database& database) {
    database.execute(
        "CREATE TABLE IF NOT EXISTS correction_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

// A flag reads as true only when the value is 1 both as an integer and as a real; any other value
// reads as false.
bool isExactlyOne(const SqlValue& value) {
    return value.integer() == 1 && value.real() == 1.0;
}

// Missing texts decode as empty strings, a missing count as 0, and dbID is taken as read.
// applies_to decodes as Stt only for the exact text "stt"; anything else, including no text at
// all, decodes as Local.
CorrectionRow decodeStoredRow(const Row& row) {
    CorrectionRow correction;
    correction.dbID = row["id"].integer();
    correction.fromText = row["from_text"].text().value_or(QString());
    correction.toText = row["to_text"].text().value_or(QString());
    correction.count = row["count"].integer().value_or(0);
    correction.lastSeen = timeFromSeconds(row["last_seen"].real().value_or(0));
    correction.isProperNoun = isExactlyOne(row["is_proper_noun"]);
    correction.userManaged = isExactlyOne(row["user_managed"]);
    correction.appliesTo = row["applies_to"].text() == QStringLiteral("stt") ? CorrectionAppliesTo::Stt
                                                                             : CorrectionAppliesTo::Local;
    return correction;
}

// If the source lacks any of the six required columns, nothing is imported. A source without
// applies_to gives all of its user-managed rows; otherwise only its user-managed stt rows are
// taken. Rows with an empty from or to text are skipped, and a missing count defaults to 1. Each
// kept rule is marked user-managed and stt, whatever the source said.
std::vector<CorrectionRow> readApprovedRules(Database& source) {
    QSet<QString> columns;
    for (const auto& row : source.fetchAll("SELECT name FROM pragma_table_info('corrections')"))
        columns.insert(row.at(0).text().value_or(QString()));
    for (const char* required :
         {"from_text", "to_text", "count", "last_seen", "is_proper_noun", "user_managed"}) {
        if (!columns.contains(QString::fromLatin1(required)))
            return {};
    }
    auto rows = source.fetchAll(
        columns.contains("applies_to")
            ? "SELECT from_text, to_text, count, last_seen, is_proper_noun, user_managed FROM corrections "
              "WHERE user_managed = 1 AND applies_to = 'stt' ORDER BY count DESC, last_seen DESC"
            : "SELECT from_text, to_text, count, last_seen, is_proper_noun, user_managed FROM corrections "
              "WHERE user_managed = 1 ORDER BY count DESC, last_seen DESC");
    std::vector<CorrectionRow> rules;
    for (const auto& row : rows) {
        CorrectionRow rule;
        rule.fromText = row["from_text"].text().value_or(QString());
        rule.toText = row["to_text"].text().value_or(QString());
        if (rule.fromText.isEmpty() || rule.toText.isEmpty())
            continue;
        rule.count = row["count"].integer().value_or(1);
        rule.lastSeen = timeFromSeconds(row["last_seen"].real().value_or(0));
        rule.isProperNoun = isExactlyOne(row["is_proper_noun"]);
        rule.userManaged = true;
        rule.appliesTo = CorrectionAppliesTo::Stt;
        rules.push_back(rule);
    }
    return rules;
}

// Only the exact string "stt" maps to Stt; a missing or different value falls back to Local.
CorrectionAppliesTo appliesToFrom(const QJsonValue& value) {
    return value.toString() == QLatin1String("stt") ? CorrectionAppliesTo::Stt : CorrectionAppliesTo::Local;
}

// The seven values are bound in column order. A numeric dbID is appended as the eighth, WHERE id
// parameter. Without a dbID, the insert's conflict clause overwrites every field of an existing
// row of the same pair except its id and texts.
void upsert(Database& database, const QJsonObject& row) {
    std::vector<SqlValue> values{row["fromText"].toString(),
                                 row["toText"].toString(),
                                 std::int64_t(row["count"].toInteger()),
                                 row["lastSeen"].toDouble(),
                                 row["isProperNoun"].toBool(),
                                 row["userManaged"].toBool(),
                                 appliesToText(appliesToFrom(row["appliesTo"]))};
    // QJsonValue reports every JSON number as a double, so the integer id written by upsertRecord
    // passes this test. An update by id that moves the row onto another row's pair fails on the
    // UNIQUE constraint.
    if (row["dbID"].isDouble()) {
        values.emplace_back(std::int64_t(row["dbID"].toInteger()));
        database.execute("UPDATE corrections SET from_text = ?, to_text = ?, count = ?, last_seen = ?, "
                         "is_proper_noun = ?, user_managed = ?, applies_to = ? WHERE id = ?",
                         values);
        return;
    }
    database.execute("INSERT INTO corrections (from_text, to_text, count, last_seen, is_proper_noun, "
                     "user_managed, applies_to) VALUES (?, ?, ?, ?, ?, ?, ?) "
                     "ON CONFLICT(from_text, to_text) DO UPDATE SET count = excluded.count, "
                     "last_seen = excluded.last_seen, is_proper_noun = excluded.is_proper_noun, "
                     "user_managed = excluded.user_managed, applies_to = excluded.applies_to",
                     values);
}

// All pairs share the record's lastSeen. A new pair starts at count 1 with user_managed 0. An
// existing pair is counted again and takes the new last_seen, but keeps its stored is_proper_noun,
// user_managed and applies_to.
void ingest(Database& database, const QJsonObject& record) {
    const auto seen = record["lastSeen"].toDouble();
    for (const auto& value : record["pairs"].toArray()) {
        auto pair = value.toObject();
        database.execute("INSERT INTO corrections (from_text, to_text, count, last_seen, is_proper_noun, "
                         "user_managed, applies_to) VALUES (?, ?, 1, ?, ?, 0, ?) "
                         "ON CONFLICT(from_text, to_text) DO UPDATE SET count = count + 1, "
                         "last_seen = excluded.last_seen",
                         {pair["from"].toString(), pair["to"].toString(), seen, pair["isProperNoun"].toBool(),
                          appliesToText(appliesToFrom(pair["appliesTo"]))});
    }
}

// A record with a missing or unknown op is ignored and writes nothing.
void writeRecord(Database& database, const QJsonObject& record) {
    const auto op = record["op"].toString();
    if (op == QLatin1String("upsert"))
        upsert(database, record["row"].toObject());
    else if (op == QLatin1String("delete"))
        database.execute("DELETE FROM corrections WHERE id = ?", {std::int64_t(record["id"].toInteger())});
    else if (op == QLatin1String("ingest"))
        ingest(database, record);
}

// A record whose op is not one of the three yields an empty string.
QString failureLineOf(const QJsonObject& record) {
    static const QHash<QString, QString> lines{{"upsert", "upsert correction failed: "},
                                               {"delete", "delete correction failed: "},
                                               {"ingest", "ingest corrections failed: "}};
    return lines.value(record["op"].toString());
}

// v2 alters the table that v1 creates, so the registration order matters.
void migrate(DatabaseQueue& queue) {
    DatabaseMigrator migrator;
    migrator.registerMigration("v1", migrateV1);
    migrator.registerMigration("v2_applies_to", migrateV2AppliesTo);
    migrator.registerMigration("v3_correction_metadata", migrateV3CorrectionMetadata);
    migrator.migrate(queue);
}

} // namespace

namespace CorrectionFile {

StoreSchema schema(std::function<QString()> importSource, Logger& logger) {
    // The lambda copies the import source but holds the logger by reference, so the logger must
    // outlive the schema. Without an import source, opening only migrates. A StorageError from the
    // import is logged as a warning and swallowed; any other exception propagates out of prepare.
    auto prepare = [importSource = std::move(importSource), &logger](DatabaseQueue& queue) {
        migrate(queue);
        if (!importSource)
            return;
        try {
            int imported = importStableReplaceRules(queue, importSource());
            if (imported > 0)
                logger.info(
                    QStringLiteral("Imported %1 on-device replacement rules from Orlavine").arg(imported));
        } catch (const StorageError& error) {
            logger.warn("Local replacement-rule import skipped: " + error.localizedDescription());
        }
    };
    // The file name is the same one CorrectionStore uses for its database path.
    return {"corrections.sqlite",
            "correction",
            "CorrectionStore bootstrap failed: ",
            "reload corrections failed: ",
            prepare,
            writeRecord,
            failureLineOf};
}

// Rows arrive in the rank order that sortByUse keeps in memory, so a reload lists rows as
// in-memory edits do.
QList<CorrectionRow> readRows(DatabaseQueue& queue) {
    return queue.read([](Database& database) {
        QList<CorrectionRow> decoded;
        for (const auto& row : database.fetchAll(
                 "SELECT id, from_text, to_text, count, last_seen, is_proper_noun, user_managed, "
                 "applies_to FROM corrections ORDER BY count DESC, last_seen DESC"))
            decoded.append(decodeStoredRow(row));
        return decoded;
    });
}

// Returns 0 without writing when the source file does not exist, the marker is already set, or the
// source yields no rules. With no rules, no marker is written either, so the next opening tries
// again.
int importStableReplaceRules(DatabaseQueue& target, const QString& sourcePath) {
    if (!QFileInfo::exists(sourcePath))
        return 0;
    bool marked = target.read([](Database& database) {
        return database
            .fetchOne("SELECT value FROM correction_metadata WHERE key = ?",
                      {QString::fromLatin1(kImportMarkerKey)})
            .has_value();
    });
    if (marked)
        return 0;

    std::vector<CorrectionRow> rules;
    {
        DatabaseQueue source(sourcePath, Database::Access::ReadOnly);
        rules = source.read(readApprovedRules);
    }
    if (rules.empty())
        return 0;

    // Each rule merges into an existing row of its pair by keeping the larger count, last_seen and
    // proper-noun flag, and forces user_managed and stt. For example, a stored count of 5 meeting
    // an imported count of 2 stays 5. The marker is written inside the same write.
    target.write([&](Database& database) {
        for (const auto& rule : rules) {
            database.execute(
                "INSERT INTO corrections (from_text, to_text, count, last_seen, is_proper_noun, "
                "user_managed, "
                "applies_to) VALUES (?, ?, ?, ?, ?, 1, 'stt') ON CONFLICT(from_text, to_text) DO UPDATE SET "
                "count = max(count, excluded.count), last_seen = max(last_seen, excluded.last_seen), "
                "is_proper_noun = max(is_proper_noun, excluded.is_proper_noun), user_managed = 1, "
                "applies_to = 'stt'",
                {rule.fromText, rule.toText, rule.count, secondsSince1970(rule.lastSeen), rule.isProperNoun});
        }
        database.execute("INSERT OR REPLACE INTO correction_metadata (key, value) VALUES (?, ?)",
                         {QString::fromLatin1(kImportMarkerKey), QString::number(rules.size())});
    });
    return int(rules.size());
}

// lastSeen is stored as seconds since 1970. dbID is set only when the row has one, and that is
// what upsert checks to choose an update by id over an insert by pair.
QJsonObject upsertRecord(const CorrectionRow& row) {
    QJsonObject stored{{"fromText", row.fromText},
                       {"toText", row.toText},
                       {"count", qint64(row.count)},
                       {"lastSeen", secondsSince1970(row.lastSeen)},
                       {"isProperNoun", row.isProperNoun},
                       {"userManaged", row.userManaged},
                       {"appliesTo", appliesToText(row.appliesTo)}};
    if (row.dbID)
        stored["dbID"] = qint64(*row.dbID);
    return {{"op", "upsert"}, {"row", stored}};
}

QJsonObject deleteRecord(std::int64_t id) {
    return {{"op", "delete"}, {"id", qint64(id)}};
}

// All pairs share one timestamp. An empty pair list still gives a valid record, which writes
// nothing.
QJsonObject ingestRecord(const std::vector<RecordedPair>& pairs, const QDateTime& seen) {
    QJsonArray recorded;
    for (const auto& pair : pairs)
        recorded.append(QJsonObject{{"from", pair.from},
                                    {"to", pair.to},
                                    {"isProperNoun", pair.isProperNoun},
                                    {"appliesTo", appliesToText(pair.appliesTo)}});
    return {{"op", "ingest"}, {"lastSeen", secondsSince1970(seen)}, {"pairs", recorded}};
}

} // namespace CorrectionFile
