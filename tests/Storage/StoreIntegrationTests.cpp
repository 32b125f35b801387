/*
 * Integration tests against the installed Hunspell dictionaries, real CorrectionStore and
 * HistoryStore instances, and a separate Python process that holds a SQLite lock. They check
 * dictionary fallback, that a correctly spelled word is not learned as a speech-to-text rule, and
 * that history saved while another process locks the file stays in memory and reaches the file
 * once the lock is released.
 */
#include "Platform/SpellChecker/HunspellSpellChecker.h"
#include "Storage/CorrectionLearning.h"
#include "Storage/CorrectionStore.h"
#include "Storage/HistoryStore.h"
#include "Storage/StoreTestSupport.h"
#include "Support/SavedHistory.h"

#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

TEST(HunspellSpellChecker, UsesTheInstalledEnglishDictionary) {
    // A locale with no installed dictionary falls back to en_US.
    HunspellSpellChecker fallback("xx_XX");
    EXPECT_EQ(fallback.dictionaryName(), "en_US");
    HunspellSpellChecker checker("en_US");
    EXPECT_FALSE(checker.isMisspelled("rusting"));
    EXPECT_FALSE(checker.isMisspelled("dictionary"));
    EXPECT_TRUE(checker.isMisspelled("Kubernetis"));
    EXPECT_TRUE(checker.isMisspelled("teh"));
    // Kubernetis is misspelled and close to the approved name; rusting is a real word, so it is
    // not taken for a spelling of Rustin.
    EXPECT_TRUE(isLikelySpellingOfApprovedName("Kubernetis", "Kubernetes", checker));
    EXPECT_FALSE(isLikelySpellingOfApprovedName("rusting", "Rustin", checker));

    // With a dictionary folder that does not exist, no dictionary loads and every word passes as
    // correctly spelled.
    HunspellSpellChecker none("en_US", "/nonexistent");
    EXPECT_TRUE(none.dictionaryName().isEmpty());
    EXPECT_FALSE(none.isMisspelled("Kubernetis"));
}

TEST(HunspellSpellChecker, ACorrectlySpelledWordNeverBecomesADictationRule) {
    DataHome home;
    LogCapture log;
    CorrectionStore store(home.bundle(), std::make_unique<HunspellSpellChecker>("en_US"), log.logger());
    store.bootstrap();
    CorrectionRow approved;
    approved.fromText = "rustan";
    approved.toText = "Rustin";
    approved.lastSeen = QDateTime::currentDateTimeUtc();
    approved.isProperNoun = true;
    approved.userManaged = true;
    approved.appliesTo = CorrectionAppliesTo::Stt;
    store.upsert(approved);

    // Both candidates map to the approved Rustin, but only the misspelled Rustinn becomes an Stt
    // rule, while the real word rusting is learned as Local.
    store.ingest({{"rusting", "Rustin", true}, {"Rustinn", "Rustin", true}});
    std::map<QString, CorrectionAppliesTo> learned;
    for (const auto& row : store.all())
        learned[row.fromText] = row.appliesTo;
    EXPECT_EQ(learned["rusting"], CorrectionAppliesTo::Local);
    EXPECT_EQ(learned["Rustinn"], CorrectionAppliesTo::Stt);
}

TEST(StoreFile, AFileLockedByAnotherProcessIsWrittenOnceItLetsGo) {
    DataHome home;
    LogCapture log;
    auto path = home.file("data/Orlavine/history.sqlite");
    TranscriptionEntry entry;
    entry.id = "kept";
    // Whole seconds only; later is set one second ahead below, so it sorts first in entries().
    entry.createdAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    entry.pasteStatus = "pasted";
    entry.transcriptionStatus = "ok";
    {
        HistoryStore creator(home.bundle(), log.logger());
        creator.bootstrap();
        creator.save(entry);
        ASSERT_TRUE(waitUntilSaved(creator));
    }
    auto bytes = readFile(path);

    QProcess holder;
    // The child takes an exclusive lock, prints locked and blocks reading stdin. Closing that
    // channel later lets it exit and release the lock.
    holder.start("/usr/bin/python3", {"-c",
                                      "import sqlite3, sys\n"
                                      "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                      "c.execute('BEGIN EXCLUSIVE')\n"
                                      "print('locked', flush=True)\n"
                                      "sys.stdin.read()\n",
                                      path});
    // The store is only opened once the child confirms the lock is held.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "locked");

    HistoryStore locked(home.bundle(), log.logger(),
                        {std::chrono::milliseconds(20), std::chrono::milliseconds(100)});
    QSignalSpy cannotSave(&locked, &HistoryStore::cannotSave);
    locked.bootstrap();
    TranscriptionEntry later = entry;
    later.id = "said while locked";
    later.createdAt = entry.createdAt.addSecs(1);
    locked.save(later);
    ASSERT_TRUE(cannotSave.wait(10000));
    EXPECT_FALSE(locked.isOpen());
    // The save is held in memory while the file is locked, and the file's bytes stay unchanged.
    EXPECT_EQ(locked.entries(), QList<TranscriptionEntry>{later});
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0],
              "ERROR HistoryStore bootstrap failed: SQLite error 5: database is locked - while executing "
              "`SELECT count(*) FROM sqlite_master`");
    EXPECT_EQ(readFile(path), bytes);

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    // Once the lock is gone the pending entry reaches the file, both entries read back newest
    // first, and no further line is logged.
    ASSERT_TRUE(waitUntilSaved(locked));
    ASSERT_EQ(locked.entries().size(), 2);
    EXPECT_EQ(locked.entries()[0].id, "said while locked");
    EXPECT_EQ(locked.entries()[1].id, "kept");
    EXPECT_EQ(log.lines().size(), 1);
}

} // namespace
