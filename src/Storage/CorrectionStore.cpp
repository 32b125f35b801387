/*
 * Keeps the corrections in memory in m_all and hands each change to m_writer. Each change pairs a
 * function over the rows with the matching CorrectionFile record, so the in-memory effect mirrors
 * what the SQL will do. ingest decides which edits become dictation rules, and sttReplaceRules
 * derives find-and-replace rules from the stt rows. The writer replaces the rows through setAll,
 * which emits allChanged.
 */
#include "Storage/CorrectionStore.h"

#include "Platform/SpellChecker/SpellChecker.h"
#include "Storage/CorrectionFile.h"
#include "Storage/CorrectionLearning.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/StorageTime.h"
#include "Storage/StoreLocation.h"
#include "Text/UnicodeText.h"

#include <QSet>
#include <algorithm>
#include <utility>

namespace {

// Folder name under the application support folder where productDatabaseURL looks for the import
// source.
const char* const kProductName = "Orlavine";
const char* const kDatabaseFileName = "corrections.sqlite";

// A time as the file gives it back, so a row kept in memory equals the one read later.
QDateTime asStored(const QDateTime& time) {
    return timeFromSeconds(secondsSince1970(time));
}

// SQLite's lower(): the ASCII letters only.
QString asciiLowercased(const QString& text) {
    // Letters outside ASCII are left alone, so "A" matches "a" but "É" does not match "é".
    QString lowered = text;
    for (auto& character : lowered) {
        if (character >= u'A' && character <= u'Z')
            character = QChar(character.unicode() + (u'a' - u'A'));
    }
    return lowered;
}

// The order the file lists them in: most used first, then the most recently seen.
void sortByUse(QList<CorrectionRow>& rows) {
    // The stable sort keeps rows of equal count and lastSeen in their previous order.
    std::stable_sort(rows.begin(), rows.end(), [](const CorrectionRow& a, const CorrectionRow& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return a.lastSeen > b.lastSeen;
    });
}

qsizetype indexOfPair(const QList<CorrectionRow>& rows, const QString& from, const QString& to) {
    auto found = std::find_if(rows.cbegin(), rows.cend(), [&](const CorrectionRow& row) {
        return row.fromText == from && row.toText == to;
    });
    return found == rows.cend() ? -1 : found - rows.cbegin();
}

qsizetype indexOfID(const QList<CorrectionRow>& rows, std::int64_t id) {
    auto found =
        std::find_if(rows.cbegin(), rows.cend(), [&](const CorrectionRow& row) { return row.dbID == id; });
    return found == rows.cend() ? -1 : found - rows.cbegin();
}

// Only stt proper-noun rows count, matched on their to text.
bool isApprovedName(const QList<CorrectionRow>& rows, const QString& name) {
    const auto key = asciiLowercased(name);
    return std::any_of(rows.cbegin(), rows.cend(), [&](const CorrectionRow& row) {
        return row.appliesTo == CorrectionAppliesTo::Stt && row.isProperNoun &&
               asciiLowercased(row.toText) == key;
    });
}

// The upsert's effect on the rows, as the file's statements have it: a change of texts that collides
// with another row's pair fails there, and changes nothing here.
bool applyUpsert(QList<CorrectionRow>& rows, const CorrectionRow& row) {
    // An unknown dbID, or a row equal to the stored one, changes nothing and returns false.
    // Without a dbID, the matched row keeps its own dbID and texts.
    if (row.dbID) {
        auto index = indexOfID(rows, *row.dbID);
        auto pair = indexOfPair(rows, row.fromText, row.toText);
        if (index < 0 || (pair >= 0 && pair != index) || rows[index] == row)
            return false;
        rows[index] = row;
    } else if (auto index = indexOfPair(rows, row.fromText, row.toText); index >= 0) {
        auto updated = rows[index];
        updated.count = row.count;
        updated.lastSeen = row.lastSeen;
        updated.isProperNoun = row.isProperNoun;
        updated.userManaged = row.userManaged;
        updated.appliesTo = row.appliesTo;
        if (updated == rows[index])
            return false;
        rows[index] = std::move(updated);
    } else {
        rows.append(row);
    }
    sortByUse(rows);
    return true;
}

// Mirrors the ingest statement. An existing pair only gains a count and the new lastSeen. A new
// row has no dbID and is user_managed false.
void applyPair(QList<CorrectionRow>& rows, const RecordedPair& pair, const QDateTime& seen) {
    if (auto index = indexOfPair(rows, pair.from, pair.to); index >= 0) {
        rows[index].count += 1;
        rows[index].lastSeen = seen;
        return;
    }
    CorrectionRow row;
    row.fromText = pair.from;
    row.toText = pair.to;
    row.count = 1;
    row.lastSeen = seen;
    row.isProperNoun = pair.isProperNoun;
    row.userManaged = false;
    row.appliesTo = pair.appliesTo;
    rows.append(row);
}

} // namespace

// The import is wired only for the local release channel outside test mode; otherwise the empty
// function means opening only migrates. The three callbacks let the writer read m_all, replace it
// through setAll, and turn a save failure into cannotSave.
CorrectionStore::CorrectionStore(BundleInfo bundle, std::unique_ptr<SpellChecker> spellChecker,
                                 Logger& logger, StoreRetryDelays retryDelays, QObject* parent)
    : QObject(parent), m_bundle(std::move(bundle)), m_spellChecker(std::move(spellChecker)),
      m_writer(
          this,
          std::make_shared<StoreFile>(
              m_bundle.displayName(),
              CorrectionFile::schema(m_bundle.releaseChannel() == QLatin1String("local") && !isTestMode()
                                         ? std::function<QString()>([this] { return productDatabaseURL(); })
                                         : std::function<QString()>(),
                                     logger),
              logger),
          CorrectionFile::readRows, retryDelays,
          {[this]() -> const QList<CorrectionRow>& { return m_all; },
           [this](QList<CorrectionRow> rows) { setAll(std::move(rows)); },
           [this](const StoreSync::Failure& failure) { Q_EMIT cannotSave(failure.path, failure.reason); }}) {}

CorrectionStore::~CorrectionStore() = default;

QString CorrectionStore::databaseURL() const {
    return storeFile(m_bundle.displayName(), kDatabaseFileName);
}

QString CorrectionStore::productDatabaseURL() const {
    return applicationSupportFolder() + "/" + kProductName + "/" + kDatabaseFileName;
}

void CorrectionStore::bootstrap() {
    m_writer.bootstrap();
}

// Resolves to 0 when the store file has no open database.
QFuture<int> CorrectionStore::importStableReplaceRules(const QString& sourcePath) {
    return m_writer.onFile<int>([sourcePath](StoreFile& file, QPromise<int>& promise) {
        promise.addResult(
            file.database() ? CorrectionFile::importStableReplaceRules(*file.database(), sourcePath) : 0);
    });
}

void CorrectionStore::reload() {
    m_writer.reload();
}

void CorrectionStore::upsert(const CorrectionRow& row) {
    auto stored = row;
    // Rounding lastSeen to what the file keeps lets applyUpsert's equality test and a later reload
    // agree.
    stored.lastSeen = asStored(row.lastSeen);
    m_writer.change([stored](QList<CorrectionRow>& rows) { return applyUpsert(rows, stored); },
                    CorrectionFile::upsertRecord(stored));
}

void CorrectionStore::deleteRow(std::int64_t id) {
    m_writer.change(
        [id](QList<CorrectionRow>& rows) {
            // An unknown id changes nothing in memory, but the delete record is still handed to
            // the writer.
            auto index = indexOfID(rows, id);
            if (index < 0)
                return false;
            rows.removeAt(index);
            return true;
        },
        CorrectionFile::deleteRecord(id));
}

// Each find is the trimmed, lowercased from text. Rows with an empty find or replacement are
// skipped, as are rows whose find equals the lowercased replacement and finds already taken. The
// highest ranked row therefore wins: "jon smyth"→"Jon Smith" at count 4 beats "Jon Smyth"→"John
// Smith" at count 2. A limit of zero or less gives no rules.
QList<ReplaceRule> CorrectionStore::sttReplaceRules(int limit) const {
    std::vector<CorrectionRow> rows;
    std::copy_if(m_all.begin(), m_all.end(), std::back_inserter(rows),
                 [](const CorrectionRow& row) { return row.appliesTo == CorrectionAppliesTo::Stt; });
    std::stable_sort(rows.begin(), rows.end(), [](const CorrectionRow& a, const CorrectionRow& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return a.lastSeen > b.lastSeen;
    });

    QList<ReplaceRule> rules;
    QSet<QString> seenFinds;
    for (const auto& row : rows) {
        if (rules.size() >= limit)
            break;
        auto find = UnicodeText::trimmedWhitespace(UnicodeText::lowercased(row.fromText));
        auto replacement = UnicodeText::trimmedWhitespace(row.toText);
        if (find.isEmpty() || replacement.isEmpty())
            continue;
        auto findKey = UnicodeText::canonicalForm(find);
        if (findKey == UnicodeText::canonicalForm(UnicodeText::lowercased(replacement)) ||
            seenFinds.contains(findKey))
            continue;
        seenFinds.insert(findKey);
        rules.append({find, replacement});
    }
    return rules;
}

void CorrectionStore::ingest(const std::vector<CorrectionPair>& pairs) {
    const auto seen = asStored(QDateTime::currentDateTimeUtc());
    // Decided here, over the rows as they are shown, so that the file and the rows learn the same; a pair
    // recorded earlier in the call already counts for the later ones.
    auto rows = m_all;
    std::vector<RecordedPair> recorded;
    for (const auto& pair : pairs) {
        // Trimmed pairs that are empty, or that differ only in case or canonical equivalence, are
        // not recorded.
        auto from = UnicodeText::trimmedWhitespace(pair.from);
        auto to = UnicodeText::trimmedWhitespace(pair.to);
        if (from.isEmpty() || to.isEmpty())
            continue;
        if (UnicodeText::canonicalForm(UnicodeText::lowercased(from)) ==
            UnicodeText::canonicalForm(UnicodeText::lowercased(to)))
            continue;
        // A pair becomes a dictation rule only when its to text is an approved stt proper noun,
        // the pair looks like a proper noun, and its from text is a likely misspelling of that
        // name.
        bool dictationRule = isApprovedName(rows, to) && pair.isProperNounLike &&
                             isLikelySpellingOfApprovedName(from, to, *m_spellChecker);
        recorded.push_back({from, to, pair.isProperNounLike,
                            dictationRule ? CorrectionAppliesTo::Stt : CorrectionAppliesTo::Local});
        applyPair(rows, recorded.back(), seen);
    }
    // The change applies the recorded pairs to the writer's rows rather than to the local copy. It
    // reports a change only when something was recorded.
    m_writer.change(
        [recorded, seen](QList<CorrectionRow>& rows) {
            for (const auto& pair : recorded)
                applyPair(rows, pair, seen);
            sortByUse(rows);
            return !recorded.empty();
        },
        CorrectionFile::ingestRecord(recorded, seen));
}

// allChanged is emitted on every call, even when the new rows equal the old ones.
void CorrectionStore::setAll(QList<CorrectionRow> rows) {
    m_all = std::move(rows);
    Q_EMIT allChanged();
}
