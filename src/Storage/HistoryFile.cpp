#include "Storage/HistoryFile.h"

#include "Core/Logger.h"
#include "Storage/DatabaseMigrator.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/StorageError.h"
#include "Storage/StorageTime.h"
#include "Storage/StoreLocation.h"

#include <QStandardPaths>

namespace {

const char* const kOpenFailureLine = "HistoryStore bootstrap failed: ";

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

} // namespace

HistoryFile::HistoryFile(QString folderName, Logger& logger)
    : m_folderName(std::move(folderName)), m_logger(logger) {}

HistoryFile::~HistoryFile() = default;

HistorySync HistoryFile::sync(std::optional<HistoryWrite> write, Pass pass) {
    if (write)
        m_pending.push_back(std::move(*write));
    HistorySync sync;
    sync.settledThrough = m_settledThrough;
    if (m_stopped)
        return sync;
    bool reload = pass == Pass::Reload;
    if (!m_queue && m_opening && pass == Pass::Open)
        reload = open(sync) || reload;
    if (m_queue) {
        sync.open = true;
        reload = writePending(sync) || reload;
        if (reload) {
            try {
                sync.entries = readEntries(*m_queue);
            } catch (const StorageError& error) {
                m_logger.error("reload history failed: " + error.localizedDescription());
            }
        }
    }
    sync.settledThrough = m_settledThrough;
    sync.retry = m_opening && (!m_queue || !m_pending.empty());
    return sync;
}

bool HistoryFile::open(HistorySync& sync) {
    try {
        m_path = storeFile(m_folderName, "history.sqlite");
        auto queue = std::make_unique<DatabaseQueue>(m_path);
        DatabaseMigrator migrator;
        migrator.registerMigration("v1", migrateV1);
        migrator.migrate(*queue);
        m_queue = std::move(queue);
    } catch (const StorageError& error) {
        // Without the folder the file's place is still what the user needs to look at.
        if (m_path.isEmpty())
            m_path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" +
                     m_folderName + "/history.sqlite";
        const auto line = kOpenFailureLine + error.localizedDescription();
        // Tried again and again while it lasts: said once.
        if (line != m_lastFailure)
            m_logger.error(line);
        m_lastFailure = line;
        sync.failure = HistorySync::Failure{m_path, error.localizedDescription()};
        return false;
    }
    m_lastFailure.clear();
    return true;
}

bool HistoryFile::writePending(HistorySync& sync) {
    bool settled = false;
    while (!m_pending.empty()) {
        auto& write = m_pending.front();
        try {
            m_queue->write(write.work);
            if (write.done)
                write.done->finish();
        } catch (const StorageError& error) {
            const auto line = write.failureLine + error.localizedDescription();
            if (line != m_lastFailure)
                logFailure(write, line);
            m_lastFailure = line;
            if (write.kind == HistoryWrite::Kind::Entries && !sync.failure)
                sync.failure = HistorySync::Failure{m_path, error.localizedDescription()};
            // Kept, with everything after it, until the file takes writes again.
            if (error.isTemporary())
                return settled;
            // It will not succeed later either: the rows read next show the file without it.
            if (write.done) {
                write.done->setException(std::make_exception_ptr(error));
                write.done->finish();
            }
        }
        m_lastFailure.clear();
        m_settledThrough = write.number;
        m_pending.pop_front();
        settled = true;
    }
    return settled;
}

void HistoryFile::lastPass() {
    m_stopped = false;
    sync(std::nullopt, Pass::Open);
    if (!m_pending.empty())
        m_logger.error(QStringLiteral("history changes not saved: %1").arg(m_pending.size()));
}

void HistoryFile::logFailure(const HistoryWrite& write, const QString& line) const {
    if (write.kind == HistoryWrite::Kind::Usage)
        m_logger.warn(line);
    else
        m_logger.error(line);
}
