#include "Storage/HistoryStore.h"

#include "Core/Logger.h"
#include "Storage/DatabaseMigrator.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/StorageError.h"
#include "Storage/StorageTime.h"
#include "Storage/StoreLocation.h"
#include "Text/UnicodeText.h"

#include <QStandardPaths>

namespace {

const char* const kRemoveIndexEntriesById =
    "INSERT INTO transcriptions_fts(transcriptions_fts, rowid, raw_transcript, final_transcript) "
    "SELECT 'delete', rowid, raw_transcript, final_transcript FROM transcriptions WHERE id = ?";
const char* const kAddIndexEntriesById =
    "INSERT INTO transcriptions_fts(rowid, raw_transcript, final_transcript) "
    "SELECT rowid, raw_transcript, final_transcript FROM transcriptions WHERE id = ?";
const char* const kOverflowIds = "SELECT id FROM transcriptions ORDER BY created_at DESC LIMIT -1 OFFSET ?";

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

std::optional<QDateTime> optionalTime(const SqlValue& value) {
    auto seconds = value.real();
    if (!seconds)
        return std::nullopt;
    return timeFromSeconds(*seconds);
}

// Column positions of a "SELECT *" result, looked up once per result.
struct EntryColumns {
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

QString searchKey(const QString& text) {
    return UnicodeText::canonicalForm(UnicodeText::caselessForm(text));
}

bool passes(const TranscriptionEntry& entry, HistoryFilter filter) {
    switch (filter) {
    case HistoryFilter::All:
        return true;
    case HistoryFilter::Edited:
        return entry.editedAt.has_value();
    case HistoryFilter::NotPasted:
        return entry.pasteStatus != QLatin1String("pasted");
    case HistoryFilter::WithAudio:
        return entry.audioPath.has_value();
    }
    return false;
}

} // namespace

HistoryStore::HistoryStore(BundleInfo bundle, Logger& logger, QObject* parent)
    : QObject(parent), m_bundle(std::move(bundle)), m_logger(logger) {}

HistoryStore::~HistoryStore() = default;

QString HistoryStore::databaseURL() const {
    return storeFile(m_bundle.displayName(), "history.sqlite");
}

void HistoryStore::bootstrap() {
    QString path;
    try {
        path = databaseURL();
        auto queue = std::make_unique<DatabaseQueue>(path);
        DatabaseMigrator migrator;
        migrator.registerMigration("v1", migrateV1);
        migrator.migrate(*queue);
        m_dbQueue = std::move(queue);
    } catch (const StorageError& error) {
        m_logger.error("HistoryStore bootstrap failed: " + error.localizedDescription());
        // Without the folder the file's place is still what the user needs to look at.
        if (path.isEmpty())
            path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" +
                   m_bundle.displayName() + "/history.sqlite";
        m_openFailure = OpenFailure{path, error.localizedDescription()};
        return;
    }
    m_openFailure.reset();
    reload();
}

void HistoryStore::reload() {
    if (!m_dbQueue)
        return;
    try {
        auto entries = m_dbQueue->read([](Database& database) {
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
        setEntries(std::move(entries));
    } catch (const StorageError& error) {
        m_logger.error("reload history failed: " + error.localizedDescription());
    }
}

void HistoryStore::save(const TranscriptionEntry& entry) {
    write("save entry failed: ", [&](Database& database) {
        database.execute(kRemoveIndexEntriesById, {entry.id});
        database.execute(
            "INSERT INTO transcriptions (id, created_at, duration_ms, provider, model, raw_transcript, "
            "final_transcript, cleanup_applied, audio_path, target_bundle_id, paste_status, "
            "transcription_status, "
            "error_message, edited_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(id) DO UPDATE SET final_transcript = excluded.final_transcript, "
            "cleanup_applied = excluded.cleanup_applied, audio_path = excluded.audio_path, "
            "paste_status = excluded.paste_status, transcription_status = excluded.transcription_status, "
            "error_message = excluded.error_message, edited_at = excluded.edited_at",
            {entry.id, secondsSince1970(entry.createdAt), std::int64_t(entry.durationMs), entry.provider,
             entry.model, entry.rawTranscript, entry.finalTranscript, entry.cleanupApplied, entry.audioPath,
             entry.targetBundleID, entry.pasteStatus, entry.transcriptionStatus, entry.errorMessage,
             entry.editedAt ? SqlValue(secondsSince1970(*entry.editedAt)) : SqlValue()});
        database.execute(kAddIndexEntriesById, {entry.id});
    });
}

void HistoryStore::updateFinalTranscript(const QString& id, const QString& text, const QDateTime& editedAt) {
    write("update entry failed: ", [&](Database& database) {
        database.execute(kRemoveIndexEntriesById, {id});
        database.execute("UPDATE transcriptions SET final_transcript = ?, edited_at = ? WHERE id = ?",
                         {text, secondsSince1970(editedAt), id});
        database.execute(kAddIndexEntriesById, {id});
    });
}

void HistoryStore::deleteEntry(const QString& id) {
    write("delete entry failed: ", [&](Database& database) {
        database.execute(kRemoveIndexEntriesById, {id});
        database.execute("DELETE FROM transcriptions WHERE id = ?", {id});
    });
}

void HistoryStore::deleteAll() {
    write("deleteAll failed: ", [](Database& database) {
        database.execute("DELETE FROM transcriptions");
        database.execute("INSERT INTO transcriptions_fts(transcriptions_fts) VALUES('delete-all')");
    });
}

std::optional<TranscriptionEntry> HistoryStore::entry(const QString& id) const {
    if (!m_dbQueue)
        return std::nullopt;
    auto row = m_dbQueue->read([&](Database& database) {
        return database.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {id});
    });
    if (!row)
        return std::nullopt;
    return decode(*row, EntryColumns(*row));
}

void HistoryStore::purge(int retentionDays, int maxEntries) {
    double cutoff = secondsSince1970(QDateTime::currentDateTimeUtc()) + double(retentionDays) * -86400.0;
    write("purge failed: ", [&](Database& database) {
        if (retentionDays >= 1) {
            database.execute("INSERT INTO transcriptions_fts(transcriptions_fts, rowid, raw_transcript, "
                             "final_transcript) SELECT 'delete', rowid, raw_transcript, final_transcript "
                             "FROM transcriptions WHERE created_at < ?",
                             {cutoff});
            database.execute("DELETE FROM transcriptions WHERE created_at < ?", {cutoff});
        }
        if (maxEntries >= 1) {
            database.execute(
                QStringLiteral("INSERT INTO transcriptions_fts(transcriptions_fts, rowid, "
                               "raw_transcript, final_transcript) SELECT 'delete', rowid, "
                               "raw_transcript, final_transcript FROM transcriptions WHERE id IN (%1)")
                    .arg(kOverflowIds),
                {maxEntries});
            database.execute(QStringLiteral("DELETE FROM transcriptions WHERE id IN (%1)").arg(kOverflowIds),
                             {maxEntries});
        }
    });
}

QList<TranscriptionEntry> HistoryStore::filtered(const QString& search, HistoryFilter filter) const {
    auto query = searchKey(UnicodeText::trimmedWhitespace(search));
    // The whole list, shared rather than copied: what the history browser shows most of the time.
    if (query.isEmpty() && filter == HistoryFilter::All)
        return m_entries;
    if (!query.isEmpty() && m_searchKeys.size() != size_t(m_entries.size()))
        makeSearchKeys();
    // Positions first, so the result is allocated once.
    std::vector<qsizetype> matches;
    for (qsizetype index = 0; index < m_entries.size(); ++index) {
        if (!passes(m_entries[index], filter))
            continue;
        if (!query.isEmpty()) {
            const auto& [rawKey, finalKey] = m_searchKeys[size_t(index)];
            if (!UnicodeText::containsCharacters(rawKey, query) &&
                !UnicodeText::containsCharacters(finalKey, query))
                continue;
        }
        matches.push_back(index);
    }
    QList<TranscriptionEntry> result;
    result.reserve(qsizetype(matches.size()));
    for (auto index : matches)
        result.append(m_entries[index]);
    return result;
}

void HistoryStore::makeSearchKeys() const {
    m_searchKeys.reserve(size_t(m_entries.size()));
    for (const auto& entry : m_entries) {
        auto keys = m_searchKeysByID.find(entry.id);
        if (keys == m_searchKeysByID.end() || keys->rawTranscript != entry.rawTranscript ||
            keys->finalTranscript != entry.finalTranscript)
            keys = m_searchKeysByID.insert(entry.id, {entry.rawTranscript, entry.finalTranscript,
                                                      searchKey(entry.rawTranscript),
                                                      searchKey(entry.finalTranscript)});
        m_searchKeys.emplace_back(keys->rawKey, keys->finalKey);
    }
    // Entries deleted since: keep only the listed ones.
    if (m_searchKeysByID.size() > m_entries.size()) {
        QHash<QString, SearchKeys> listed;
        listed.reserve(m_entries.size());
        for (const auto& entry : m_entries)
            listed.insert(entry.id, m_searchKeysByID.take(entry.id));
        m_searchKeysByID = std::move(listed);
    }
}

void HistoryStore::setEntries(QList<TranscriptionEntry> entries) {
    m_entries = std::move(entries);
    m_searchKeys.clear();
    Q_EMIT entriesChanged();
}

void HistoryStore::write(const char* failureLine, const std::function<void(Database&)>& work) {
    if (!m_dbQueue)
        return;
    try {
        m_dbQueue->write(work);
    } catch (const StorageError& error) {
        m_logger.error(failureLine + error.localizedDescription());
        return;
    }
    reload();
}
