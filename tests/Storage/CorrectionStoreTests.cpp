/*
 * Exercises the correction store against real SQLite files. The fixture builds a store over a
 * scratch data home with a fake spell checker and a captured log, bootstraps it, and waits until
 * queued writes reach the file before reading rows back. The tests cover migrations, ordering and
 * flag decoding on reload, upsert by pair and by id, deletion, the dictation rule list, importing
 * approved rules from another database, and channel-dependent imports at bootstrap. Raw database
 * handles inspect or tamper with the file behind the store, so most tests check both the in-memory
 * rows and what the file holds.
 */
#include "Fakes/FakeSpellChecker.h"
#include "Storage/CorrectionStore.h"
#include "Storage/DatabaseQueue.h"
#include "Storage/StorageError.h"
#include "Storage/StoreTestSupport.h"
#include "Support/SavedHistory.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Turns possibly fractional seconds into a UTC timestamp at millisecond precision, so 20.5 becomes
// 20500 ms and can be compared with a decoded REAL last_seen value.
QDateTime at(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), Qt::UTC);
}

// The row has no database id, so upsert can only match it by its from/to pair. The defaults make
// it a user-managed proper noun for dictation, with count 1, last seen at 100 s.
CorrectionRow row(const QString& from, const QString& to, std::int64_t count = 1, double lastSeen = 100,
                  CorrectionAppliesTo appliesTo = CorrectionAppliesTo::Stt, bool properNoun = true) {
    CorrectionRow value;
    value.fromText = from;
    value.toText = to;
    value.count = count;
    value.lastSeen = at(lastSeen);
    value.isProperNoun = properNoun;
    value.userManaged = true;
    value.appliesTo = appliesTo;
    return value;
}

// Renders each row as "from>to:count:appliesTo", so a whole list, including its order, is checked
// in one assertion. Ids, timestamps and flags are left out and asserted separately.
QStringList pairs(const QList<CorrectionRow>& rows) {
    QStringList result;
    for (const auto& value : rows)
        result.append(QStringLiteral("%1>%2:%3:%4")
                          .arg(value.fromText, value.toText)
                          .arg(value.count)
                          .arg(appliesToText(value.appliesTo)));
    return result;
}

// The schema as it stood after the v1 migration alone: it has no applies_to column and no metadata
// table, and 'v1' is already recorded, so bootstrap runs only the later migrations.
const char* const kPreV2Schema =
    "CREATE TABLE corrections (id INTEGER PRIMARY KEY AUTOINCREMENT, from_text TEXT NOT NULL, to_text TEXT "
    "NOT NULL,"
    " count INTEGER NOT NULL DEFAULT 1, last_seen REAL NOT NULL, is_proper_noun INTEGER NOT NULL DEFAULT 0,"
    " user_managed INTEGER NOT NULL DEFAULT 0, UNIQUE(from_text, to_text));"
    "CREATE TABLE applied_migrations (identifier TEXT NOT NULL PRIMARY KEY);"
    "INSERT INTO applied_migrations VALUES ('v1');";

// Each test gets its own data home built from a display name and a channel. Subclasses change
// these to choose whether the store's file is the product folder's file and whether bootstrap may
// import from it.
class CorrectionStoreTest : public ::testing::Test {
protected:
    explicit CorrectionStoreTest(const QString& displayName = "Orlavine", const QString& channel = "stable")
        : m_home(displayName, channel) {}

    std::unique_ptr<CorrectionStore> makeStore() {
        return std::make_unique<CorrectionStore>(m_home.bundle(), std::make_unique<FakeSpellChecker>(),
                                                 m_log.logger());
    }
    // A store whose file is open, with its rows read.
    std::unique_ptr<CorrectionStore> openStore() {
        auto store = makeStore();
        store->bootstrap();
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_TRUE(waitUntilSaved(*store));
        return store;
    }
    // The rows after the store's file has taken every change and been read again.
    static const QList<CorrectionRow>& saved(const CorrectionStore& store) {
        EXPECT_TRUE(waitUntilSaved(store));
        return store.all();
    }
    static int imported(CorrectionStore& store, const QString& source) {
        // The import runs asynchronously. result() is where a failed import's StorageError reaches
        // the caller, which the EXPECT_THROW cases below rely on.
        auto future = store.importStableReplaceRules(source);
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
        return future.result();
    }
    // Reads the file again and waits for its rows.
    static void reloadRows(CorrectionStore& store) {
        // The spy is created before reload(), so a signal that fires quickly is still counted.
        QSignalSpy changes(&store, &CorrectionStore::allChanged);
        store.reload();
        EXPECT_TRUE(waitUntil([&] { return !changes.isEmpty(); }));
    }
    QString file() const {
        // The path follows the bundle's display name, so fixtures with another display name have a
        // file separate from the product folder's.
        return m_home.file("data/" + m_home.bundle().displayName() + "/corrections.sqlite");
    }

    DataHome m_home;
    LogCapture m_log;
};

TEST_F(CorrectionStoreTest, BootstrapAppliesTheThreeMigrationsInOrder) {
    auto store = openStore();
    ASSERT_TRUE(store->isOpen());
    // databaseURL is this bundle's own file, and productDatabaseURL is always the product folder's
    // file. Under the default display name both are the same path.
    EXPECT_EQ(store->databaseURL(), file());
    EXPECT_EQ(store->productDatabaseURL(), m_home.file("data/Orlavine/corrections.sqlite"));
    RawDatabase raw(file());
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('corrections')"),
              (QStringList{"id", "from_text", "to_text", "count", "last_seen", "is_proper_noun",
                           "user_managed", "applies_to"}));
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('correction_metadata')"),
              (QStringList{"key", "value"}));
    // Ordering by rowid shows the migrations were recorded in the order they ran.
    EXPECT_EQ(raw.column("SELECT identifier FROM applied_migrations ORDER BY rowid"),
              (QStringList{"v1", "v2_applies_to", "v3_correction_metadata"}));
    EXPECT_EQ(
        raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
        (QStringList{"idx_corrections_applies_to", "idx_corrections_rank"}));
    // A clean bootstrap logs nothing at all.
    EXPECT_TRUE(m_log.lines().isEmpty());
}

// Of the five fixed rows, 'The' is a common word, 'ab' has only two characters and 'kubectl' is
// not a proper noun, so those three go to local. So do all 75 capitalised common words, giving 78
// local rows. Only the first row and 'Élan' stay stt.
TEST_F(CorrectionStoreTest, AppliesToMigrationMarksOnlyUncommonProperNounsOfThreeOrMoreCharacters) {
    static const QStringList commonWords{
        "the",   "and",   "but",     "for",      "with",   "that",   "this",  "these", "those",   "they",
        "them",  "their", "there",   "then",     "than",   "have",   "has",   "had",   "was",     "were",
        "are",   "been",  "being",   "will",     "would",  "should", "could", "can",   "may",     "might",
        "must",  "into",  "onto",    "upon",     "from",   "about",  "over",  "under", "between", "when",
        "where", "while", "because", "although", "though", "not",    "yes",   "okay",  "such",    "some",
        "any",   "all",   "both",    "each",     "how",    "why",    "who",   "what",  "which",   "whose",
        "whom",  "you",   "your",    "yours",    "our",    "ours",   "mine",  "her",   "his",     "hers",
        "one",   "two",   "three",   "four",     "five"};
    // Guards the 3 + 75 expected below against the list being edited.
    ASSERT_EQ(commonWords.size(), 75);
    // RawDatabase creates the file, but not its folder, and the store has not made the folder yet.
    QDir().mkpath(m_home.file("data/Orlavine"));
    {
        RawDatabase raw(file());
        raw.exec(kPreV2Schema);
        raw.exec("BEGIN");
        raw.exec("INSERT INTO corrections (from_text, to_text, last_seen, is_proper_noun) VALUES"
                 " ('Kubernetes', 'Kubernetes!', 1, 1), ('The', 'THE', 1, 1), ('ab', 'AB', 1, 1),"
                 " ('kubectl', 'Kubectl', 1, 0), ('Élan', 'ÉLAN', 1, 1)");
        for (const auto& word : commonWords)
            raw.exec(QStringLiteral("INSERT INTO corrections (from_text, to_text, last_seen, is_proper_noun) "
                                    "VALUES ('%1', 'x', 1, 1)")
                         .arg(word.left(1).toUpper() + word.mid(1)));
        raw.exec("COMMIT");
    }
    auto store = openStore();
    EXPECT_EQ(
        RawDatabase(file()).column("SELECT from_text FROM corrections WHERE applies_to = 'stt' ORDER BY id"),
        (QStringList{"Kubernetes", "Élan"}));
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT count(*) FROM corrections WHERE applies_to = 'local'"),
              QString::number(3 + 75));
}

// Rows are inserted behind the store's back. 'b' leads with count 5. 'a' and 'c' tie on count 2,
// and 'c', last seen at 20.5, is newer than 'a' at 10, so it comes first. is_proper_noun 2 decodes
// as false, because only exactly 1 counts. 'STT' and 'other' both decode as local; only lowercase
// 'stt' means dictation.
TEST_F(CorrectionStoreTest, ReloadOrdersByCountThenRecencyAndDecodesFlagsStrictly) {
    auto store = openStore();
    RawDatabase(file()).exec("INSERT INTO corrections (from_text, to_text, count, last_seen, is_proper_noun, "
                             "user_managed, applies_to)"
                             " VALUES ('a', 'A', 2, 10, 1, 1, 'stt'), ('b', 'B', 5, 1, 2, 0, 'STT'), ('c', "
                             "'C', 2, 20.5, 0, 1, 'other')");
    QSignalSpy changes(store.get(), &CorrectionStore::allChanged);
    store->reload();
    ASSERT_TRUE(waitUntil([&] { return !changes.isEmpty(); }));
    // One allChanged per reload, not one per row.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(pairs(store->all()), (QStringList{"b>B:5:local", "c>C:2:local", "a>A:2:stt"}));
    const auto& b = store->all()[0];
    EXPECT_FALSE(b.isProperNoun);
    EXPECT_FALSE(b.userManaged);
    EXPECT_EQ(store->all()[1].lastSeen, at(20.5));
    EXPECT_TRUE(store->all()[2].isProperNoun);
    EXPECT_TRUE(store->all()[2].userManaged);
    // Stored rows are identified as "db:<id>", and rows without a database id as "pair:from|to".
    EXPECT_EQ(store->all()[2].id(), QStringLiteral("db:%1").arg(*store->all()[2].dbID));
    EXPECT_EQ(row("x", "y").id(), "pair:x|y");
}

TEST_F(CorrectionStoreTest, UpsertInsertsReplacesByPairAndUpdatesById) {
    auto store = openStore();
    store->upsert(row("kubernetis", "Kubernetes", 4, 10));
    // Same pair, so the first row is replaced rather than added to: the count becomes 2, not 4 +
    // 2. Every other field is taken from the newer row.
    store->upsert(row("kubernetis", "Kubernetes", 2, 20, CorrectionAppliesTo::Local, false));
    ASSERT_EQ(store->all().size(), 1);
    // The in-memory row appears at once, before the write queue assigns a database id.
    EXPECT_FALSE(store->all()[0].dbID) << "shown before the file has it";
    auto stored = saved(*store)[0];
    EXPECT_TRUE(stored.dbID);
    EXPECT_EQ(stored.count, 2);
    EXPECT_EQ(stored.lastSeen, at(20));
    EXPECT_FALSE(stored.isProperNoun);
    EXPECT_EQ(stored.appliesTo, CorrectionAppliesTo::Local);

    // Once a row has a database id, upsert matches by id, so changing fromText renames that row
    // instead of inserting a new one.
    stored.fromText = "cube ernest";
    stored.count = 9;
    stored.userManaged = false;
    stored.appliesTo = CorrectionAppliesTo::Stt;
    store->upsert(stored);
    ASSERT_EQ(store->all().size(), 1);
    EXPECT_EQ(store->all()[0], stored);
    EXPECT_EQ(saved(*store)[0], stored);

    // The second row is moved onto the first row's pair, which breaks UNIQUE(from_text, to_text).
    // The rows end up as they were, in memory and in the file, with no allChanged signal and one
    // logged error.
    store->upsert(row("other", "Other"));
    auto colliding = saved(*store)[1];
    colliding.fromText = "cube ernest";
    colliding.toText = "Kubernetes";
    auto before = store->all();
    QSignalSpy changes(store.get(), &CorrectionStore::allChanged);
    store->upsert(colliding);
    EXPECT_EQ(store->all(), before);
    EXPECT_EQ(saved(*store), before);
    EXPECT_EQ(changes.count(), 0);
    auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].startsWith("ERROR upsert correction failed: SQLite error 19: UNIQUE constraint failed"))
        << lines[0].toStdString();
}

TEST_F(CorrectionStoreTest, AwkwardTextsRoundTrip) {
    // QString size counts UTF-16 units, so the loop stops at the first length of at least 102400
    // units.
    QString large;
    while (large.size() < 100 * 1024)
        large += QString::fromUtf8("Straße 🚀 שלום ");
    const QStringList texts{"it's \"quoted\"",
                            "x'); DROP TABLE corrections; --",
                            QString::fromUtf8("\x01\x7f\xc3\xbf binary-looking"),
                            QString::fromUtf8("👩‍👩‍👧 🇯🇵"),
                            QString::fromUtf8("مرحبا עברית"),
                            large};
    auto store = openStore();
    for (qsizetype index = 0; index < texts.size(); ++index)
        store->upsert(row(texts[index], texts[index] + "!", 100 - index));
    ASSERT_EQ(saved(*store).size(), texts.size());
    for (qsizetype index = 0; index < texts.size(); ++index) {
        EXPECT_EQ(store->all()[index].fromText, texts[index]);
        EXPECT_EQ(store->all()[index].toText, texts[index] + "!");
    }
}

TEST_F(CorrectionStoreTest, FailedReloadKeepsThePreviousRows) {
    auto store = openStore();
    store->upsert(row("a", "A"));
    ASSERT_TRUE(waitUntilSaved(*store));
    // Renaming the table makes the reload query fail.
    RawDatabase(file()).exec("ALTER TABLE corrections RENAME TO moved");
    store->reload();
    // The test waits on the log rather than on allChanged; the error line is the sign that the
    // reload has finished.
    ASSERT_TRUE(waitUntil([&] { return !m_log.lines().isEmpty(); }));
    EXPECT_EQ(pairs(store->all()), QStringList{"a>A:1:stt"});
    auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("ERROR reload corrections failed: ")) << lines[0].toStdString();
}

TEST_F(CorrectionStoreTest, DeleteRowRemovesOneRowByItsDatabaseId) {
    auto store = openStore();
    // Count 2 puts 'a' first, so saved()[0] below is 'a'.
    store->upsert(row("a", "A", 2));
    store->upsert(row("b", "B", 1));
    auto id = *saved(*store)[0].dbID;
    store->deleteRow(id);
    // The row leaves memory at once, before the file has taken the deletion.
    EXPECT_EQ(pairs(store->all()), QStringList{"b>B:1:stt"});
    EXPECT_EQ(pairs(saved(*store)), QStringList{"b>B:1:stt"});
    EXPECT_EQ(RawDatabase(file()).column("SELECT from_text FROM corrections"), QStringList{"b"});
}

TEST_F(CorrectionStoreTest, DictationRulesComeFromSttRowsByUseWithoutRepeats) {
    auto store = openStore();
    // Expected trace: sources are trimmed and lowercased, and targets are trimmed. "Acme " and
    // "acme" fold to the same source, and the count-5 rule wins. "Rust"→"rust" is dropped because
    // the target equals the folded source. Local, blank and empty sources are dropped. The rest
    // order by count, then recency: kubernetis (2, seen at 50) comes before the two seen at 40.
    store->upsert(row("Acme ", "ACME Corp", 3, 10));
    store->upsert(row("acme", "Acme Inc", 5, 10));
    store->upsert(row("  Kubernetis\n", " Kubernetes ", 2, 50));
    store->upsert(row("eye phone", "iPhone", 2, 40));
    store->upsert(row("Rust", "rust", 9, 1));
    store->upsert(row("teh", "the", 20, 1, CorrectionAppliesTo::Local));
    store->upsert(row("   ", "Blank", 30, 1));
    store->upsert(row("", "Empty", 25, 1));
    store->upsert(row("oldr", "Older", 2, 40));

    QList<ReplaceRule> expected{
        {"acme", "Acme Inc"}, {"kubernetis", "Kubernetes"}, {"eye phone", "iPhone"}, {"oldr", "Older"}};
    EXPECT_EQ(store->sttReplaceRules(200), expected);
    ASSERT_TRUE(waitUntilSaved(*store));
    EXPECT_EQ(store->sttReplaceRules(200), expected) << "the same once read from the file";
    // The argument caps how many rules are returned; 0 yields none.
    EXPECT_EQ(store->sttReplaceRules(2), expected.mid(0, 2));
    EXPECT_TRUE(store->sttReplaceRules(0).isEmpty());
    // A store that was never bootstrapped has no rows and so gives no rules.
    EXPECT_TRUE(makeStore()->sttReplaceRules(200).isEmpty());
}

TEST_F(CorrectionStoreTest, ImportCopiesApprovedRulesOnceAndMergesWithStoredRows) {
    auto store = openStore();
    // Stored rows are local and not proper nouns, so the import has to turn them into stt rows.
    store->upsert(row("kubernetis", "Kubernetes", 7, 500, CorrectionAppliesTo::Local, false));
    store->upsert(row("postgress", "Postgres", 3, 100, CorrectionAppliesTo::Local, false));
    ASSERT_TRUE(waitUntilSaved(*store));
    auto source = m_home.file("source.sqlite");
    {
        RawDatabase raw(source);
        // An older source without applies_to and with loose values.
        raw.exec(
            "CREATE TABLE corrections (id INTEGER PRIMARY KEY, from_text TEXT, to_text TEXT, count INTEGER,"
            " last_seen REAL, is_proper_noun INTEGER, user_managed INTEGER);"
            "INSERT INTO corrections (from_text, to_text, count, last_seen, is_proper_noun, user_managed) "
            "VALUES"
            " ('kubernetis', 'Kubernetes', 3, 100, 1, 1),"
            " ('postgress', 'Postgres', 7, 200, 2, 1),"
            " ('nullcount', 'NullCount', NULL, NULL, 1, 1),"
            " ('', 'Empty', 9, 1, 1, 1),"
            " (NULL, 'Null', 9, 1, 1, 1),"
            " ('learned', 'Learned', 50, 1, 1, 0);");
    }
    // Three rows qualify. The empty and NULL sources are skipped, and 'learned' is skipped because
    // it is not user-managed. Merging keeps the larger count and the later last_seen (7 and 500
    // for kubernetis; 7 for postgress, whose source count is larger). A row becomes a proper noun
    // only when its source value is exactly 1. NULL count and last_seen become 1 and time 0.
    EXPECT_EQ(imported(*store, source), 3);
    reloadRows(*store);
    EXPECT_EQ(pairs(store->all()), (QStringList{"kubernetis>Kubernetes:7:stt", "postgress>Postgres:7:stt",
                                                "nullcount>NullCount:1:stt"}));
    for (const auto& value : store->all())
        EXPECT_TRUE(value.userManaged);
    EXPECT_EQ(store->all()[0].lastSeen, at(500));
    EXPECT_TRUE(store->all()[0].isProperNoun);
    EXPECT_FALSE(store->all()[1].isProperNoun);
    EXPECT_EQ(store->all()[2].lastSeen, at(0));
    // The marker stores how many rows the one-time import took.
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT value FROM correction_metadata WHERE key = "
                                         "'stable_explicit_replace_rules_v1'"),
              "3");

    RawDatabase(source).exec("INSERT INTO corrections (from_text, to_text, count, last_seen, is_proper_noun,"
                             " user_managed) VALUES ('later', 'Later', 1, 1, 1, 1)");
    // Once the marker exists, later imports take nothing, even new rows; a missing source file
    // also yields 0 rather than an error.
    EXPECT_EQ(imported(*store, source), 0);
    EXPECT_EQ(imported(*store, m_home.file("missing.sqlite")), 0);
}

TEST_F(CorrectionStoreTest, ImportTakesOnlySttRulesAndNeedsEveryColumn) {
    auto store = openStore();
    auto incomplete = m_home.file("incomplete.sqlite");
    RawDatabase(incomplete)
        .exec("CREATE TABLE corrections (from_text TEXT, to_text TEXT, count INTEGER);"
              "INSERT INTO corrections VALUES ('a', 'A', 1)");
    EXPECT_EQ(imported(*store, incomplete), 0);
    auto modern = m_home.file("modern.sqlite");
    RawDatabase(modern).exec(
        "CREATE TABLE corrections (from_text TEXT, to_text TEXT, count INTEGER, last_seen REAL,"
        " is_proper_noun INTEGER, user_managed INTEGER, applies_to TEXT);"
        "INSERT INTO corrections VALUES ('a', 'A', 1, 1, 1, 1, 'stt'), ('b', 'B', 2, 1, 1, 1, 'local'),"
        " ('c', 'C', 3, 1, 1, 0, 'stt')");
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT count(*) FROM correction_metadata"), "0");
    // Only 'a' qualifies: 'b' applies locally and 'c' is not user-managed.
    EXPECT_EQ(imported(*store, modern), 1);
    reloadRows(*store);
    EXPECT_EQ(pairs(store->all()), QStringList{"a>A:1:stt"});
}

TEST_F(CorrectionStoreTest, FailedImportLeavesNoRowsAndNoMarker) {
    auto store = openStore();
    auto source = m_home.file("source.sqlite");
    RawDatabase(source).exec(
        "CREATE TABLE corrections (from_text TEXT, to_text TEXT, count INTEGER, last_seen REAL,"
        " is_proper_noun INTEGER, user_managed INTEGER);"
        "INSERT INTO corrections VALUES ('a', 'A', 1, 1, 1, 1), ('b', 'B', 2, 1, 1, 1)");
    // The trigger makes the marker insert fail, after the rows would already have been written.
    RawDatabase(file()).exec("CREATE TRIGGER fail BEFORE INSERT ON correction_metadata "
                             "BEGIN SELECT RAISE(ABORT, 'forced'); END");
    EXPECT_THROW(imported(*store, source), StorageError);
    // No correction rows remain, so the rows and the marker are written in one transaction.
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT count(*) FROM corrections"), "0");
    writeFile(m_home.file("garbage.sqlite"), "not a database");
    // Unlike a missing file, which yields 0, a file that is not a database throws.
    EXPECT_THROW(imported(*store, m_home.file("garbage.sqlite")), StorageError);
}

// Writes approved dictation rules into the product folder's file. That file differs from the
// store's own file whenever the fixture's display name differs.
void writeProductRules(const DataHome& home) {
    QDir().mkpath(home.file("data/Orlavine"));
    RawDatabase(home.file("data/Orlavine/corrections.sqlite"))
        .exec("CREATE TABLE corrections (from_text TEXT, to_text TEXT, count INTEGER, last_seen REAL,"
              " is_proper_noun INTEGER, user_managed INTEGER, applies_to TEXT);"
              "INSERT INTO corrections VALUES ('kubernetis', 'Kubernetes', 4, 1, 1, 1, 'stt'),"
              " ('postgress', 'Postgres', 2, 1, 1, 1, 'stt')");
}

// Local channel under another display name: the product folder's file is separate, so bootstrap
// imports from it.
class LocalChannelTest : public CorrectionStoreTest {
protected:
    LocalChannelTest() : CorrectionStoreTest("Orlavine Dev", "local") {}
};

class StableChannelTest : public CorrectionStoreTest {
protected:
    StableChannelTest() : CorrectionStoreTest("Orlavine Dev", "stable") {}
};

TEST_F(LocalChannelTest, BootstrapImportsOnceFromTheProductFolder) {
    writeProductRules(m_home);
    auto store = openStore();
    EXPECT_EQ(pairs(store->all()), (QStringList{"kubernetis>Kubernetes:4:stt", "postgress>Postgres:2:stt"}));
    // The first import logs one info line naming how many rules it took.
    EXPECT_EQ(m_log.lines(), QStringList{"INFO Imported 2 on-device replacement rules from Orlavine"});

    auto again = makeStore();
    again->bootstrap();
    EXPECT_EQ(saved(*again).size(), 2);
    // The second store on the same home imports nothing more, because the marker left by the first
    // import stops it.
    EXPECT_TRUE(m_log.lines().size() == 1);
}

TEST_F(LocalChannelTest, TestRunsImportNothing) {
    writeProductRules(m_home);
    // With this environment variable set, bootstrap skips the import. It is unset straight away so
    // later tests are not affected.
    qputenv("XCTestConfigurationFilePath", "/tmp/none");
    auto store = openStore();
    qunsetenv("XCTestConfigurationFilePath");
    EXPECT_TRUE(store->all().isEmpty());
    EXPECT_TRUE(m_log.lines().isEmpty());
}

TEST_F(LocalChannelTest, AFailedImportIsAWarningAndTheStoreStaysOpen) {
    writeFile(m_home.file("data/Orlavine/corrections.sqlite"), "not a database");
    auto store = openStore();
    ASSERT_TRUE(store->isOpen());
    auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 1);
    // SQLite error 26 is the not-a-database result. The import failure is only a warning, and the
    // store still opens and accepts upserts.
    EXPECT_TRUE(lines[0].startsWith("WARN Local replacement-rule import skipped: SQLite error 26: "))
        << lines[0].toStdString();
    store->upsert(row("a", "A"));
    EXPECT_EQ(store->all().size(), 1);
    // The product file is read, never rewritten.
    EXPECT_EQ(readFile(m_home.file("data/Orlavine/corrections.sqlite")), "not a database");
}

// The stable channel never imports, even when product rules are present.
TEST_F(StableChannelTest, OtherChannelsImportNothing) {
    writeProductRules(m_home);
    auto store = openStore();
    EXPECT_TRUE(store->all().isEmpty());
    EXPECT_TRUE(m_log.lines().isEmpty());
}

class SameFolderLocalTest : public CorrectionStoreTest {
protected:
    // Same display name on the local channel, so the product file is the store's own file.
    SameFolderLocalTest() : CorrectionStoreTest("Orlavine", "local") {}
};

TEST_F(SameFolderLocalTest, ImportingFromItsOwnFileKeepsTheRulesAndSetsTheMarker) {
    {
        auto first = makeStore();
        first->bootstrap();
        first->upsert(row("kubernetis", "Kubernetes", 4, 10));
        first->upsert(row("teh", "the", 2, 10, CorrectionAppliesTo::Local));
        ASSERT_TRUE(waitUntilSaved(*first));
    }
    auto store = openStore();
    // Importing from its own file leaves the rows unchanged, and the count stays 4, not doubled.
    // The marker is "1" because only the stt, user-managed row qualifies.
    EXPECT_EQ(pairs(store->all()), (QStringList{"kubernetis>Kubernetes:4:stt", "teh>the:2:local"}));
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT value FROM correction_metadata"), "1");
}

} // namespace
