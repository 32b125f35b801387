/*
 * Tests the history store when its SQLite file cannot be written. A raw handle holding an
 * exclusive transaction plays the other program, and a changed header byte makes SQLite treat the
 * file as read-only. The tests check the single cannotSave notice per session, the exact log lines
 * and the unsaved-change count. They also check the journal beside the database, which keeps
 * unwritten changes across exit and is replayed or set aside at the next launch. Short retry
 * delays keep each test within its waits.
 */
#include "Storage/HistoryStore.h"
#include "Storage/StoreTestSupport.h"
#include "Storage/UsageTracker.h"
#include "Support/SavedHistory.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

// A history file that another program holds, or that cannot be written, for a while: every change shows
// at once, waits in memory and reaches the file, in order and once, when it can.

namespace {

const HistoryRetryDelays kQuickRetries{std::chrono::milliseconds(20), std::chrono::milliseconds(100)};
// The log names the statement that failed: the sqlite_master count at open and BEGIN IMMEDIATE at
// write time.
const QString kLockedAtOpen =
    "SQLite error 5: database is locked - while executing `SELECT count(*) FROM sqlite_master`";
const QString kLockedAtWrite =
    "SQLite error 5: database is locked - while executing `BEGIN IMMEDIATE TRANSACTION`";
const QString kReadOnly = "SQLite error 8: attempt to write a readonly database";
// What the notice says: the reason, without the statement the log keeps.
const QString kLocked = "SQLite error 5: database is locked";

TranscriptionEntry dictation(const QString& id, const QString& text, int secondsAgo = 0) {
    TranscriptionEntry entry;
    entry.id = id;
    // Whole seconds, offset into the past by secondsAgo. This orders entries by creation time, and
    // a negative value, such as -1, places an entry ahead of the rest.
    entry.createdAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - secondsAgo, Qt::UTC);
    entry.durationMs = 1200;
    entry.provider = "parakeet";
    entry.model = "tdt-0.6b-v2-int8";
    entry.rawTranscript = entry.finalTranscript = text;
    entry.pasteStatus = "pasted";
    entry.transcriptionStatus = "ok";
    return entry;
}

class HistoryRetry : public ::testing::Test {
protected:
    QString file() const { return m_home.file("data/Orlavine/history.sqlite"); }
    QString journal() const { return file() + ".unsaved"; }
    // A history file holding the entries, written by a store that is gone.
    void createFileWith(const QList<TranscriptionEntry>& entries) {
        // The store is destroyed when the function returns, releasing the file before the test's
        // own store opens it.
        HistoryStore creator(m_home.bundle(), m_log.logger());
        creator.bootstrap();
        for (const auto& entry : entries)
            creator.save(entry);
        ASSERT_TRUE(waitUntilSaved(creator));
    }
    QStringList storedRows() {
        // Newest first, showing the id, raw transcript and final transcript, so the test can see
        // which transcript a change touched.
        return RawDatabase(file()).column(
            "SELECT id || '|' || raw_transcript || '|' || final_transcript FROM "
            "transcriptions ORDER BY created_at DESC");
    }
    // The file-format write version above 2 makes SQLite open the file for reading only.
    void setWriteVersion(char version) {
        QFile header(file());
        ASSERT_TRUE(header.open(QIODevice::ReadWrite));
        // Byte 18 of the SQLite header is the write version; writing 1 afterwards makes the file
        // writable again.
        ASSERT_TRUE(header.seek(18));
        ASSERT_EQ(header.write(&version, 1), 1);
    }

    DataHome m_home;
    LogCapture m_log;
};

TEST_F(HistoryRetry, AFileLockedAtLaunchOpensOnceReleasedWithWhatWasSavedMeanwhile) {
    const auto old = dictation("old", "from before", 60);
    createFileWith({old});
    RawDatabase lock(file());
    // The exclusive transaction stops the store from even reading the file at bootstrap.
    lock.exec("BEGIN EXCLUSIVE");

    HistoryStore store(m_home.bundle(), m_log.logger(), kQuickRetries);
    QSignalSpy cannotSave(&store, &HistoryStore::cannotSave);
    QSignalSpy changes(&store, &HistoryStore::entriesChanged);
    store.bootstrap();
    store.save(dictation("new", "said while locked"));
    // An entry already in the file, saved again before the file was read: it keeps its recording facts.
    store.save(dictation("old", "said again"));
    EXPECT_EQ(ids(store.entries()), (QStringList{"new", "old"})) << "shown while the file is still held";
    // One entriesChanged per save, emitted while nothing has reached the file.
    EXPECT_EQ(changes.count(), 2);

    ASSERT_TRUE(cannotSave.wait(10000));
    EXPECT_EQ(cannotSave[0][0].toString(), file());
    EXPECT_EQ(cannotSave[0][1].toString(), kLocked);
    EXPECT_FALSE(store.isOpen());
    // The short reason goes in the notice, and the full message goes to the log. Both saves wait
    // in memory.
    EXPECT_EQ(store.unsavedChanges(), 2);
    EXPECT_EQ(lock.column("SELECT id || '|' || final_transcript FROM transcriptions"),
              QStringList{"old|from before"});

    // COMMIT releases the lock without changing anything. The store then opens the file and writes
    // both saves.
    lock.exec("COMMIT");
    ASSERT_TRUE(waitUntilSaved(store));
    EXPECT_EQ(storedRows(),
              (QStringList{"new|said while locked|said while locked", "old|from before|said again"}));
    ASSERT_EQ(ids(store.entries()), (QStringList{"new", "old"}));
    EXPECT_EQ(store.entries()[1].rawTranscript, "from before");
    EXPECT_EQ(store.entries()[1].finalTranscript, "said again");
    // The second save of 'old' changes only the final transcript; the raw transcript and creation
    // time come from the file.
    EXPECT_EQ(store.entries()[1].createdAt, old.createdAt);
    EXPECT_EQ(cannotSave.count(), 1);
    EXPECT_EQ(m_log.lines(), QStringList{"ERROR HistoryStore bootstrap failed: " + kLockedAtOpen});
}

TEST_F(HistoryRetry, ChangesWhileAnotherProgramHoldsTheFileAreWrittenInOrderOnceItLetsGo) {
    HistoryStore store(m_home.bundle(), m_log.logger(), kQuickRetries);
    UsageTracker tracker(store);
    store.bootstrap();
    ASSERT_TRUE(waitUntil([&] { return store.isOpen(); }));
    RawDatabase lock(file());
    lock.exec("BEGIN EXCLUSIVE");
    QSignalSpy cannotSave(&store, &HistoryStore::cannotSave);
    QSignalSpy refreshes(&tracker, &UsageTracker::lastRefreshAtChanged);

    store.save(dictation("a", "first words", 2));
    tracker.record("parakeet", "tdt-0.6b-v2-int8", 2.0);
    store.save(dictation("b", "second words", 1));
    store.updateFinalTranscript("a", "first words, edited", QDateTime::currentDateTimeUtc());
    store.deleteEntry("b");
    EXPECT_EQ(ids(store.entries()), QStringList{"a"});
    EXPECT_EQ(store.entries()[0].finalTranscript, "first words, edited");

    ASSERT_TRUE(cannotSave.wait(10000));
    EXPECT_EQ(cannotSave[0][0].toString(), file());
    EXPECT_EQ(cannotSave[0][1].toString(), kLocked);
    // Five changes: two saves, a usage record, an edit and a deletion. They stay queued separately
    // even though 'b' is created and then deleted.
    EXPECT_EQ(store.unsavedChanges(), 5);
    // The tracker does not refresh until its usage record has been written.
    EXPECT_EQ(refreshes.count(), 0);
    EXPECT_EQ(ids(store.entries()), QStringList{"a"}) << "kept in memory";

    lock.exec("ROLLBACK");
    ASSERT_TRUE(waitUntilSaved(store));
    ASSERT_TRUE(waitUntil([&] { return refreshes.count() == 1; }));
    // Written in order, so 'b' is inserted and then deleted, and only the edited 'a' remains.
    EXPECT_EQ(storedRows(), QStringList{"a|first words|first words, edited"});
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT count(*) FROM usage"), "1");
    EXPECT_EQ(ids(store.entries()), QStringList{"a"});
    EXPECT_EQ(cannotSave.count(), 1);
    EXPECT_EQ(m_log.lines(), QStringList{"ERROR save entry failed: " + kLockedAtWrite});
}

TEST_F(HistoryRetry, AReadOnlyFileThatBecomesWritableTakesTheEntriesKeptMeanwhile) {
    createFileWith({dictation("old", "from before", 60)});
    setWriteVersion('\x03');

    HistoryStore store(m_home.bundle(), m_log.logger(), kQuickRetries);
    QSignalSpy cannotSave(&store, &HistoryStore::cannotSave);
    store.bootstrap();
    store.save(dictation("new", "said while read-only"));
    // Opening the file fails as read-only, and the notice carries SQLite's readonly reason.
    ASSERT_TRUE(cannotSave.wait());
    EXPECT_EQ(cannotSave[0][1].toString(), kReadOnly);
    EXPECT_EQ(ids(store.entries()), QStringList{"new"});

    setWriteVersion('\x01');
    ASSERT_TRUE(waitUntilSaved(store));
    // Once writable, the file is read and merged with what was kept, so 'old' appears after 'new'.
    EXPECT_EQ(ids(store.entries()), (QStringList{"new", "old"}));
    EXPECT_EQ(storedRows(),
              (QStringList{"new|said while read-only|said while read-only", "old|from before|from before"}));

    // Held once more later on: still one notice for the session.
    RawDatabase lock(file());
    lock.exec("BEGIN EXCLUSIVE");
    store.save(dictation("later", "held again", -1));
    // Waiting for the second log line makes sure the write has failed before the lock is released.
    ASSERT_TRUE(waitUntil([&] { return m_log.lines().size() == 2; }, std::chrono::seconds(10)));
    lock.exec("ROLLBACK");
    ASSERT_TRUE(waitUntilSaved(store));
    EXPECT_EQ(ids(store.entries()), (QStringList{"later", "new", "old"}));
    // A later failure is logged but raises no second notice in the same session.
    EXPECT_EQ(cannotSave.count(), 1);
    EXPECT_EQ(m_log.lines(), (QStringList{"ERROR HistoryStore bootstrap failed: " + kReadOnly,
                                          "ERROR save entry failed: " + kLockedAtWrite}));
}

TEST_F(HistoryRetry, ChangesTheFileNeverTookAreKeptBesideItAtExit) {
    createFileWith({dictation("old", "from before", 60)});
    setWriteVersion('\x03');
    const auto bytes = readFile(file());
    {
        HistoryStore store(m_home.bundle(), m_log.logger(), kQuickRetries);
        QSignalSpy cannotSave(&store, &HistoryStore::cannotSave);
        store.bootstrap();
        store.save(dictation("a", "one"));
        store.save(dictation("b", "two"));
        ASSERT_TRUE(cannotSave.wait());
    }
    // Destroying the store while the file is still read-only logs how many changes were kept.
    EXPECT_EQ(m_log.lines(), (QStringList{"ERROR HistoryStore bootstrap failed: " + kReadOnly,
                                          "WARN history changes kept for the next launch: 2"}));
    // The database itself is left byte for byte as it was; the two entries live only in the
    // journal.
    EXPECT_EQ(readFile(file()), bytes);
    EXPECT_TRUE(QFileInfo::exists(journal()));
}

TEST_F(HistoryRetry, AnEditAndADeletionTheHeldFileDidNotTakeByQuitAreWrittenAtTheNextLaunch) {
    createFileWith({dictation("edited", "as said", 60), dictation("deleted", "unwanted", 30)});
    RawDatabase lock(file());
    // Whole seconds, so the stored edit time can compare equal once it is read back.
    const auto editedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    {
        HistoryStore store(m_home.bundle(), m_log.logger(), kQuickRetries);
        store.bootstrap();
        ASSERT_TRUE(waitUntilSaved(store));
        lock.exec("BEGIN EXCLUSIVE");
        QSignalSpy cannotSave(&store, &HistoryStore::cannotSave);
        store.updateFinalTranscript("edited", "as corrected", editedAt);
        store.deleteEntry("deleted");
        ASSERT_TRUE(cannotSave.wait(10000));
        // On disk while the store still runs, so a crash would not lose them either.
        EXPECT_TRUE(QFileInfo::exists(journal()));
    }
    // Owner, group and other bits: the user's alone.
    EXPECT_EQ(int(QFileInfo(journal()).permissions()) & 0x7077,
              int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(
        lock.column("SELECT id || '|' || final_transcript FROM transcriptions ORDER BY created_at DESC"),
        (QStringList{"deleted|unwanted", "edited|as said"}));
    // The held file still has both original rows until the lock is released and the next launch
    // replays the journal.
    lock.exec("ROLLBACK");

    HistoryStore again(m_home.bundle(), m_log.logger(), kQuickRetries);
    again.bootstrap();
    ASSERT_TRUE(waitUntilSaved(again));
    ASSERT_EQ(ids(again.entries()), QStringList{"edited"});
    EXPECT_EQ(again.entries()[0].finalTranscript, "as corrected");
    EXPECT_EQ(again.entries()[0].editedAt, editedAt);
    // The replay removes 'deleted' and sets the corrected final transcript and edit time on
    // 'edited'.
    EXPECT_EQ(storedRows(), QStringList{"edited|as said|as corrected"});
    EXPECT_FALSE(QFileInfo::exists(journal())) << "removed once written";
    // The second launch adds no log lines; only the first session's failure and its exit warning
    // appear.
    EXPECT_EQ(m_log.lines(), (QStringList{"ERROR update entry failed: " + kLockedAtWrite,
                                          "WARN history changes kept for the next launch: 2"}));
}

TEST_F(HistoryRetry, AJournalThatCannotBeReadIsSetAsideAndTheFileOpens) {
    createFileWith({dictation("old", "from before", 60)});
    // The journal is truncated JSON that cannot be parsed.
    writeFile(journal(), "{\"format\": 1, \"changes\": [");
    HistoryStore store(m_home.bundle(), m_log.logger(), kQuickRetries);
    store.bootstrap();
    ASSERT_TRUE(waitUntilSaved(store));
    EXPECT_EQ(ids(store.entries()), QStringList{"old"});
    EXPECT_FALSE(QFileInfo::exists(journal()));
    // The damaged journal is renamed with its contents intact, so nothing is lost; the store opens
    // with just the file's entries.
    EXPECT_EQ(readFile(journal() + ".damaged"), "{\"format\": 1, \"changes\": [");
    EXPECT_EQ(m_log.lines(),
              QStringList{"ERROR unsaved history changes unreadable, set aside: " + journal()});
}

} // namespace
