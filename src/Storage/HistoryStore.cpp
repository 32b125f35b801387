/*
 * Keeps the in-memory history list and history.sqlite in step through a StoreWriter. Each changing
 * method builds an apply lambda that edits the list and reports whether it changed anything, and
 * hands it to m_writer.change together with the journal record that HistoryFile builds for the
 * same change. The writer reaches the list only through the getter and setter given in the
 * constructor; setEntries replaces the list, drops the positional search keys and emits
 * entriesChanged. filtered works on the memory list alone and builds its search keys lazily
 * through makeSearchKeys, which reuses the keys of any entry whose texts are unchanged.
 */
#include "Storage/HistoryStore.h"

#include "Core/Logger.h"
#include "Storage/HistoryFile.h"
#include "Storage/StorageTime.h"
#include "Storage/StoreLocation.h"
#include "Text/UnicodeText.h"

#include <algorithm>
#include <utility>

namespace {

// A time as the file gives it back, so an entry kept in memory equals the one read later.
QDateTime asStored(const QDateTime& time) {
    return timeFromSeconds(secondsSince1970(time));
}

// Linear scan by id; -1 when absent, which every caller tests as index < 0.
qsizetype indexOf(const QList<TranscriptionEntry>& entries, const QString& id) {
    auto found = std::find_if(entries.cbegin(), entries.cend(),
                              [&](const TranscriptionEntry& entry) { return entry.id == id; });
    return found == entries.cend() ? -1 : found - entries.cbegin();
}

// Case is folded first, then the text is canonically composed; the query and the stored texts go
// through the same steps, so containment compares like forms.
QString searchKey(const QString& text) {
    return UnicodeText::canonicalForm(UnicodeText::caselessForm(text));
}

// NotPasted keeps every status other than exactly "pasted".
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
    // Reached only for a value outside the enumeration, which then matches nothing.
    return false;
}

} // namespace

// The writer gets three hooks: read the current list, replace it through setEntries so the signal
// and the search keys follow, and turn a failure into cannotSave.
HistoryStore::HistoryStore(BundleInfo bundle, Logger& logger, HistoryRetryDelays retryDelays, QObject* parent)
    : QObject(parent), m_bundle(std::move(bundle)),
      m_writer(
          this, std::make_shared<StoreFile>(m_bundle.displayName(), HistoryFile::schema(logger), logger),
          HistoryFile::readEntries, retryDelays,
          {[this]() -> const QList<TranscriptionEntry>& { return m_entries; },
           [this](QList<TranscriptionEntry> entries) { setEntries(std::move(entries)); },
           [this](const StoreSync::Failure& failure) { Q_EMIT cannotSave(failure.path, failure.reason); }}) {}

HistoryStore::~HistoryStore() = default;

QString HistoryStore::databaseURL() const {
    return storeFile(m_bundle.displayName(), "history.sqlite");
}

void HistoryStore::bootstrap() {
    m_writer.bootstrap();
}

void HistoryStore::reload() {
    m_writer.reload();
}

void HistoryStore::save(const TranscriptionEntry& entry) {
    // Both times are normalised before the list and the journal record see them, so both carry the
    // same value.
    auto stored = entry;
    stored.createdAt = asStored(entry.createdAt);
    if (entry.editedAt)
        stored.editedAt = asStored(*entry.editedAt);
    // stored is captured by value, so the lambda holds its own copy apart from the caller's entry.
    auto apply = [stored](QList<TranscriptionEntry>& entries) {
        auto index = indexOf(entries, stored.id);
        if (index < 0) {
            // Newest first; among equal times the file lists the earlier row first.
            auto later = std::find_if(entries.cbegin(), entries.cend(), [&](const TranscriptionEntry& other) {
                return other.createdAt < stored.createdAt;
            });
            // Inserts before the first strictly older entry. For example, with times 10, 8, 8, 5
            // and a new entry at 8, the first older entry is 5 at index 3, so the new entry lands
            // after both 8s; with no older entry it is appended.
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
        // An update that leaves the entry equal reports no change.
        if (updated == entries[index])
            return false;
        entries[index] = std::move(updated);
        return true;
    };
    m_writer.change(apply, HistoryFile::saveRecord(stored));
}

void HistoryStore::updateFinalTranscript(const QString& id, const QString& text, const QDateTime& editedAt) {
    auto edited = asStored(editedAt);
    auto apply = [id, text, edited](QList<TranscriptionEntry>& entries) {
        auto index = indexOf(entries, id);
        // Nothing to do when the id is missing, or when the text and edit time already match, as
        // with a repeated identical edit.
        if (index < 0 || (entries[index].finalTranscript == text && entries[index].editedAt == edited))
            return false;
        entries[index].finalTranscript = text;
        entries[index].editedAt = edited;
        return true;
    };
    m_writer.change(apply, HistoryFile::editRecord(id, text, edited));
}

void HistoryStore::deleteEntry(const QString& id) {
    auto apply = [id](QList<TranscriptionEntry>& entries) {
        auto index = indexOf(entries, id);
        if (index < 0)
            return false;
        entries.removeAt(index);
        return true;
    };
    m_writer.change(apply, HistoryFile::deleteRecord(id));
}

void HistoryStore::deleteAll() {
    auto apply = [](QList<TranscriptionEntry>& entries) {
        // An empty list reports no change.
        if (entries.isEmpty())
            return false;
        entries.clear();
        return true;
    };
    m_writer.change(apply, HistoryFile::deleteAllRecord());
}

std::optional<TranscriptionEntry> HistoryStore::entry(const QString& id) const {
    auto index = indexOf(m_entries, id);
    if (index < 0)
        return std::nullopt;
    // Returns a copy; later changes to the history do not reach it.
    return m_entries[index];
}

void HistoryStore::purge(int retentionDays, int maxEntries) {
    // Cutoff is now minus retentionDays days in seconds; for 90 days that is now − 7,776,000. It
    // is computed once so that the list and the journal record use the same value.
    double cutoff = secondsSince1970(QDateTime::currentDateTimeUtc()) + double(retentionDays) * -86400.0;
    auto apply = [retentionDays, maxEntries, cutoff](QList<TranscriptionEntry>& entries) {
        auto before = entries.size();
        if (retentionDays >= 1)
            entries.removeIf([cutoff](const TranscriptionEntry& entry) {
                // Strictly older entries go; one exactly at the cutoff stays.
                return secondsSince1970(entry.createdAt) < cutoff;
            });
        // Newest first, so the newest are the first ones.
        if (maxEntries >= 1 && entries.size() > maxEntries)
            entries.resize(maxEntries);
        // A change is reported only when the count dropped.
        return entries.size() != before;
    };
    m_writer.change(apply, HistoryFile::purgeRecord(retentionDays, maxEntries, cutoff));
}

QFuture<void> HistoryStore::writeUsage(const QDateTime& createdAt, const QString& provider,
                                       const QString& model, std::optional<double> audioSeconds) {
    // Usage rows never touch m_entries; they go only to the file, in order with the entry changes.
    return m_writer.writeSide(HistoryFile::usageRecord(createdAt, provider, model, audioSeconds));
}

QList<TranscriptionEntry> HistoryStore::filtered(const QString& search, HistoryFilter filter) const {
    // Trimmed before keying, so a whitespace-only search counts as no search.
    auto query = searchKey(UnicodeText::trimmedWhitespace(search));
    // The whole list, shared rather than copied: what the history browser shows most of the time.
    if (query.isEmpty() && filter == HistoryFilter::All)
        return m_entries;
    // setEntries clears the keys, so a size mismatch marks them stale and the first search after
    // any replacement rebuilds them.
    if (!query.isEmpty() && m_searchKeys.size() != size_t(m_entries.size()))
        makeSearchKeys();
    // Positions first, so the result is allocated once.
    std::vector<qsizetype> matches;
    for (qsizetype index = 0; index < m_entries.size(); ++index) {
        if (!passes(m_entries[index], filter))
            continue;
        if (!query.isEmpty()) {
            // m_searchKeys is aligned by index with m_entries.
            const auto& [rawKey, finalKey] = m_searchKeys[size_t(index)];
            // An entry matches when either its raw or its final transcript contains the query.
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

// Expects m_searchKeys to be empty, as setEntries leaves it, and appends one pair per entry in
// list order.
void HistoryStore::makeSearchKeys() const {
    m_searchKeys.reserve(size_t(m_entries.size()));
    for (const auto& entry : m_entries) {
        auto keys = m_searchKeysByID.find(entry.id);
        // Cached keys are reused only while both source texts are equal; otherwise they are
        // recomputed and replace the cached ones.
        if (keys == m_searchKeysByID.end() || keys->rawTranscript != entry.rawTranscript ||
            keys->finalTranscript != entry.finalTranscript)
            keys = m_searchKeysByID.insert(entry.id, {entry.rawTranscript, entry.finalTranscript,
                                                      searchKey(entry.rawTranscript),
                                                      searchKey(entry.finalTranscript)});
        m_searchKeys.emplace_back(keys->rawKey, keys->finalKey);
    }
    // Entries deleted since: keep only the listed ones.
    if (m_searchKeysByID.size() > m_entries.size()) {
        // Rebuilds the cache from the listed ids alone; take moves each entry's keys, which the
        // loop above has just ensured are present.
        QHash<QString, SearchKeys> listed;
        listed.reserve(m_entries.size());
        for (const auto& entry : m_entries)
            listed.insert(entry.id, m_searchKeysByID.take(entry.id));
        m_searchKeysByID = std::move(listed);
    }
}

void HistoryStore::setEntries(QList<TranscriptionEntry> entries) {
    m_entries = std::move(entries);
    // Clearing the keys makes the next search rebuild them.
    m_searchKeys.clear();
    Q_EMIT entriesChanged();
}
