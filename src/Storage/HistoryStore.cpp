#include "Storage/HistoryStore.h"

#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Storage/Database.h"
#include "Storage/HistoryFile.h"
#include "Storage/StorageTime.h"
#include "Storage/StoreLocation.h"
#include "Text/UnicodeText.h"

#include <algorithm>

namespace {

const char* const kRemoveIndexEntriesById =
    "INSERT INTO transcriptions_fts(transcriptions_fts, rowid, raw_transcript, final_transcript) "
    "SELECT 'delete', rowid, raw_transcript, final_transcript FROM transcriptions WHERE id = ?";
const char* const kAddIndexEntriesById =
    "INSERT INTO transcriptions_fts(rowid, raw_transcript, final_transcript) "
    "SELECT rowid, raw_transcript, final_transcript FROM transcriptions WHERE id = ?";
const char* const kOverflowIds = "SELECT id FROM transcriptions ORDER BY created_at DESC LIMIT -1 OFFSET ?";

// A time as the file gives it back, so an entry kept in memory equals the one read later.
QDateTime asStored(const QDateTime& time) {
    return timeFromSeconds(secondsSince1970(time));
}

qsizetype indexOf(const QList<TranscriptionEntry>& entries, const QString& id) {
    auto found = std::find_if(entries.cbegin(), entries.cend(),
                              [&](const TranscriptionEntry& entry) { return entry.id == id; });
    return found == entries.cend() ? -1 : found - entries.cbegin();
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

HistoryStore::HistoryStore(BundleInfo bundle, Logger& logger, HistoryRetryDelays retryDelays, QObject* parent)
    : QObject(parent), m_bundle(std::move(bundle)), m_retryDelays(retryDelays),
      m_nextRetryDelay(retryDelays.first),
      m_file(std::make_shared<HistoryFile>(m_bundle.displayName(), logger)) {
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        send([](HistoryFile& file) { return file.sync(std::nullopt, HistoryFile::Pass::Open); });
    });
}

HistoryStore::~HistoryStore() {
    if (m_unwritten.empty())
        return;
    // The queue runs this before it goes, and only this: one more chance for the last dictations, so
    // that quitting waits for the file once at most.
    m_file->stopPassing();
    m_queue.run<void>([file = m_file](QPromise<void>&) { file->lastPass(); });
}

QString HistoryStore::databaseURL() const {
    return storeFile(m_bundle.displayName(), "history.sqlite");
}

void HistoryStore::bootstrap() {
    send([](HistoryFile& file) {
        file.startOpening();
        return file.sync(std::nullopt, HistoryFile::Pass::Open);
    });
}

void HistoryStore::reload() {
    send([](HistoryFile& file) { return file.sync(std::nullopt, HistoryFile::Pass::Reload); });
}

void HistoryStore::save(const TranscriptionEntry& entry) {
    auto stored = entry;
    stored.createdAt = asStored(entry.createdAt);
    if (entry.editedAt)
        stored.editedAt = asStored(*entry.editedAt);
    auto apply = [stored](QList<TranscriptionEntry>& entries) {
        auto index = indexOf(entries, stored.id);
        if (index < 0) {
            // Newest first; among equal times the file lists the earlier row first.
            auto later = std::find_if(entries.cbegin(), entries.cend(), [&](const TranscriptionEntry& other) {
                return other.createdAt < stored.createdAt;
            });
            entries.insert(later - entries.cbegin(), stored);
            return true;
        }
        // The recording facts stay as first stored.
        auto updated = entries[index];
        updated.finalTranscript = stored.finalTranscript;
        updated.cleanupApplied = stored.cleanupApplied;
        updated.audioPath = stored.audioPath;
        updated.pasteStatus = stored.pasteStatus;
        updated.transcriptionStatus = stored.transcriptionStatus;
        updated.errorMessage = stored.errorMessage;
        updated.editedAt = stored.editedAt;
        if (updated == entries[index])
            return false;
        entries[index] = std::move(updated);
        return true;
    };
    change("save entry failed: ", apply, [stored](Database& database) {
        database.execute(kRemoveIndexEntriesById, {stored.id});
        database.execute(
            "INSERT INTO transcriptions (id, created_at, duration_ms, provider, model, raw_transcript, "
            "final_transcript, cleanup_applied, audio_path, target_bundle_id, paste_status, "
            "transcription_status, "
            "error_message, edited_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(id) DO UPDATE SET final_transcript = excluded.final_transcript, "
            "cleanup_applied = excluded.cleanup_applied, audio_path = excluded.audio_path, "
            "paste_status = excluded.paste_status, transcription_status = excluded.transcription_status, "
            "error_message = excluded.error_message, edited_at = excluded.edited_at",
            {stored.id, secondsSince1970(stored.createdAt), std::int64_t(stored.durationMs), stored.provider,
             stored.model, stored.rawTranscript, stored.finalTranscript, stored.cleanupApplied,
             stored.audioPath, stored.targetBundleID, stored.pasteStatus, stored.transcriptionStatus,
             stored.errorMessage,
             stored.editedAt ? SqlValue(secondsSince1970(*stored.editedAt)) : SqlValue()});
        database.execute(kAddIndexEntriesById, {stored.id});
    });
}

void HistoryStore::updateFinalTranscript(const QString& id, const QString& text, const QDateTime& editedAt) {
    auto edited = asStored(editedAt);
    auto apply = [id, text, edited](QList<TranscriptionEntry>& entries) {
        auto index = indexOf(entries, id);
        if (index < 0 || (entries[index].finalTranscript == text && entries[index].editedAt == edited))
            return false;
        entries[index].finalTranscript = text;
        entries[index].editedAt = edited;
        return true;
    };
    change("update entry failed: ", apply, [id, text, edited](Database& database) {
        database.execute(kRemoveIndexEntriesById, {id});
        database.execute("UPDATE transcriptions SET final_transcript = ?, edited_at = ? WHERE id = ?",
                         {text, secondsSince1970(edited), id});
        database.execute(kAddIndexEntriesById, {id});
    });
}

void HistoryStore::deleteEntry(const QString& id) {
    auto apply = [id](QList<TranscriptionEntry>& entries) {
        auto index = indexOf(entries, id);
        if (index < 0)
            return false;
        entries.removeAt(index);
        return true;
    };
    change("delete entry failed: ", apply, [id](Database& database) {
        database.execute(kRemoveIndexEntriesById, {id});
        database.execute("DELETE FROM transcriptions WHERE id = ?", {id});
    });
}

void HistoryStore::deleteAll() {
    auto apply = [](QList<TranscriptionEntry>& entries) {
        if (entries.isEmpty())
            return false;
        entries.clear();
        return true;
    };
    change("deleteAll failed: ", apply, [](Database& database) {
        database.execute("DELETE FROM transcriptions");
        database.execute("INSERT INTO transcriptions_fts(transcriptions_fts) VALUES('delete-all')");
    });
}

std::optional<TranscriptionEntry> HistoryStore::entry(const QString& id) const {
    auto index = indexOf(m_entries, id);
    if (index < 0)
        return std::nullopt;
    return m_entries[index];
}

void HistoryStore::purge(int retentionDays, int maxEntries) {
    double cutoff = secondsSince1970(QDateTime::currentDateTimeUtc()) + double(retentionDays) * -86400.0;
    auto apply = [retentionDays, maxEntries, cutoff](QList<TranscriptionEntry>& entries) {
        auto before = entries.size();
        if (retentionDays >= 1)
            entries.removeIf([cutoff](const TranscriptionEntry& entry) {
                return secondsSince1970(entry.createdAt) < cutoff;
            });
        // Newest first, so the newest are the first ones.
        if (maxEntries >= 1 && entries.size() > maxEntries)
            entries.resize(maxEntries);
        return entries.size() != before;
    };
    change("purge failed: ", apply, [retentionDays, maxEntries, cutoff](Database& database) {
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

QFuture<void> HistoryStore::writeUsage(const char* failureLine, std::function<void(Database&)> work) {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto written = done->future();
    HistoryWrite write{keepUnwritten({}), HistoryWrite::Kind::Usage, failureLine, std::move(work), done};
    send([write = std::move(write)](HistoryFile& file) mutable {
        return file.sync(std::move(write), HistoryFile::Pass::Write);
    });
    return written;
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

void HistoryStore::change(const char* failureLine, const Change& change,
                          std::function<void(Database&)> work) {
    auto entries = m_entries;
    if (change(entries))
        setEntries(std::move(entries));
    HistoryWrite write{keepUnwritten(change), HistoryWrite::Kind::Entries, failureLine, std::move(work), {}};
    send([write = std::move(write)](HistoryFile& file) mutable {
        return file.sync(std::move(write), HistoryFile::Pass::Write);
    });
}

quint64 HistoryStore::keepUnwritten(Change change) {
    m_unwritten.push_back({++m_lastNumber, std::move(change)});
    return m_lastNumber;
}

void HistoryStore::send(std::function<HistorySync(HistoryFile&)> pass) {
    auto synced =
        m_queue.run<HistorySync>([file = m_file, pass = std::move(pass)](QPromise<HistorySync>& promise) {
            promise.addResult(pass(*file));
        });
    deliver(synced, this, [this](const Outcome<HistorySync>& outcome) {
        if (outcome.hasValue())
            take(outcome.value());
    });
}

void HistoryStore::take(const HistorySync& sync) {
    while (!m_unwritten.empty() && m_unwritten.front().number <= sync.settledThrough)
        m_unwritten.pop_front();
    m_isOpen = sync.open;
    if (sync.entries) {
        // The file as read, with what it has not taken yet on top.
        auto entries = *sync.entries;
        for (const auto& unwritten : m_unwritten) {
            if (unwritten.change)
                unwritten.change(entries);
        }
        if (entries != m_entries)
            setEntries(std::move(entries));
    }
    if (sync.failure && !m_toldCannotSave) {
        m_toldCannotSave = true;
        Q_EMIT cannotSave(sync.failure->path, sync.failure->reason);
    }
    if (sync.retry) {
        retryLater();
    } else {
        m_retryTimer.stop();
        m_nextRetryDelay = m_retryDelays.first;
    }
}

void HistoryStore::retryLater() {
    if (m_retryTimer.isActive())
        return;
    m_retryTimer.start(m_nextRetryDelay);
    m_nextRetryDelay = std::min(m_nextRetryDelay * 2, m_retryDelays.longest);
}

void HistoryStore::setEntries(QList<TranscriptionEntry> entries) {
    m_entries = std::move(entries);
    m_searchKeys.clear();
    Q_EMIT entriesChanged();
}
