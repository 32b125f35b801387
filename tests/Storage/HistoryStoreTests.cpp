/*
 * Exercises HistoryStore against a real SQLite file in a DataHome. Each test writes through the
 * store's in-memory API, then either reopens the file with a second store or queries it raw, to
 * check that memory, the table and its FTS5 index agree. Writes show in entries() at once but
 * reach the file later, so every check on the file first waits with waitUntilSaved. Failures are
 * forced with SQLite triggers that abort writes. Captured log lines are compared exactly, so an
 * unexpected log line fails a test. UsageTracker writes to the same store and file.
 */
#include "Storage/HistoryStore.h"
#include "Storage/StoreTestSupport.h"
#include "Storage/UsageTracker.h"
#include "Support/SavedHistory.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

// Turns seconds since the epoch into a UTC time. The qint64 cast drops anything below a
// millisecond: 2000.125 becomes 2000125 ms exactly, which lets the round-trip test compare times
// with ==.
QDateTime at(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), Qt::UTC);
}

// Builds an entry with the required fields filled and audio path, target bundle, error and edit
// time left unset. The text goes into both transcripts, so an unedited entry has equal raw and
// final text.
TranscriptionEntry makeEntry(const QString& id, double createdAt, const QString& text = "hello world") {
    TranscriptionEntry entry;
    entry.id = id;
    entry.createdAt = at(createdAt);
    entry.durationMs = 1500;
    entry.provider = "parakeet";
    entry.model = "tdt-0.6b-v2-int8";
    entry.rawTranscript = text;
    entry.finalTranscript = text;
    entry.cleanupApplied = false;
    entry.pasteStatus = "pasted";
    entry.transcriptionStatus = "ok";
    return entry;
}

// Gives each test its own DataHome, log capture and store. Members are built in declaration order,
// so m_home and m_log exist before m_store is constructed from them.
class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store may open the file after bootstrap returns, so each test starts only once
        // isOpen is true. A fatal failure in SetUp skips the test body.
        m_store.bootstrap();
        ASSERT_TRUE(waitUntil([&] { return m_store.isOpen(); }));
    }

    QString file() const { return m_home.file("data/Orlavine/history.sqlite"); }
    // FTS5's own consistency check of the index against the table (content comparison included).
    void expectIndexConsistent() {
        // Passing rank 1 with 'integrity-check' makes FTS5 also compare the index with the content
        // table. tryExec's result is expected to be empty when no problem is found.
        RawDatabase raw(file());
        EXPECT_EQ(
            raw.tryExec(
                "INSERT INTO transcriptions_fts(transcriptions_fts, rank) VALUES('integrity-check', 1)"),
            "");
    }
    // Adds a trigger that makes every change of the table fail, so a write transaction fails midway.
    void failEveryWrite() {
        // BEFORE triggers run inside the store's own statement, so RAISE(ABORT) fails that
        // statement with the message 'forced'. The failure tests look for that message in the log
        // and in signals.
        RawDatabase(file()).exec("CREATE TRIGGER fail_insert BEFORE INSERT ON transcriptions BEGIN SELECT "
                                 "RAISE(ABORT, 'forced'); END;"
                                 "CREATE TRIGGER fail_update BEFORE UPDATE ON transcriptions BEGIN SELECT "
                                 "RAISE(ABORT, 'forced'); END;"
                                 "CREATE TRIGGER fail_delete BEFORE DELETE ON transcriptions BEGIN SELECT "
                                 "RAISE(ABORT, 'forced'); END;");
    }
    // A store opened afresh on the same file lists what this one holds in memory.
    void expectFileMatchesMemory() {
        // Pending writes are awaited first; otherwise the reopened store could read a file that
        // lacks the newest in-memory changes. A second store on the same file then compares its
        // entries, order included, with m_store's.
        ASSERT_TRUE(waitUntilSaved(m_store));
        HistoryStore reopened(m_home.bundle(), m_log.logger());
        reopened.bootstrap();
        ASSERT_TRUE(waitUntil([&] { return reopened.isOpen(); }));
        EXPECT_EQ(reopened.entries(), m_store.entries());
    }
    // Captures the raw blocks of the FTS5 data shadow table, so a test can tell that a failed
    // write left the index byte for byte as it was.
    QStringList indexSnapshot() {
        return RawDatabase(file()).column(
            "SELECT group_concat(id || '|' || block, ';') FROM transcriptions_fts_data ORDER BY id");
    }

    DataHome m_home;
    LogCapture m_log;
    HistoryStore m_store{m_home.bundle(), m_log.logger()};
};

// After bootstrap, checks the column order of both tables, the two created_at indexes, the
// external-content FTS5 table over both transcripts keyed by rowid, and a single applied
// migration, with nothing logged.
TEST_F(HistoryStoreTest, BootstrapCreatesTheV1SchemaInTheDisplayNameFolder) {
    EXPECT_EQ(m_store.databaseURL(), file());
    RawDatabase raw(file());
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('transcriptions')"),
              (QStringList{"id", "created_at", "duration_ms", "provider", "model", "raw_transcript",
                           "final_transcript", "cleanup_applied", "audio_path", "target_bundle_id",
                           "paste_status", "transcription_status", "error_message", "edited_at"}));
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('usage')"),
              (QStringList{"id", "created_at", "provider", "model", "audio_seconds", "cleanup_input_tokens",
                           "cleanup_output_tokens"}));
    EXPECT_EQ(
        raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
        (QStringList{"idx_transcriptions_created", "idx_usage_created"}));
    EXPECT_EQ(raw.scalar("SELECT sql FROM sqlite_master WHERE name = 'transcriptions_fts'"),
              "CREATE VIRTUAL TABLE transcriptions_fts USING fts5(raw_transcript, final_transcript, "
              "content='transcriptions', content_rowid='rowid')");
    EXPECT_EQ(raw.column("SELECT identifier FROM applied_migrations"), QStringList{"v1"});
    EXPECT_TRUE(m_log.lines().isEmpty());
}

TEST_F(HistoryStoreTest, SaveRoundTripsEveryFieldAndPublishesNewestFirst) {
    // The spy counts entriesChanged. Three publishes are expected before any wait, so memory is
    // updated before the file is written.
    QSignalSpy changes(&m_store, &HistoryStore::entriesChanged);
    // Quotes, a semicolon, a joined emoji, right-to-left script and a fractional second all have
    // to come back unchanged from the file.
    auto full = makeEntry("b", 2000.125, "it's; \"quoted\" 👩‍👩‍👧 مرحبا");
    full.cleanupApplied = true;
    full.audioPath = "/tmp/a.wav";
    full.targetBundleID = "org.example.editor";
    full.pasteStatus = "clipboard_only";
    full.transcriptionStatus = "failed";
    full.errorMessage = "Local transcription error: x";
    full.editedAt = at(2100.5);
    m_store.save(makeEntry("a", 1000));
    m_store.save(full);
    m_store.save(makeEntry("c", 1500));

    EXPECT_EQ(changes.count(), 3) << "published at once";
    // Entries are ordered by createdAt, newest first: b at 2000.125, then c at 1500, then a at
    // 1000.
    EXPECT_EQ(ids(m_store.entries()), (QStringList{"b", "c", "a"}));
    EXPECT_EQ(m_store.entries().front(), full);
    EXPECT_EQ(m_store.entry("b"), full);
    EXPECT_EQ(m_store.entry("missing"), std::nullopt);
    expectFileMatchesMemory();
    // Waiting for the write and reopening the file must not emit entriesChanged again on m_store.
    EXPECT_EQ(changes.count(), 3) << "the file read back changes nothing";
    // created_at is stored as REAL seconds, so the millisecond fraction survives as 2000.125.
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT created_at FROM transcriptions WHERE id = 'b'"), "2000.125");
    expectIndexConsistent();
}

// Saving with an existing id keeps the first save's createdAt, duration, provider, model, target
// bundle and raw transcript. It replaces the final transcript, cleanup flag, audio path, both
// statuses, error and edit time.
TEST_F(HistoryStoreTest, SavingAnExistingIdKeepsTheRecordingFactsAndTakesTheRest) {
    m_store.save(makeEntry("a", 1000, "first words"));
    auto changed = makeEntry("a", 5000, "second words");
    changed.durationMs = 9;
    changed.provider = "on-device";
    changed.model = "";
    changed.targetBundleID = "org.example.other";
    changed.cleanupApplied = true;
    changed.audioPath = "/tmp/b.wav";
    changed.pasteStatus = "failed";
    changed.transcriptionStatus = "failed";
    changed.errorMessage = "boom";
    changed.editedAt = at(6000);
    m_store.save(changed);

    auto expected = makeEntry("a", 1000, "first words");
    expected.finalTranscript = "second words";
    expected.cleanupApplied = true;
    expected.audioPath = "/tmp/b.wav";
    expected.pasteStatus = "failed";
    expected.transcriptionStatus = "failed";
    expected.errorMessage = "boom";
    expected.editedAt = at(6000);
    ASSERT_EQ(m_store.entries().size(), 1);
    EXPECT_EQ(m_store.entries().front(), expected);
    expectFileMatchesMemory();
    RawDatabase raw(file());
    // The one row must be found both by its new final text and by its kept raw text, so the index
    // was rewritten for the update.
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM transcriptions_fts WHERE transcriptions_fts MATCH 'second'"),
              "1");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM transcriptions_fts WHERE transcriptions_fts MATCH 'first'"),
              "1");
    expectIndexConsistent();
}

TEST_F(HistoryStoreTest, DecodesNullsWithDefaults) {
    // The table is replaced by one whose columns may hold NULL, and the FTS table is dropped. A
    // reload then shows how the store decodes missing values.
    RawDatabase raw(file());
    // A table without NOT NULL constraints stands in for a damaged or foreign file.
    raw.exec(
        "DROP TABLE transcriptions_fts; DROP TABLE transcriptions;"
        "CREATE TABLE transcriptions (id TEXT PRIMARY KEY, created_at REAL, duration_ms INTEGER, provider "
        "TEXT,"
        " model TEXT, raw_transcript TEXT, final_transcript TEXT, cleanup_applied INTEGER, audio_path TEXT,"
        " target_bundle_id TEXT, paste_status TEXT, transcription_status TEXT, error_message TEXT,"
        " edited_at REAL);"
        "INSERT INTO transcriptions (id, created_at) VALUES ('nulls', NULL);"
        "INSERT INTO transcriptions (id, created_at, cleanup_applied, edited_at) VALUES ('two', 10, 2, "
        "20.5);");
    // The reload's result arrives later, so the test waits until both rows are listed.
    m_store.reload();
    ASSERT_TRUE(waitUntil([&] { return m_store.entries().size() == 2; }));
    // 'two' has created_at 10 and 'nulls' falls back to 0, so 'two' sorts first.
    auto two = m_store.entries()[0];
    auto nulls = m_store.entries()[1];
    // The defaults for an all-NULL row are: time zero at the epoch, pasteStatus 'failed',
    // transcriptionStatus 'ok', and every other field default-constructed.
    TranscriptionEntry expected;
    expected.id = "nulls";
    expected.createdAt = at(0);
    expected.pasteStatus = "failed";
    expected.transcriptionStatus = "ok";
    EXPECT_EQ(nulls, expected);
    // cleanup_applied 2 decodes as true, so any nonzero value counts as set.
    EXPECT_TRUE(two.cleanupApplied);
    EXPECT_EQ(two.editedAt, at(20.5));
}

// Runs every kind of write, including an update and a delete of an id that does not exist. File,
// memory and FTS index are checked after each phase.
TEST_F(HistoryStoreTest, UpdateDeleteAndDeleteAllKeepTheIndexConsistent) {
    for (int index = 0; index < 6; ++index)
        m_store.save(
            makeEntry(QString::number(index), 1000 + index, QStringLiteral("entry number %1").arg(index)));
    m_store.updateFinalTranscript("2", "edited text", at(9000));
    m_store.updateFinalTranscript("nope", "ignored", at(9000));
    m_store.deleteEntry("4");
    m_store.deleteEntry("nope");
    // Re-saving id 2 keeps its raw text and its createdAt of 1002 but takes 'again' as final text.
    // That is why it stays third in the order checked below.
    m_store.save(makeEntry("2", 1, "again"));
    expectFileMatchesMemory();
    expectIndexConsistent();

    auto edited = m_store.entry("2");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->finalTranscript, "again");
    EXPECT_EQ(edited->rawTranscript, "entry number 2");
    EXPECT_EQ(ids(m_store.entries()), (QStringList{"5", "3", "2", "1", "0"}));

    // All entries are dated about 1000 seconds after the epoch, far older than 90 days, so this
    // purge deletes by age across several rows at once.
    m_store.purge(90, 2);
    expectFileMatchesMemory();
    expectIndexConsistent();
    m_store.deleteAll();
    ASSERT_TRUE(waitUntilSaved(m_store));
    expectIndexConsistent();
    EXPECT_TRUE(m_store.entries().isEmpty());
    // The docsize shadow table holds one row per indexed document, so a count of zero means
    // deleteAll cleared the index too.
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT count(*) FROM transcriptions_fts_docsize"), "0");
}

// A fixed seed makes the 150 steps repeatable. Ids come from only 12 values, so saves, updates and
// deletes often hit rows that already exist.
TEST_F(HistoryStoreTest, AnyMixOfWritesKeepsTheIndexConsistent) {
    std::mt19937 random(42);
    const QStringList words{"alpha", "beta", "Gamma", "délta", "שלום", "🚀", "it's", "a;b"};
    auto text = [&] {
        return words[int(random() % words.size())] + " " + words[int(random() % words.size())];
    };
    for (int step = 0; step < 150; ++step) {
        auto id = QString::number(random() % 12);
        // Cases 0 to 3 each take about a tenth of the steps. deleteAll runs on only an eighth of
        // case 3, and the remaining six tenths are saves.
        switch (random() % 10) {
        case 0:
            m_store.deleteEntry(id);
            break;
        case 1:
            m_store.updateFinalTranscript(id, text(), at(step));
            break;
        case 2:
            m_store.purge(1 + int(random() % 30), 3 + int(random() % 8));
            break;
        case 3:
            if (random() % 8 == 0)
                m_store.deleteAll();
            break;
        default:
            m_store.save(makeEntry(id, 1000 + double(random() % 50), text()));
        }
        // Every tenth step compares file with memory and checks the index.
        if (step % 10 == 9) {
            expectFileMatchesMemory();
            expectIndexConsistent();
        }
    }
    expectFileMatchesMemory();
}

// Search results keep newest-first order and match either transcript. After an update, a delete or
// a re-save, only the current texts match.
TEST_F(HistoryStoreTest, SearchFollowsTheTextsOfEachReload) {
    auto entry = makeEntry("a", 1000);
    entry.rawTranscript = "raw one";
    entry.finalTranscript = "final one";
    m_store.save(entry);
    m_store.save(makeEntry("b", 1001, "other one"));
    // 'one' appears in both entries, while 'final one' appears only in a's final transcript.
    EXPECT_EQ(ids(m_store.filtered("one", HistoryFilter::All)), QStringList({"b", "a"}));
    EXPECT_EQ(ids(m_store.filtered("final one", HistoryFilter::All)), QStringList{"a"});

    m_store.updateFinalTranscript("a", "changed", at(1100));
    EXPECT_TRUE(m_store.filtered("final one", HistoryFilter::All).isEmpty());
    EXPECT_EQ(ids(m_store.filtered("changed", HistoryFilter::All)), QStringList{"a"});
    EXPECT_EQ(ids(m_store.filtered("raw one", HistoryFilter::All)), QStringList{"a"});

    m_store.deleteEntry("a");
    EXPECT_EQ(ids(m_store.filtered("one", HistoryFilter::All)), QStringList{"b"});
    // After the delete, saving id a again is a fresh insert, so its old raw text no longer
    // matches.
    m_store.save(makeEntry("a", 1000, "fresh"));
    EXPECT_TRUE(m_store.filtered("raw one", HistoryFilter::All).isEmpty());
    EXPECT_EQ(ids(m_store.filtered("fresh", HistoryFilter::All)), QStringList{"a"});
    EXPECT_EQ(ids(m_store.filtered("one", HistoryFilter::All)), QStringList{"b"});
}

TEST_F(HistoryStoreTest, UpdateSetsTextAndEditTime) {
    m_store.save(makeEntry("a", 1000, "teh cat"));
    // Only the final text will change, so 'the cat' is absent until the edit while the raw
    // transcript keeps the typo.
    EXPECT_TRUE(m_store.filtered("the cat", HistoryFilter::All).isEmpty());
    m_store.updateFinalTranscript("a", "the cat", at(1234.5));
    EXPECT_EQ(ids(m_store.filtered("the cat", HistoryFilter::All)), QStringList{"a"});
    ASSERT_EQ(m_store.entries().size(), 1);
    EXPECT_EQ(m_store.entries()[0].finalTranscript, "the cat");
    EXPECT_EQ(m_store.entries()[0].rawTranscript, "teh cat");
    EXPECT_EQ(m_store.entries()[0].editedAt, at(1234.5));
    ASSERT_TRUE(waitUntilSaved(m_store));
    // The MATCH is limited to the final_transcript column, so this hit comes from the edited text
    // in the file's index.
    EXPECT_EQ(RawDatabase(file()).scalar(
                  "SELECT count(*) FROM transcriptions_fts WHERE final_transcript MATCH 'the'"),
              "1");
}

TEST_F(HistoryStoreTest, PurgeDeletesByAgeThenKeepsTheNewest) {
    // Entries are dated relative to the current clock, so retention in days applies to them.
    double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    m_store.save(makeEntry("ancient", now - 40 * 86400.0));
    m_store.save(makeEntry("old", now - 20 * 86400.0));
    m_store.save(makeEntry("recent1", now - 3000));
    m_store.save(makeEntry("recent2", now - 2000));
    m_store.save(makeEntry("tie-a", now - 1000));
    m_store.save(makeEntry("tie-b", now - 1000));
    m_store.save(makeEntry("newest", now));

    // Only 'ancient', at 40 days, is older than 30 days. Six of seven remain, and the limit of 100
    // removes none.
    m_store.purge(30, 100);
    EXPECT_EQ(m_store.entries().size(), 6);
    // Six entries under a limit of six: nothing is removed, so no log line is written.
    m_store.purge(30, 6);
    EXPECT_EQ(m_store.entries().size(), 6);
    // Ten days removes 'old' and leaves five. Keeping the three newest then drops recent1 and
    // recent2, leaving newest, tie-a and tie-b, which matches the logged 1 and 2.
    m_store.purge(10, 3);
    EXPECT_EQ(m_store.entries().size(), 3);
    EXPECT_EQ(m_store.entries().front().id, "newest");
    EXPECT_FALSE(ids(m_store.entries()).contains("recent1"));
    expectFileMatchesMemory();
    expectIndexConsistent();
    // A purge that removes nothing says nothing.
    EXPECT_EQ(m_log.lines(),
              (QStringList{"INFO History purge removed 1 entries: 1 older than retentionDays 30, 0 beyond "
                           "maxHistoryEntries 100",
                           "INFO History purge removed 3 entries: 1 older than retentionDays 10, 2 beyond "
                           "maxHistoryEntries 3"}));
}

TEST_F(HistoryStoreTest, PurgeKeepsEntriesJustInsideTheRetention) {
    // The cutoff moves with the clock, so one entry sits a little inside it and one just outside.
    double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // The 30 seconds of slack keep 'inside' from crossing the moving cutoff while the test runs.
    // 'outside' is already one second past it.
    m_store.save(makeEntry("inside", now - 86400.0 + 30));
    m_store.save(makeEntry("outside", now - 86400.0 - 1));
    m_store.purge(1, 10);
    EXPECT_EQ(ids(m_store.entries()), QStringList{"inside"});
    expectFileMatchesMemory();
}

// A retention or limit of zero or below turns that part of the purge off rather than deleting
// everything.
TEST_F(HistoryStoreTest, PurgeWithLimitsBelowOneDeletesNothing) {
    m_store.save(makeEntry("a", 1));
    m_store.save(makeEntry("b", 2));
    m_store.purge(0, 0);
    m_store.purge(-5, -1);
    EXPECT_EQ(m_store.entries().size(), 2);
    expectFileMatchesMemory();
}

// One parameter row holds the name used for the generated test name, the search text, the filter,
// and the expected ids in order.
struct FilterCase {
    const char* name;
    QString search;
    HistoryFilter filter;
    QStringList expected;
};

class HistoryFilterTest : public HistoryStoreTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(HistoryFilterTest, FiltersAndSearchesTheEntriesInOrder) {
    // Creation times run from 5 down to -2, so each expected list reads in save order, newest
    // first.
    auto plain = makeEntry("plain", 5, "Meeting notes");
    auto edited = makeEntry("edited", 4, "raw words");
    edited.finalTranscript = QString::fromUtf8("Caf\u00e9 cr\u00e8me later");
    edited.editedAt = at(10);
    auto clipboard = makeEntry("clipboard", 3, "second meeting");
    clipboard.pasteStatus = "clipboard_only";
    auto failed = makeEntry("failed", 2, "");
    failed.pasteStatus = "failed";
    auto upper = makeEntry("upper", 1, "Pasted upper");
    // The notPasted case lists 'upper', so a capitalised 'Pasted' does not count as pasted: the
    // status comparison is case-sensitive.
    upper.pasteStatus = "Pasted";
    // This file is not expected to exist, yet withAudio lists 'upper', so that filter looks only
    // at the stored path.
    upper.audioPath = "/nowhere/missing.wav";
    auto decomposed = makeEntry("decomposed", 0, QString::fromUtf8("ce\u0301le\u0300bre"));
    auto marked = makeEntry("marked", -1, QString::fromUtf8("Iq\u0301bal sq\u0323\u0301"));
    auto greek = makeEntry("greek", -2, QString::fromUtf8("ΟΔΟΣ ΚΛΕΙΣΤΟΣ"));
    for (const auto& entry : {plain, edited, clipboard, failed, upper, decomposed, marked, greek})
        m_store.save(entry);
    EXPECT_EQ(ids(m_store.filtered(GetParam().search, GetParam().filter)), GetParam().expected);
}

// The cases check these rules: blank queries act as no search; matching ignores case, including
// accented and Greek capitals and final sigma; composed and decomposed forms match each other;
// accents are not stripped; substrings match; a query matches only whole characters, with all of
// their marks, in any mark order.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryFilterTest,
    ::testing::Values(
        FilterCase{"all",
                   "",
                   HistoryFilter::All,
                   {"plain", "edited", "clipboard", "failed", "upper", "decomposed", "marked", "greek"}},
        FilterCase{"blank",
                   " \n\t",
                   HistoryFilter::All,
                   {"plain", "edited", "clipboard", "failed", "upper", "decomposed", "marked", "greek"}},
        FilterCase{"edited", "", HistoryFilter::Edited, {"edited"}},
        FilterCase{"notPasted", "", HistoryFilter::NotPasted, {"clipboard", "failed", "upper"}},
        FilterCase{"withAudio", "", HistoryFilter::WithAudio, {"upper"}},
        FilterCase{"case", "MEETING", HistoryFilter::All, {"plain", "clipboard"}},
        FilterCase{"filterAndSearch", "meeting", HistoryFilter::NotPasted, {"clipboard"}},
        FilterCase{"rawOrFinal", "raw", HistoryFilter::All, {"edited"}},
        FilterCase{"accentedCapitals",
                   QString::fromUtf8("  CAF\u00c9 CR\u00c8ME\n"),
                   HistoryFilter::All,
                   {"edited"}},
        FilterCase{"decomposedQuery", QString::fromUtf8("Cafe\u0301"), HistoryFilter::All, {"edited"}},
        FilterCase{"precomposedQueryDecomposedText",
                   QString::fromUtf8("C\u00c9L\u00c8BRE"),
                   HistoryFilter::All,
                   {"decomposed"}},
        FilterCase{"noDiacriticFolding", "cafe creme", HistoryFilter::All, {}},
        FilterCase{"substring", "eting not", HistoryFilter::All, {"plain"}},
        FilterCase{"letterWithoutItsMark", "q", HistoryFilter::All, {}},
        FilterCase{"letterWithItsMark", QString::fromUtf8("Q\u0301"), HistoryFilter::All, {"marked"}},
        FilterCase{"endingInsideACharacter", "iq", HistoryFilter::All, {}},
        FilterCase{"beginningInsideACharacter", QString::fromUtf8("\u0301bal"), HistoryFilter::All, {}},
        FilterCase{"afterAMarkedLetter", "bal", HistoryFilter::All, {"marked"}},
        FilterCase{
            "marksInAnotherOrder", QString::fromUtf8("SQ\u0301\u0323"), HistoryFilter::All, {"marked"}},
        FilterCase{"fewerMarks", QString::fromUtf8("sq\u0323"), HistoryFilter::All, {}},
        FilterCase{"finalSigma", QString::fromUtf8("οδος κλειστος"), HistoryFilter::All, {"greek"}},
        FilterCase{"greekCapitals", QString::fromUtf8("ΟΔΟΣ ΚΛ"), HistoryFilter::All, {"greek"}},
        FilterCase{"sigmaEndingTheQuery", QString::fromUtf8("ΚΛΕΙΣ"), HistoryFilter::All, {"greek"}},
        FilterCase{"medialSigmaForFinal", QString::fromUtf8("οδοσ"), HistoryFilter::All, {"greek"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that the file refuses for good (not for a while) is given up: the entries go back to the file's.
TEST_F(HistoryStoreTest, RefusedWritesRollBackLogAndLeaveTheFilesEntries) {
    // Two rows committed to the file, together with the index snapshot, form the state that the
    // refused writes must return to.
    m_store.save(makeEntry("a", 1000, "alpha"));
    m_store.save(makeEntry("b", 2000, "beta"));
    ASSERT_TRUE(waitUntilSaved(m_store));
    auto before = m_store.entries();
    auto indexBefore = indexSnapshot();
    // The triggers are installed only after the wait, so the first two saves are already in the
    // file.
    failEveryWrite();
    QSignalSpy cannotSave(&m_store, &HistoryStore::cannotSave);

    // One write of each kind, each doomed by the triggers, still applies to memory at once.
    m_store.save(makeEntry("c", 3000));
    m_store.save(makeEntry("a", 3000, "changed"));
    m_store.updateFinalTranscript("a", "changed", at(5));
    m_store.deleteEntry("a");
    m_store.deleteAll();
    m_store.purge(1, 1);
    EXPECT_TRUE(m_store.entries().isEmpty()) << "shown at once";

    // unsavedChanges reaching zero means every queued write has run and failed. The store then
    // shows the file's entries again.
    ASSERT_TRUE(waitUntil([&] { return m_store.unsavedChanges() == 0; }));
    EXPECT_EQ(m_store.entries(), before);
    EXPECT_EQ(indexSnapshot(), indexBefore);
    expectIndexConsistent();
    auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 6);
    QStringList prefixes{
        "ERROR save entry failed: ",   "ERROR save entry failed: ", "ERROR update entry failed: ",
        "ERROR delete entry failed: ", "ERROR deleteAll failed: ",  "ERROR purge failed: "};
    for (int index = 0; index < 6; ++index) {
        EXPECT_TRUE(lines[index].startsWith(prefixes[index])) << lines[index].toStdString();
        EXPECT_TRUE(lines[index].contains("forced")) << lines[index].toStdString();
    }
    // Six failures raise cannotSave only once, carrying the file path and the SQLite message.
    ASSERT_EQ(cannotSave.count(), 1);
    EXPECT_EQ(cannotSave[0][0].toString(), file());
    EXPECT_TRUE(cannotSave[0][1].toString().contains("forced"));
}

TEST_F(HistoryStoreTest, FailedReloadKeepsThePreviousEntries) {
    m_store.save(makeEntry("a", 1000));
    ASSERT_TRUE(waitUntilSaved(m_store));
    // Renaming the table makes reload's query fail with SQLite error 1. The store keeps its old
    // entries and logs the error.
    RawDatabase(file()).exec("ALTER TABLE transcriptions RENAME TO moved");
    m_store.reload();
    // The log line is the only outward sign that the failed reload has finished.
    ASSERT_TRUE(waitUntil([&] { return !m_log.lines().isEmpty(); }));
    EXPECT_EQ(ids(m_store.entries()), QStringList{"a"});
    auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].startsWith("ERROR reload history failed: SQLite error 1: no such table: transcriptions"));
    EXPECT_EQ(m_store.entry("a")->id, "a") << "from memory";
}

TEST_F(HistoryStoreTest, LargeTranscriptsRoundTrip) {
    QString text;
    // Builds a transcript of at least 100K UTF-16 code units, mixing characters that need several
    // bytes with quotes and semicolons.
    while (text.size() < 100 * 1024)
        text += QString::fromUtf8("word 🚀 שלום; 'q' \"dq\" ");
    m_store.save(makeEntry("big", 1, text));
    expectFileMatchesMemory();
    ASSERT_EQ(m_store.entries().size(), 1);
    EXPECT_EQ(m_store.entries()[0].rawTranscript, text);
    expectIndexConsistent();
}

// Before bootstrap the file is not touched; what was changed meanwhile is written once it opens.
TEST(HistoryStoreBeforeBootstrap, ChangesWaitInMemoryAndAreWrittenWhenTheFileOpens) {
    // There is no fixture here, so the store stays unopened until bootstrap is called midway
    // through the test.
    DataHome home;
    LogCapture log;
    HistoryStore store(home.bundle(), log.logger());
    UsageTracker tracker(store);
    QSignalSpy changes(&store, &HistoryStore::entriesChanged);
    store.reload();
    store.save(makeEntry("a", 1));
    store.save(makeEntry("b", 2));
    store.updateFinalTranscript("a", "edited", at(3));
    store.deleteEntry("b");
    tracker.record("parakeet", "tdt", 1.5);
    EXPECT_EQ(ids(store.entries()), QStringList{"a"});
    EXPECT_EQ(store.entry("a")->finalTranscript, "edited");
    // Five changes are queued: two saves, the update, the delete and the usage record. Only four
    // of them change entries, hence four signals.
    EXPECT_EQ(store.unsavedChanges(), 5);
    EXPECT_EQ(changes.count(), 4);
    EXPECT_FALSE(store.isOpen());
    // Nothing is written to disk before bootstrap.
    EXPECT_FALSE(QFileInfo::exists(home.file("data/Orlavine/history.sqlite")));
    EXPECT_EQ(tracker.lastRefreshAt(), UsageTracker::distantPast());

    QSignalSpy refreshes(&tracker, &UsageTracker::lastRefreshAtChanged);
    // bootstrap opens the file and then writes the queued changes. Writing the usage row moves
    // lastRefreshAt once.
    store.bootstrap();
    ASSERT_TRUE(waitUntilSaved(store));
    ASSERT_TRUE(waitUntil([&] { return refreshes.count() == 1; }));
    EXPECT_EQ(ids(store.entries()), QStringList{"a"});
    RawDatabase raw(home.file("data/Orlavine/history.sqlite"));
    // Only the net result reaches the file: 'a' with its edited text, and 'b' never appears.
    EXPECT_EQ(raw.column("SELECT id || '|' || final_transcript FROM transcriptions"),
              QStringList{"a|edited"});
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM usage"), "1");
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(UsageTracker, RecordsRowsThatOutliveTheHistory) {
    DataHome home;
    LogCapture log;
    HistoryStore store(home.bundle(), log.logger());
    // distantPast falls in year 1. It is the value lastRefreshAt holds before any usage row is
    // written.
    EXPECT_EQ(UsageTracker::distantPast().date(), QDate(1, 1, 1));

    store.bootstrap();
    UsageTracker tracker(store);
    EXPECT_EQ(tracker.lastRefreshAt(), UsageTracker::distantPast());
    QSignalSpy refreshes(&tracker, &UsageTracker::lastRefreshAtChanged);
    auto before = QDateTime::currentDateTimeUtc();
    tracker.record("parakeet", "tdt-0.6b-v2-int8", 2.25);
    // A nullopt audio length is stored as NULL, as the row check below shows.
    tracker.record("on-device", "", std::nullopt);
    EXPECT_EQ(refreshes.count(), 0) << "moves once the row is written";
    ASSERT_TRUE(waitUntil([&] { return refreshes.count() == 2; }));
    EXPECT_GE(tracker.lastRefreshAt(), before);

    // Saving, deleteAll and purge of the history leave usage rows alone.
    store.save(makeEntry("a", 1));
    store.deleteAll();
    store.purge(1, 1);
    ASSERT_TRUE(waitUntilSaved(store));
    RawDatabase raw(home.file("data/Orlavine/history.sqlite"));
    EXPECT_EQ(
        raw.column("SELECT provider || '|' || model || '|' || ifnull(audio_seconds, 'NULL') || '|' || "
                   "ifnull(cleanup_input_tokens, 'NULL') || '|' || ifnull(cleanup_output_tokens, 'NULL') "
                   "FROM usage ORDER BY id"),
        (QStringList{"parakeet|tdt-0.6b-v2-int8|2.25|NULL|NULL", "on-device||NULL|NULL|NULL"}));
    // created_at is stamped when the row is recorded, no earlier than 'before' truncated to whole
    // seconds.
    EXPECT_GE(raw.scalar("SELECT min(created_at) FROM usage").toDouble(), double(before.toSecsSinceEpoch()));

    // This trigger on the usage table makes only the next usage record fail.
    raw.exec("CREATE TRIGGER fail BEFORE INSERT ON usage BEGIN SELECT RAISE(ABORT, 'forced'); END");
    QSignalSpy cannotSave(&store, &HistoryStore::cannotSave);
    auto last = tracker.lastRefreshAt();
    tracker.record("parakeet", "tdt", 1);
    ASSERT_TRUE(waitUntilSaved(store));
    // A failed usage write leaves lastRefreshAt unchanged, logs a WARN and does not raise
    // cannotSave.
    EXPECT_EQ(tracker.lastRefreshAt(), last);
    EXPECT_EQ(cannotSave.count(), 0) << "dictations themselves are still saved";
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("WARN usage record failed: ")) << lines[0].toStdString();
}

} // namespace

namespace {

TEST_F(HistoryStoreTest, ASaveWaitsForAnotherReaderInsteadOfLosingTheEntry) {
    // An open read transaction on another connection can hold the file's lock for about 300 ms.
    // The save is expected to wait it out, succeed and log nothing.
    RawDatabase reader(file());
    reader.exec("BEGIN; SELECT count(*) FROM transcriptions;");
    // The commit comes from another thread after 300 ms, releasing the reader while the store's
    // write is pending.
    std::thread finishReading([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.exec("COMMIT;");
    });
    m_store.save(makeEntry("a", 1000));
    ASSERT_TRUE(waitUntilSaved(m_store));
    finishReading.join();
    ASSERT_EQ(m_store.entries().size(), 1);
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT id FROM transcriptions"), "a");
    EXPECT_TRUE(m_log.lines().isEmpty());
}

} // namespace
