#include "Storage/CorrectionStore.h"

#include "Core/Logger.h"
#include "Platform/SpellChecker/SpellChecker.h"
#include "Storage/CorrectionLearning.h"
#include "Storage/DatabaseMigrator.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/StorageError.h"
#include "Storage/StorageTime.h"
#include "Storage/StoreLocation.h"
#include "Text/UnicodeText.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace {

const char* const kProductName = "Orlavine";
const char* const kDatabaseFileName = "corrections.sqlite";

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
    database.execute(
        "CREATE INDEX IF NOT EXISTS idx_corrections_rank ON corrections(count DESC, last_seen DESC)");
}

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
    database.execute("CREATE INDEX IF NOT EXISTS idx_corrections_applies_to "
                     "ON corrections(applies_to, count DESC, last_seen DESC)");
}

void migrateV3CorrectionMetadata(Database& database) {
    database.execute(
        "CREATE TABLE IF NOT EXISTS correction_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

bool isExactlyOne(const SqlValue& value) {
    return value.integer() == 1 && value.real() == 1.0;
}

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

} // namespace

CorrectionStore::CorrectionStore(BundleInfo bundle, std::unique_ptr<SpellChecker> spellChecker,
                                 Logger& logger, QObject* parent)
    : QObject(parent), m_bundle(std::move(bundle)), m_spellChecker(std::move(spellChecker)),
      m_logger(logger) {}

CorrectionStore::~CorrectionStore() = default;

QString CorrectionStore::databaseURL() const {
    return storeFile(m_bundle.displayName(), kDatabaseFileName);
}

QString CorrectionStore::productDatabaseURL() const {
    return applicationSupportFolder() + "/" + kProductName + "/" + kDatabaseFileName;
}

void CorrectionStore::bootstrap() {
    try {
        auto queue = std::make_unique<DatabaseQueue>(databaseURL());
        DatabaseMigrator migrator;
        migrator.registerMigration("v1", migrateV1);
        migrator.registerMigration("v2_applies_to", migrateV2AppliesTo);
        migrator.registerMigration("v3_correction_metadata", migrateV3CorrectionMetadata);
        migrator.migrate(*queue);
        m_dbQueue = std::move(queue);
    } catch (const StorageError& error) {
        m_logger.error("CorrectionStore bootstrap failed: " + error.localizedDescription());
        return;
    }

    if (m_bundle.releaseChannel() == QLatin1String("local") && !isTestMode()) {
        try {
            int imported = importStableReplaceRules(productDatabaseURL());
            if (imported > 0)
                m_logger.info(
                    QStringLiteral("Imported %1 on-device replacement rules from Orlavine").arg(imported));
        } catch (const StorageError& error) {
            m_logger.warn("Local replacement-rule import skipped: " + error.localizedDescription());
        }
    }
    reload();
}

int CorrectionStore::importStableReplaceRules(const QString& sourcePath) {
    if (!m_dbQueue || !QFileInfo::exists(sourcePath))
        return 0;
    bool marked = m_dbQueue->read([](Database& database) {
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

    m_dbQueue->write([&](Database& database) {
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

void CorrectionStore::reload() {
    if (!m_dbQueue)
        return;
    try {
        auto rows = m_dbQueue->read([](Database& database) {
            QList<CorrectionRow> decoded;
            for (const auto& row : database.fetchAll(
                     "SELECT id, from_text, to_text, count, last_seen, is_proper_noun, user_managed, "
                     "applies_to FROM corrections ORDER BY count DESC, last_seen DESC"))
                decoded.append(decodeStoredRow(row));
            return decoded;
        });
        m_all = std::move(rows);
        Q_EMIT allChanged();
    } catch (const StorageError& error) {
        m_logger.error("reload corrections failed: " + error.localizedDescription());
    }
}

void CorrectionStore::upsert(const CorrectionRow& row) {
    if (!m_dbQueue)
        return;
    try {
        m_dbQueue->write([&](Database& database) {
            std::vector<SqlValue> values{row.fromText,
                                         row.toText,
                                         row.count,
                                         secondsSince1970(row.lastSeen),
                                         row.isProperNoun,
                                         row.userManaged,
                                         appliesToText(row.appliesTo)};
            if (row.dbID) {
                values.emplace_back(*row.dbID);
                database.execute(
                    "UPDATE corrections SET from_text = ?, to_text = ?, count = ?, last_seen = ?, "
                    "is_proper_noun = ?, user_managed = ?, applies_to = ? WHERE id = ?",
                    values);
            } else {
                database.execute(
                    "INSERT INTO corrections (from_text, to_text, count, last_seen, is_proper_noun, "
                    "user_managed, applies_to) VALUES (?, ?, ?, ?, ?, ?, ?) "
                    "ON CONFLICT(from_text, to_text) DO UPDATE SET count = excluded.count, "
                    "last_seen = excluded.last_seen, is_proper_noun = excluded.is_proper_noun, "
                    "user_managed = excluded.user_managed, applies_to = excluded.applies_to",
                    values);
            }
        });
    } catch (const StorageError& error) {
        m_logger.error("upsert correction failed: " + error.localizedDescription());
        return;
    }
    reload();
}

void CorrectionStore::deleteRow(Database& database, std::int64_t id) {
    database.execute("DELETE FROM corrections WHERE id = ?", {id});
}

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

bool CorrectionStore::isApprovedName(Database& database, const QString& name) const {
    auto row = database.fetchOne("SELECT EXISTS(SELECT 1 FROM corrections WHERE lower(to_text) = lower(?) "
                                 "AND applies_to = 'stt' AND is_proper_noun = 1)",
                                 {name});
    return row && row->at(0).integer().value_or(0) != 0;
}

void CorrectionStore::ingest(const std::vector<CorrectionPair>& pairs) {
    if (!m_dbQueue)
        return;
    double now = secondsSince1970(QDateTime::currentDateTimeUtc());
    try {
        m_dbQueue->write([&](Database& database) {
            for (const auto& pair : pairs) {
                auto from = UnicodeText::trimmedWhitespace(pair.from);
                auto to = UnicodeText::trimmedWhitespace(pair.to);
                if (from.isEmpty() || to.isEmpty())
                    continue;
                if (UnicodeText::canonicalForm(UnicodeText::lowercased(from)) ==
                    UnicodeText::canonicalForm(UnicodeText::lowercased(to)))
                    continue;
                bool dictationRule = isApprovedName(database, to) && pair.isProperNounLike &&
                                     isLikelySpellingOfApprovedName(from, to, *m_spellChecker);
                database.execute(
                    "INSERT INTO corrections (from_text, to_text, count, last_seen, is_proper_noun, "
                    "user_managed, applies_to) VALUES (?, ?, 1, ?, ?, 0, ?) "
                    "ON CONFLICT(from_text, to_text) DO UPDATE SET count = count + 1, "
                    "last_seen = excluded.last_seen",
                    {from, to, now, pair.isProperNounLike,
                     appliesToText(dictationRule ? CorrectionAppliesTo::Stt : CorrectionAppliesTo::Local)});
            }
        });
    } catch (const StorageError& error) {
        m_logger.error("ingest corrections failed: " + error.localizedDescription());
        return;
    }
    reload();
}
